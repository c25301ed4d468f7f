// Fuzz harness: the input as the image of an RDB shared-memory segment that another
// process wrote (segment header, buffer descriptions, buffers). The image lies in a
// block of exactly its size and is handed to the handler with that size; every
// accessor, the reader's side of the flag protocol and the writer's steps run on it.
// The same image is also worked on as a segment of unknown size: it then lies at the
// end of a mapping of its own, in front of an inaccessible page, and the handler is
// given its address alone, so that the extent it finds in the process's memory map is
// all that bounds it; a reader given no size must refuse to read.

#include "FuzzSupport.hh"

#include "RDBHandler.hh"
#include "RDBShmReader.hh"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using Framework::RDBHandler;
using Framework::RDBShmReader;

namespace {

/// Reads what the accessors hand out and checks it against the block: a buffer
/// pointer with its size, the used size within it.
void readAll(RDBHandler& shm)
{
    shm.shmGetHdr();
    const unsigned int n = shm.shmGetNoBuffers();
    for (unsigned int i = 0; i <= n; ++i) {
        if (RDB_SHM_BUFFER_INFO_t* info = shm.shmBufferGetInfo(i))
            SorvekFuzz::touch(info, sizeof *info);
        const unsigned int size = shm.shmBufferGetSize(i);
        if (void* p = shm.shmBufferGetPtr(i))
            SorvekFuzz::touch(p, size);
        const unsigned int used = shm.shmBufferGetUsedSize(i);
        if (used > size)
            __builtin_trap(); // more bytes in use than the buffer has
        shm.shmBufferGetFlags(i);
        shm.shmBufferHasFlags(i, 0x6);
        shm.shmBufferIsLocked(i);
    }
}

/// Reads each message handed over, as a trusting module would, and parses it.
int readMessages(RDBShmReader& reader, RDBHandler& parser)
{
    return reader.read(
        [&parser](RDB_MSG_t* msg) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, msg, sizeof hdr);
            SorvekFuzz::touch(msg, size_t(hdr.headerSize) + hdr.dataSize);
            parser.parseMessage(msg);
        },
        0.0002);
}

/// The writer's steps and the state changes of the flag protocol on every buffer,
/// also those that move or grow buffers (without a given size they move the layout's
/// bound, but never beyond the extent of the mapping).
void writeAll(RDBHandler& shm, unsigned char sel)
{
    RDB_MSG_t* msg = nullptr;
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_START_OF_FRAME);
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_OBJECT_STATE, 1 + (sel & 1));
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_END_OF_FRAME);
    shm.addPackage(1.0, 7, RDB_PKG_ID_COORD, 1 + (sel >> 1 & 3));

    const unsigned int n = shm.shmGetNoBuffers();
    for (unsigned int i = 0; i <= n; ++i) {
        shm.shmBufferLock(i);
        shm.shmBufferClear(i, false);
        shm.shmBufferRelease(i);
        shm.shmBufferAddFlags(i, 0x4);
        shm.shmBufferReleaseFlags(i, 0x4);
        shm.shmBufferSetId(i, uint16_t(i));
        shm.shmBufferClear(i, (sel & 8) != 0);
        shm.addMsgToShm(i, msg);
        shm.addMsgToShm(i, msg);
        shm.mapMsgToShm(i, (sel & 16) != 0);
    }
    readAll(shm);
    shm.shmHdrUpdate();
    readAll(shm);
    int last = (sel & 32) ? 0 : -1;
    shm.shmWriteMsg(msg, 0x2, last, 0.0);
    shm.shmWriteMsg(msg, 0x2, last, 0.0);
    if (n)
        shm.shmBufferSetFlags(0, 0);
    if (sel & 64)
        shm.shmBufferSetSize(0, 0xFFFFFFF0u);
    readAll(shm);
    std::free(msg);
}

/// The image at the end of a mapping of its own (its size rounded up to 16 bytes, so
/// that it stays aligned), followed by an inaccessible page: any access past the end
/// of the mapping faults.
class MappedImage
{
public:
    MappedImage(const uint8_t* data, size_t size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t padded = (size + 15) / 16 * 16;
        mSpan = (padded + page - 1) / page * page + page;
        void* base = mmap(nullptr, mSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        mBase = static_cast<unsigned char*>(base);
        if (mprotect(mBase, mSpan - page, PROT_READ | PROT_WRITE) != 0)
            return;
        mStart = mBase + (mSpan - page) - padded;
        std::memcpy(mStart, data, size);
    }
    ~MappedImage()
    {
        if (mBase)
            munmap(mBase, mSpan);
    }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    unsigned char* start() const { return mStart; }

private:
    unsigned char* mBase = nullptr;
    unsigned char* mStart = nullptr;
    size_t mSpan = 0;
};

void workOn(unsigned char* seg, unsigned long segSize, unsigned char sel)
{
    RDBHandler shm;
    if (!shm.shmSetAddress(seg, segSize))
        __builtin_trap(); // the image lies in a readable mapping
    readAll(shm);

    RDBHandler parser;
    RDBShmReader reader(seg, segSize, 0x2 | (sel & 0x80 ? 0x4u : 0u));
    readMessages(reader, parser);
    readMessages(reader, parser);
    if (!segSize && (readMessages(reader, parser) != -1 || reader.lastResult() != RDBHandler::shmNoSegment))
        __builtin_trap(); // a reader that is not told the size must refuse

    writeAll(shm, sel);
    readMessages(reader, parser);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SorvekFuzz::silenceLibraryOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char sel = data[size - 1];
    {
        SorvekFuzz::Block seg(size, data);
        if (!seg.data())
            return 0;
        workOn(seg.data(), size, sel);
    }
    {
        MappedImage seg(data, size);
        if (seg.start())
            workOn(seg.start(), 0, sel);
    }

    // A fresh layout over a block whose size and buffer count the first bytes choose.
    const unsigned int noBuffers = data[0];
    const size_t total = size < 2 ? 0 : (size_t(data[1]) << 4);
    SorvekFuzz::Block fresh(total);
    if (fresh.data()) {
        RDBHandler shm;
        if (shm.shmConfigure(fresh.data(), noBuffers, total)) {
            readAll(shm);
            writeAll(shm, sel);
        }
    }
    return 0;
}
