/*
 * Lets a caller build an RDB message directly in a shared-memory buffer lent by the writer,
 * without a copy from private memory. Each added package extends the message in place and keeps
 * its header complete, until commit() publishes it. A loan that ends without a commit goes back to
 * the writer from the destructor. The writer pointer marks a loan as open; once it is null, adding
 * and committing fail.
 */
#include "RDBShmLoan.hh"

#include <cstring>

#include "RDBShmWriter.hh"

namespace Framework {

namespace {
const uint32_t kMsgHdrSize = sizeof(RDB_MSG_HDR_t);
const uint32_t kEntryHdrSize = sizeof(RDB_MSG_ENTRY_HDR_t);
} // namespace

RDBShmLoan::RDBShmLoan(RDBShmWriter* writer, int* lastBuffer, RDBHandler::ShmResult result)
    : mWriter(writer), mLastBuffer(lastBuffer), mResult(result)
{
    if (mWriter) {
        mStart = mWriter->lentStart();
        mCapacity = mWriter->lentSize();
    }
}

// The other loan loses its writer, so only one of the two objects can end the loan.
RDBShmLoan::RDBShmLoan(RDBShmLoan&& other) noexcept
    : mWriter(other.mWriter), mLastBuffer(other.mLastBuffer), mResult(other.mResult), mStart(other.mStart),
      mCapacity(other.mCapacity), mUsed(other.mUsed), mWritten(other.mWritten), mLastEntry(other.mLastEntry)
{
    other.mWriter = nullptr;
    other.mStart = nullptr;
    other.mCapacity = 0;
    other.mUsed = 0;
}

RDBShmLoan::~RDBShmLoan()
{
    giveBack();
}

RDB_MSG_t* RDBShmLoan::msg() const
{
    return mWriter && mUsed ? reinterpret_cast<RDB_MSG_t*>(mStart) : nullptr;
}

// Returns the first new element, or null with the message unchanged, as every check comes before
// the first write. simTime and simFrame count only for the package that starts the message.
void* RDBShmLoan::addPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                             unsigned int noElements, bool extended, unsigned long trailingSize,
                             bool isCustom, Fill fill)
{
    if (!mWriter || !noElements)
        return nullptr;
    const uint64_t elementSize =
        (isCustom ? 0 : RDBHandler::pkgId2size(pkgId, extended)) + uint64_t(trailingSize);
    const uint64_t data = elementSize * noElements;
    if (elementSize > UINT32_MAX || data / noElements != elementSize || data > mCapacity)
        return nullptr;

    // Merged into the last entry when it has the same package and element size.
    RDB_MSG_ENTRY_HDR_t last;
    // Only the last entry can grow, since its elements end where the message ends. For 3 elements
    // of 100 bytes a merge adds 300 bytes, a new entry 300 plus kEntryHdrSize.
    bool merge = false;
    if (mUsed && mLastEntry) {
        std::memcpy(&last, mStart + mLastEntry, sizeof(last));
        merge = last.pkgId == pkgId && last.elementSize == elementSize;
    }
    const uint64_t growth = data + (merge ? 0 : kEntryHdrSize);
    const uint64_t oldEnd = mUsed ? mUsed : kMsgHdrSize;
    const uint64_t newEnd = oldEnd + growth;
    if (newEnd > mCapacity || newEnd > UINT32_MAX)
        return nullptr;

    RDB_MSG_HDR_t hdr;
    if (!mUsed) {
        std::memset(&hdr, 0, sizeof(hdr));
        hdr.magicNo = RDB_MAGIC_NO;
        hdr.version = RDB_VERSION;
        hdr.headerSize = kMsgHdrSize;
        hdr.frameNo = simFrame;
        hdr.simTime = simTime;
    } else {
        std::memcpy(&hdr, mStart, sizeof(hdr));
    }
    hdr.dataSize = static_cast<uint32_t>(newEnd - kMsgHdrSize);
    std::memcpy(mStart, &hdr, sizeof(hdr));

    unsigned char* element = mStart + oldEnd;
    if (merge) {
        last.headerSize = kEntryHdrSize;
        last.dataSize += static_cast<uint32_t>(data);
        last.flags = extended ? 1 : 0;
        std::memcpy(mStart + mLastEntry, &last, sizeof(last));
    } else {
        RDB_MSG_ENTRY_HDR_t entry;
        entry.headerSize = kEntryHdrSize;
        entry.dataSize = static_cast<uint32_t>(data);
        entry.elementSize = static_cast<uint32_t>(elementSize);
        entry.pkgId = static_cast<uint16_t>(pkgId);
        entry.flags = extended ? 1 : 0;
        std::memcpy(element, &entry, sizeof(entry));
        mLastEntry = static_cast<uint32_t>(oldEnd);
        element += kEntryHdrSize;
    }
    // Without zeroFill the elements hold whatever the buffer held before, and the caller must set
    // them all.
    if (fill == zeroFill)
        std::memset(element, 0, static_cast<size_t>(data));
    mUsed = static_cast<uint32_t>(newEnd);
    if (mUsed > mWritten)
        mWritten = mUsed;
    return element;
}

void* RDBShmLoan::addCustomPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                   unsigned int noElements, unsigned long elementSize, Fill fill)
{
    return addPackage(simTime, simFrame, pkgId, noElements, false, elementSize, true, fill);
}

bool RDBShmLoan::commit(unsigned int releaseMask)
{
    if (!mWriter)
        return false;
    if (!mUsed) {
        mResult = RDBHandler::shmNoMessage;
        giveBack();
        return false;
    }
    mWriter->publish(mUsed, releaseMask, *mLastBuffer);
    mWriter->setResult(RDBHandler::shmOk);
    mResult = RDBHandler::shmOk;
    // The writer pointer is dropped after publishing, so the destructor does not give back a
    // buffer that readers may already use.
    mWriter = nullptr;
    return true;
}

void RDBShmLoan::giveBack()
{
    if (!mWriter)
        return;
    // mWritten tells the writer how many bytes from the start this loan has touched.
    mWriter->giveBack(mWritten);
    mWriter = nullptr;
}

} // namespace Framework
