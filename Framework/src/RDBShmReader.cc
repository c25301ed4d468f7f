#include "RDBShmReader.hh"

#include "BoundedWait.hh"
#include "RDBShmBorrow.hh"
#include "RDBShmLayout.hh"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Framework {

namespace {
/// Whether `hdr`, found `at` bytes into a buffer of `size` bytes, starts a message that
/// ends inside it (`total` its length); the first one that does not ends the used part.
bool wholeMessageAt(const RDB_MSG_HDR_t& hdr, uint64_t at, uint64_t size, uint64_t& total)
{
    total = uint64_t(hdr.headerSize) + hdr.dataSize;
    return hdr.magicNo == RDB_MAGIC_NO && hdr.headerSize >= sizeof(RDB_MSG_HDR_t) && at + total <= size;
}
} // namespace

RDBShmReader::RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask)
    : mSegment(static_cast<unsigned char*>(segment)), mSegmentSize(segment ? segmentSize : 0),
      mMask(releaseMask & ~static_cast<unsigned int>(RDB_SHM_BUFFER_FLAG_LOCK)), mLast(-1), mUsable(false),
      mSpinBound(RDBHandler::sShmDefaultSpinBound), mResult(RDBHandler::shmOk)
{
    // Without its size nothing bounds what another process's layout points to.
    if (segment && !segmentSize) {
        std::fprintf(stderr, "RDBShmReader::RDBShmReader: segment size not known: reads are refused\n");
        return;
    }
    mUsable = segment && RDBShmLayout(segment, segmentSize, true).hasHdr();
}

bool RDBShmReader::isReady(unsigned int index, bool& damaged)
{
    // One acquire load of the flags: seeing our bits without the lock bit means the
    // writer's contents are visible.
    RDB_SHM_BUFFER_INFO_t* info = RDBShmLayout(mSegment, mSegmentSize, true).info(index);
    if (!info) {
        damaged = true;
        return false;
    }
    mSeen = RDBShmLayout::loadFlags(info);
    return ready(mSeen);
}

int RDBShmReader::readyBuffer(bool& damaged)
{
    damaged = false;
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    unsigned int n = seg.noBuffers();
    if (!n)
        damaged = true;
    if (!n || !mMask)
        return -1;
    // The writer fills the buffers in a fixed order, so after the first read only the
    // buffer that follows the one read last can hold the next frame. Looking at any
    // other would let a frame published meanwhile overtake the one in that buffer.
    if (mLast >= 0) {
        unsigned int next = RDBShmLayout::nextBuffer(n, mLast);
        return isReady(next, damaged) ? static_cast<int>(next) : -1;
    }
    // First read. For this reader a buffer stays ready from its publication until the
    // reader releases it, so a scan that finds the same ready buffers as the scan
    // before it has seen them all at one moment (between the two scans); a single
    // scan could miss an older frame published in a buffer it had already passed,
    // see only the newer one and then read every pair of frames the wrong way round.
    bool ready[256], again[256];
    for (unsigned int i = 0; i < n; ++i)
        ready[i] = isReady(i, damaged);
    for (unsigned int scans = 0; scans <= n; ++scans) {
        bool same = true;
        for (unsigned int i = 0; i < n; ++i) {
            again[i] = isReady(i, damaged);
            same = same && again[i] == ready[i];
        }
        std::memcpy(ready, again, n * sizeof(bool));
        if (same)
            break;
    }
    // Of the ready buffers, the one with the oldest frame (frame number, then time);
    // an empty buffer counts as the newest.
    int best = -1;
    uint32_t bestFrame = 0;
    double bestTime = 0.0;
    for (unsigned int i = 0; i < n; ++i) {
        if (!ready[i])
            continue;
        uint32_t frame = UINT32_MAX;
        double time = 0.0;
        unsigned char* start = nullptr;
        uint32_t size = 0;
        if (seg.buffer(i, start, size) && RDBShmLayout::usedSize(start, size) >= sizeof(RDB_MSG_HDR_t)) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, start, sizeof(hdr));
            frame = hdr.frameNo;
            time = hdr.simTime;
        }
        if (best < 0 || frame < bestFrame || (frame == bestFrame && time < bestTime)) {
            best = static_cast<int>(i);
            bestFrame = frame;
            bestTime = time;
        }
    }
    // The flags of the buffer chosen, for the release (consume()).
    if (best >= 0)
        isReady(static_cast<unsigned int>(best), damaged);
    return best;
}

int RDBShmReader::walk(unsigned int index)
{
    // Start and size of the buffer are read once: every message is checked against
    // them where it lies, whatever the description or the messages claim meanwhile.
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    RDB_SHM_BUFFER_INFO_t* info = seg.info(index);
    uint32_t size = 0;
    if (!seg.buffer(index, mWalkStart, size)) {
        if (info)
            RDBShmLayout::clearFlags(info, mMask);
        mLast = static_cast<int>(index);
        return kDamaged;
    }
    mWalkInfo = info;
    // The flags word is written when the bits are released: fetched for writing while
    // the messages are checked and copied.
    RDBShmLayout::prefetchForWrite(&info->flags);
    mHdrs.clear();
    mAt.clear();
    uint64_t at = 0;
    while (at + sizeof(RDB_MSG_HDR_t) <= size) {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, mWalkStart + at, sizeof(hdr));
        uint64_t total = 0;
        if (!wholeMessageAt(hdr, at, size, total))
            break; // the end of the used part
        mHdrs.push_back(hdr);
        mAt.push_back(static_cast<uint32_t>(at));
        at += total;
    }
    return static_cast<int>(mAt.size());
}

bool RDBShmReader::releaseBits(unsigned int index)
{
    // The buffer was the reader's all along only if the flags still carry its bits
    // without the lock: a writer that took it back meanwhile has locked it or dropped
    // the bits. Releasing the bits is that check: they are cleared only from a flags
    // word that still carries them (other readers may have cleared theirs meanwhile),
    // in one step that also keeps the reads of the buffer before it.
    uint32_t flags = mSeen;
    do
        if (!ready(flags))
            return false;
    while (!RDBShmLayout::exchangeFlags(mWalkInfo, flags, flags & ~mMask));
    mLast = static_cast<int>(index);
    return true;
}

int RDBShmReader::consume(unsigned int index, const Callback& callback)
{
    // The buffer is copied first, as far as the last one was used and a header more,
    // and the messages are checked in the copy: the header handed over is the one
    // checked, whatever the other process writes meanwhile, and the copy is one sweep
    // over the buffer that fetches its lines together instead of a header first and
    // the rest behind it. Start and size are read once for the copy.
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    Place place;
    const bool known = knownPlace(index, place);
    if (!known && !findPlace(seg, index, place)) {
        if (place.info)
            RDBShmLayout::clearFlags(place.info, mMask);
        mLast = static_cast<int>(index);
        return kDamaged;
    }
    mWalkInfo = place.info;
    // The flags word is written when the bits are released: fetched for writing while
    // the messages are copied and checked.
    RDBShmLayout::prefetchForWrite(&place.info->flags);
    const int count = copyMessages(place.start, place.size);
    // A buffer taken from where it was found before is checked behind the copy (its
    // description may lie in a cache line the writer has just written, which is then
    // fetched along with the copy instead of before it): if it moved, the copy is
    // made again from where it is now.
    if (known && !stillAt(seg, index, place)) {
        mKnown[index].valid = false;
        return consume(index, callback);
    }
    if (!releaseBits(index))
        return kTakenBack;
    const unsigned char* copy = reinterpret_cast<const unsigned char*>(mCopy.data());
    for (int i = 0; i < count; ++i)
        callback(reinterpret_cast<RDB_MSG_t*>(const_cast<unsigned char*>(copy + mStarts[size_t(i)])));
    return count;
}

bool RDBShmReader::knownPlace(unsigned int index, Place& place) const
{
    if (index >= 2 || !mKnown[index].valid)
        return false;
    place = mKnown[index].place;
    return true;
}

bool RDBShmReader::findPlace(const RDBShmLayout& seg, unsigned int index, Place& place)
{
    place.info = seg.info(index);
    if (!seg.buffer(index, place.start, place.size))
        return false;
    if (index < 2) {
        Known& k = mKnown[index];
        k.place = place;
        k.headerSize = seg.hdr()->headerSize;
        k.noBuffers = seg.noBuffers();
        k.offset = static_cast<uint32_t>(place.start - seg.base());
        k.valid = true;
    }
    return true;
}

bool RDBShmReader::stillAt(const RDBShmLayout& seg, unsigned int index, const Place& place) const
{
    const Known& k = mKnown[index];
    const RDB_SHM_HDR_t* h = seg.hdr();
    return __atomic_load_n(&h->headerSize, __ATOMIC_RELAXED) == k.headerSize && h->noBuffers == k.noBuffers &&
           __atomic_load_n(&place.info->offset, __ATOMIC_RELAXED) == k.offset &&
           __atomic_load_n(&place.info->bufferSize, __ATOMIC_RELAXED) == place.size;
}

int RDBShmReader::copyMessages(const unsigned char* start, uint32_t size)
{
    const uint64_t hdrSize = sizeof(RDB_MSG_HDR_t);
    uint64_t copied = 0;
    // Copies the buffer up to `end` at least (doubling what is copied when it falls
    // short of the guess, so that many small messages take few sweeps), never beyond
    // its size.
    auto reach = [&](uint64_t end) {
        if (end <= copied)
            return;
        uint64_t upTo = end > 2 * copied ? end : 2 * copied;
        if (upTo > size)
            upTo = size;
        if (mCopy.size() * 4 < upTo)
            mCopy.resize(size_t((upTo + 3) / 4)); // grows only: its bytes are not zeroed again
        std::memcpy(reinterpret_cast<unsigned char*>(mCopy.data()) + copied, start + copied,
                    size_t(upTo - copied));
        copied = upTo;
    };
    reach(mExpected < size ? mExpected : size);
    mStarts.clear();
    bool aligned = true;
    uint64_t at = 0;
    while (at + hdrSize <= size) {
        reach(at + hdrSize);
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, reinterpret_cast<const unsigned char*>(mCopy.data()) + at, sizeof(hdr));
        uint64_t total = 0;
        if (!wholeMessageAt(hdr, at, size, total))
            break; // the end of the used part
        reach(at + total);
        mStarts.push_back(size_t(at));
        aligned = aligned && at % 4 == 0;
        at += total;
    }
    // The next buffer is likely used as far as this one.
    mExpected = at + hdrSize;
    if (!aligned)
        alignCopies(at);
    return static_cast<int>(mStarts.size());
}

void RDBShmReader::alignCopies(uint64_t used)
{
    // Messages whose lengths are no multiples of 4 leave the ones behind them at
    // unaligned offsets: each is moved to the next multiple of 4 behind the one before
    // it, the last first, as every message moves towards the end.
    const size_t n = mStarts.size();
    std::vector<size_t> to(n), length(n);
    size_t end = 0;
    for (size_t i = 0; i < n; ++i) {
        length[i] = (i + 1 < n ? mStarts[i + 1] : size_t(used)) - mStarts[i];
        to[i] = (end + 3) & ~size_t(3);
        end = to[i] + length[i];
    }
    if (mCopy.size() * 4 < end)
        mCopy.resize((end + 3) / 4);
    unsigned char* copy = reinterpret_cast<unsigned char*>(mCopy.data());
    for (size_t i = n; i-- > 0;) {
        std::memmove(copy + to[i], copy + mStarts[i], length[i]);
        mStarts[i] = to[i];
    }
}

int RDBShmReader::nextReady(Util::BoundedWait& wait)
{
    int index = -1;
    bool damaged = false;
    auto sleep = [this](double remaining) { sleepUntilReady(remaining); };
    if (!wait.until([&] { return (index = readyBuffer(damaged)) >= 0; }, sleep)) {
        mResult = damaged ? RDBHandler::shmDamaged : RDBHandler::shmTimeOut;
        return -1;
    }
    return index;
}

int RDBShmReader::read(const Callback& callback, double timeout)
{
    if (!mUsable || mBorrowed) {
        mResult = mUsable ? RDBHandler::shmInUse : RDBHandler::shmNoSegment;
        return -1;
    }
    Util::BoundedWait wait(Util::BoundedWait::deferred, timeout, mSpinBound);
    for (;;) {
        const int index = nextReady(wait);
        if (index < 0)
            return -1;
        const int count = consume(static_cast<unsigned int>(index), callback);
        if (count >= 0) {
            mResult = RDBHandler::shmOk;
            return count;
        }
        if (count == kDamaged) {
            mResult = RDBHandler::shmDamaged;
            return -1;
        }
        // Taken back by the writer while copying: wait for the buffer's next frame.
        if (wait.expired()) {
            mResult = RDBHandler::shmTimeOut;
            return -1;
        }
    }
}

RDBShmBorrow RDBShmReader::borrow(double timeout)
{
    if (!mUsable || mBorrowed) {
        mResult = mUsable ? RDBHandler::shmInUse : RDBHandler::shmNoSegment;
        return RDBShmBorrow(nullptr, 0, mResult);
    }
    Util::BoundedWait wait(Util::BoundedWait::deferred, timeout, mSpinBound);
    const int index = nextReady(wait);
    if (index < 0)
        return RDBShmBorrow(nullptr, 0, mResult);
    const int count = walk(static_cast<unsigned int>(index));
    if (count < 0) {
        mResult = RDBHandler::shmDamaged;
        return RDBShmBorrow(nullptr, 0, mResult);
    }
    mBorrowed = true;
    mBorrowIndex = static_cast<unsigned int>(index);
    mResult = RDBHandler::shmOk;
    return RDBShmBorrow(this, static_cast<unsigned int>(count), mResult);
}

bool RDBShmReader::endBorrow()
{
    mBorrowed = false;
    return releaseBits(mBorrowIndex);
}

void RDBShmReader::sleepUntilReady(double remaining)
{
    // No longer than a plain sleep of the wait, so that writers that do not wake
    // sleepers (peers that poll with plain sleeps) are followed as before.
    const double most = kSleepUs * 1e-6;
    const double seconds = remaining >= 0.0 && remaining < most ? remaining : most;
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    const unsigned int n = seg.noBuffers();
    // Before the first read any buffer may bring the next frame: a plain sleep.
    RDB_SHM_BUFFER_INFO_t* info = mLast >= 0 && n ? seg.info(RDBShmLayout::nextBuffer(n, mLast)) : nullptr;
    if (!info) {
        usleep(kSleepUs);
        return;
    }
    // Counted before the last look at the flags: a writer that publishes after that
    // look sees the count and wakes this reader.
    RDBShmLayout::addSleeper(info);
    const uint32_t flags = RDBShmLayout::loadFlags(info);
    if (!ready(flags))
        RDBShmLayout::sleepOnFlags(info, flags, seconds);
    RDBShmLayout::removeSleeper(info);
}

int RDBShmReader::read(RDBHandler& handler, double timeout)
{
    return read([&handler](RDB_MSG_t* msg) { handler.parseMessage(msg); }, timeout);
}

} // namespace Framework
