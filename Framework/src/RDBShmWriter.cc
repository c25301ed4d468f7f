#include "RDBShmWriter.hh"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "BoundedWait.hh"
#include "MemoryMap.hh"

namespace Framework {

namespace {
const uint32_t kLockBit = RDBShmLayout::kLockBit;

static_assert(sizeof(RDB_MSG_HDR_t) == 3 * sizeof(uint64_t), "a message header is three words");

/// The three words of the message header-sized stretch at `p` OR-ed together (0: all
/// zero) or compared with `hdr`: a few instructions instead of a loop over bytes.
uint64_t wordsOr(const unsigned char* p)
{
    uint64_t w[3];
    std::memcpy(w, p, sizeof(w));
    return w[0] | w[1] | w[2];
}
bool sameHeader(const unsigned char* p, const RDB_MSG_HDR_t& hdr)
{
    uint64_t a[3], b[3];
    std::memcpy(a, p, sizeof(a));
    std::memcpy(b, &hdr, sizeof(b));
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
}

/// Whether the bytes right behind the messages (as many as a message header takes)
/// are zero, as a buffer's unused part must be.
bool tailClean(const unsigned char* start, uint32_t used, uint32_t size)
{
    if (size - used >= sizeof(RDB_MSG_HDR_t))
        return wordsOr(start + used) == 0;
    for (uint32_t i = used; i < size; ++i)
        if (start[i])
            return false;
    return true;
}
} // namespace

void RDBShmWriter::forgetWrites(bool newSegment)
{
    for (Written& w : mWritten)
        w.valid = false;
    for (Known& k : mKnown)
        k.valid = false;
    if (newSegment) {
        mResult = RDBHandler::shmOk;
        mDead = 0;
        mStuck = 0;
        mStuckCount = 0;
        mPending = 0;
        mPendingAt = 0;
        mNextOffer = 0.0;
        mLastOffer = -1;
        mSequence = 0;
        mLockHolder = 0;
        mLockCount = 0;
        mSegmentId = -2;
        mAlone = false;
    }
}

bool RDBShmWriter::write(const RDBShmLayout& seg, RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer,
                         double timeout)
{
    if (!seg.hasHdr()) {
        mResult = RDBHandler::shmNoSegment;
        return false;
    }
    if (!msg) {
        mResult = RDBHandler::shmNoMessage;
        return false;
    }
    if (!lend(seg, lastBuffer, timeout))
        return false;
    // A message larger than the buffer is not written; the readers still get the
    // (empty) buffer with their bits, as they do for every message sent, and the next
    // message goes to the other buffer. The result tells the caller it was not sent.
    const uint64_t total = uint64_t(msg->hdr.headerSize) + msg->hdr.dataSize;
    const bool fits = total <= mLent.size;
    if (fits)
        std::memcpy(mLent.start, msg, static_cast<size_t>(total));
    publish(fits ? static_cast<uint32_t>(total) : 0, releaseMask, lastBuffer, msg);
    mResult = fits ? RDBHandler::shmOk : RDBHandler::shmTooLarge;
    return fits;
}

bool RDBShmWriter::lend(const RDBShmLayout& seg, int lastBuffer, double timeout)
{
    if (mLentOut) {
        mResult = RDBHandler::shmInUse;
        return false;
    }
    Target target;
    uint32_t seen = 0;
    if (!takeKnownBuffer(seg, lastBuffer, target, seen)) {
        // The segment header and the descriptions are read first and the flags word is
        // locked next; in a segment laid out as configured they share its first cache
        // line.
        if (seg.hasHdr())
            RDBShmLayout::prefetchForWrite(seg.base());
        if (!chooseBuffer(seg, lastBuffer, target))
            return false;
        reviveFromOtherBuffer(seg, target);
        if (!takeBuffer(seg, target, timeout, seen))
            return false;
    }
    reviveFromThisBuffer(seg, target, seen);
    locate(seg, target);
    mLentOut = true;
    mResult = RDBHandler::shmOk;
    return true;
}

void RDBShmWriter::publish(uint32_t used, unsigned int releaseMask, int& lastBuffer, const void* first)
{
    Lent& l = mLent;
    const uint32_t publish = releaseFor(l.target, releaseMask & ~kLockBit);
    // What clearing the whole buffer and appending the message would leave: zeros
    // behind the message, up to where the old contents may reach.
    if (l.dirty > used)
        std::memset(l.start + used, 0, static_cast<size_t>(l.dirty - used));
    record(used, publish, first);
    // Setting the release mask and clearing the lock bit are one store: readers see
    // the buffer locked until they see it ready. Readers that sleep on the flags word
    // are woken.
    RDBShmLayout::storeHolder(l.target.info, 0);
    RDBShmLayout::publishFlags(l.target.info, publish);
    lastBuffer = static_cast<int>(l.target.index);
    mLentOut = false;
    fetchNext(lastBuffer);
}

void RDBShmWriter::fetchNext(int lastBuffer) const
{
    // The next write reads the first message's header of its buffer and the bytes
    // behind the old end before it overwrites them (locate()). A reader has read those
    // lines since and holds them. Read now, once the buffer just written is published
    // and nobody waits for this writer, they are here when that write comes instead
    // of being fetched behind its lock. (A prefetch instruction is only a hint that
    // these processors may drop; the loads are sure to bring the lines.)
    const unsigned int next = RDBShmLayout::nextBuffer(mKnownNoBuffers, lastBuffer);
    if (next >= 2 || !mKnown[next].valid || !mWritten[next].valid)
        return;
    const Written& rec = mWritten[next];
    const unsigned char* start = mKnown[next].target.start;
    const uint32_t size = mKnown[next].target.size;
    // Both stretches are as long as a message header and may reach into the next line.
    const uint32_t span = sizeof(RDB_MSG_HDR_t);
    unsigned char touched = 0;
    for (uint32_t at : {0u, rec.used})
        if (at < size) {
            touched =
                static_cast<unsigned char>(touched + *static_cast<const volatile unsigned char*>(start + at));
            const uint32_t last = size - at < span ? size - 1 : at + span - 1;
            touched = static_cast<unsigned char>(touched +
                                                 *static_cast<const volatile unsigned char*>(start + last));
        }
    (void)touched;
}

void RDBShmWriter::giveBack(uint32_t composed)
{
    Lent& l = mLent;
    // Nothing is published: the buffer is left empty and free, as a write of nothing
    // would leave it, and the next write goes to it again.
    const uint64_t end = composed > l.dirty ? composed : l.dirty;
    if (end)
        std::memset(l.start, 0, static_cast<size_t>(end));
    record(0, 0, nullptr);
    RDBShmLayout::storeHolder(l.target.info, 0);
    RDBShmLayout::publishFlags(l.target.info, 0);
    mLentOut = false;
}

void RDBShmWriter::record(uint32_t used, uint32_t published, const void* first)
{
    Written& rec = mWritten[mLent.target.index];
    rec.valid = true;
    // Read back from the buffer, the header would wait until the copy's stores have
    // left the core: taken from the message copied instead, when there is one.
    if (used >= sizeof(RDB_MSG_HDR_t))
        std::memcpy(&rec.first, first ? first : mLent.start, sizeof(rec.first));
    rec.offset = mLent.offset;
    rec.size = mLent.size;
    rec.used = used;
    rec.published = published;
    rec.sequence = ++mSequence;
}

bool RDBShmWriter::chooseBuffer(const RDBShmLayout& seg, int lastBuffer, Target& target)
{
    if (!seg.hasHdr()) {
        mResult = RDBHandler::shmNoSegment;
        return false;
    }
    target.noBuffers = seg.noBuffers();
    target.index = RDBShmLayout::nextBuffer(target.noBuffers, lastBuffer);
    if (knownBuffer(seg, target.index, target))
        return true;
    target.info = seg.info(target.index);
    if (!target.noBuffers || !target.info || !seg.buffer(target.index, target.start, target.size)) {
        // The header is there: the layout names no usable buffer.
        mResult = RDBHandler::shmDamaged;
        return false;
    }
    noteKnown(seg, target);
    return true;
}

bool RDBShmWriter::knownBuffer(const RDBShmLayout& seg, unsigned int index, Target& target)
{
    if (index >= 2 || !mKnown[index].valid)
        return false;
    Known& k = mKnown[index];
    const RDB_SHM_HDR_t* h = seg.hdr();
    auto same = [](const uint32_t& field, uint32_t value) {
        return __atomic_load_n(&field, __ATOMIC_RELAXED) == value;
    };
    if (++k.uses >= kKnownChecks || k.base != seg.base() || k.extent != seg.extent() ||
        k.sizeKnown != seg.sizeKnown() || !same(h->headerSize, k.headerSize) || h->noBuffers != k.noBuffers ||
        !same(k.target.info->bufferSize, k.bufferSize) ||
        (k.before && (!same(k.before->offset, k.beforeOffset) || !same(k.before->bufferSize, k.beforeSize))))
        return false;
    target = k.target;
    return true;
}

void RDBShmWriter::noteKnown(const RDBShmLayout& seg, const Target& target)
{
    if (target.index >= 2)
        return;
    Known& k = mKnown[target.index];
    const RDB_SHM_HDR_t* h = seg.hdr();
    k.uses = 0;
    k.base = seg.base();
    k.extent = seg.extent();
    k.sizeKnown = seg.sizeKnown();
    k.headerSize = h->headerSize;
    k.noBuffers = h->noBuffers;
    k.bufferSize = target.size;
    k.before = target.index ? seg.info(target.index - 1) : nullptr;
    k.beforeOffset = k.before ? k.before->offset : 0;
    k.beforeSize = k.before ? k.before->bufferSize : 0;
    k.target = target;
    k.valid = true;
    mKnownNoBuffers = target.noBuffers;
}

void RDBShmWriter::reviveFromOtherBuffer(const RDBShmLayout& seg, const Target& target)
{
    if (!mDead || target.noBuffers != 2)
        return;
    unsigned int other = RDBShmLayout::nextBuffer(target.noBuffers, static_cast<int>(target.index));
    const Written& prev = mWritten[other];
    RDB_SHM_BUFFER_INFO_t* otherInfo = seg.info(other);
    uint32_t cleared =
        prev.valid && otherInfo ? prev.published & mDead & ~RDBShmLayout::loadFlags(otherInfo) : 0;
    if (cleared)
        revive(seg, cleared, other, target.index, target.noBuffers);
}

bool RDBShmWriter::tryTake(const Target& target, uint32_t& seen) const
{
    // Flags that hold no lock and no bit of a live reader -> lock bit. Bits of readers
    // taken for dead are dropped with it.
    seen = RDBShmLayout::loadFlags(target.info);
    while (!(seen & kLockBit) && !(seen & ~mDead))
        if (RDBShmLayout::exchangeFlags(target.info, seen, kLockBit))
            return true;
    return false;
}

bool RDBShmWriter::takeBuffer(const RDBShmLayout& seg, const Target& target, double timeout, uint32_t& seen)
{
    Util::BoundedWait wait(Util::BoundedWait::deferred, timeout, mSpinBound);
    mWaitHolderSince = -1.0;
    bool tookFree = false; // the buffer was free
    bool took = false;     // taken after a look around
    // A writer that found nobody attached last time looks again at once; otherwise the
    // looks come with the sleeps, so that a buffer that is still being read costs none.
    bool lookNow = mAlone;
    double nextLook = 0.0;
    auto ready = [&] {
        if (took)
            return true;
        if (tryTake(target, seen))
            return tookFree = true;
        if (lookNow) {
            lookNow = false;
            took = lookAround(seg, target, seen, 0.0);
        }
        return took;
    };
    auto sleep = [&](double) {
        const double spent = wait.elapsed();
        if (spent >= nextLook) {
            nextLook = spent + kLookInterval;
            if ((took = lookAround(seg, target, seen, spent)))
                return;
        }
        usleep(10);
    };
    if (!wait.until(ready, sleep)) {
        if (seen & kLockBit) {
            if (!lockTimeOut(target, seen, timeout))
                return false;
        } else {
            mLockCount = 0;
            if (!countTimeOut(target, seen, timeout))
                return false;
            if (!tryTake(target, seen)) {
                mResult = RDBHandler::shmTimeOut;
                return false;
            }
        }
    }
    if (tookFree)
        mAlone = false;
    tookBuffer(target);
    return true;
}

void RDBShmWriter::tookBuffer(const Target& target)
{
    mStuckCount = 0;
    mLockCount = 0;
    RDBShmLayout::storeHolder(target.info, RDBShmLayout::ownProcess());
}

bool RDBShmWriter::takeKnownBuffer(const RDBShmLayout& seg, int lastBuffer, Target& target, uint32_t& seen)
{
    // The usual write: the buffer lies where the last writes to it found it, is free
    // and no reader is taken for dead. Its flags word is then locked first, with the
    // one transfer of the cache line that a reader polling it costs, and the layout is
    // checked behind the lock, where reading it costs nothing more; read before the
    // lock, the line would come once to be read and once more to be locked.
    if (mDead || !seg.hasHdr() || mKnownNoBuffers == 0)
        return false;
    const unsigned int index = RDBShmLayout::nextBuffer(mKnownNoBuffers, lastBuffer);
    if (index >= 2 || !mKnown[index].valid || mKnown[index].base != seg.base() ||
        mKnown[index].extent != seg.extent() || mKnown[index].sizeKnown != seg.sizeKnown())
        return false;
    Target known = mKnown[index].target;
    if (!tryTake(known, seen))
        return false; // not free: waited for the usual way
    if (RDBShmLayout::nextBuffer(seg.noBuffers(), lastBuffer) != index || !knownBuffer(seg, index, target)) {
        // Every so often, or when the layout's fields checked changed: the whole
        // description is checked. If the buffer moved, the word is given back as it
        // was and the buffer is found afresh.
        Target fresh;
        fresh.noBuffers = seg.noBuffers();
        fresh.index = RDBShmLayout::nextBuffer(fresh.noBuffers, lastBuffer);
        fresh.info = seg.info(fresh.index);
        if (fresh.index != index || fresh.info != known.info || !seg.buffer(index, fresh.start, fresh.size) ||
            fresh.start != known.start || fresh.size != known.size) {
            uint32_t locked = kLockBit;
            RDBShmLayout::exchangeFlags(known.info, locked, seen);
            return false;
        }
        noteKnown(seg, fresh);
        target = fresh;
    }
    mAlone = false;
    tookBuffer(target);
    return true;
}

bool RDBShmWriter::lookAround(const RDBShmLayout& seg, const Target& target, uint32_t& seen, double spent)
{
    if (seen & kLockBit) {
        const uint32_t holder = RDBShmLayout::loadHolder(target.info);
        if (!holder || holder == RDBShmLayout::ownProcess() || !RDBShmLayout::processGone(holder)) {
            mWaitHolderSince = -1.0;
            return false;
        }
        if (mWaitHolderSince < 0.0 || mWaitHolder != holder) {
            mWaitHolder = holder;
            mWaitHolderSince = spent;
            return false;
        }
        if (spent - mWaitHolderSince < kStaleLockGrace || !takeBackLock(target, holder, seen))
            return false;
        std::fprintf(
            stderr,
            "RDBHandler::shmWriteMsg: buffer <%u> held by a stale lock: its writer (process <%u>) is "
            "gone; lock taken back\n",
            target.index, holder);
        return true;
    }
    if (!(seen & ~mDead) || !aloneOnSegment(seg))
        return false;
    // Nobody is attached who could clear these bits: they are not waited for.
    const uint32_t unread = seen;
    if (!RDBShmLayout::exchangeFlags(target.info, seen, kLockBit))
        return false;
    if (!mAlone)
        std::fprintf(
            stderr,
            "RDBHandler::shmWriteMsg: no process but this writer is attached to the segment: buffer <%u> "
            "taken without waiting for the bits <0x%x> of its readers\n",
            target.index, unread & ~kLockBit);
    mAlone = true;
    return true;
}

bool RDBShmWriter::aloneOnSegment(const RDBShmLayout& seg)
{
    if (mSegmentId == -2)
        mSegmentId = sysvSegmentIdAt(seg.base());
    if (mSegmentId < 0)
        return false;
    shmid_ds ds;
    if (shmctl(mSegmentId, IPC_STAT, &ds) != 0)
        return false;
    // Alone, and the last change of attachments was a detach: readers were there and
    // left. A segment that no reader has left yet (a fresh one, its readers still to
    // come) is waited for as before, so that readers that start after the writer get
    // the first frames.
    return ds.shm_nattch <= 1 && ds.shm_dtime != 0 && ds.shm_dtime >= ds.shm_atime;
}

bool RDBShmWriter::takeBackLock(const Target& target, uint32_t holder, uint32_t seen)
{
    uint32_t expectedHolder = holder;
    if (!RDBShmLayout::exchangeHolder(target.info, expectedHolder, RDBShmLayout::ownProcess()))
        return false;
    uint32_t expectedFlags = seen;
    if (RDBShmLayout::exchangeFlags(target.info, expectedFlags, kLockBit))
        return true;
    // The flags changed meanwhile: the holder record goes back as it was.
    uint32_t mine = RDBShmLayout::ownProcess();
    RDBShmLayout::exchangeHolder(target.info, mine, holder);
    return false;
}

bool RDBShmWriter::lockTimeOut(const Target& target, uint32_t seen, double timeout)
{
    mStuckCount = 0;
    const uint32_t holder = RDBShmLayout::loadHolder(target.info);
    mLockCount = mLockCount && mLockHolder == holder ? mLockCount + 1 : 1;
    mLockHolder = holder;
    if (!mDeadTimeOuts || mLockCount < mDeadTimeOuts || !takeBackLock(target, holder, seen)) {
        if (holder)
            std::fprintf(stderr,
                         "RDBHandler::shmWriteMsg: buffer <%u> still locked by a writer (process <%u>) after "
                         "<%.3f> s, flags <0x%x>: held by the lock bit alone, not by readers\n",
                         target.index, holder, timeout, seen);
        else
            std::fprintf(
                stderr,
                "RDBHandler::shmWriteMsg: buffer <%u> still locked by a writer after <%.3f> s, flags "
                "<0x%x>: held by the lock bit alone, not by readers\n",
                target.index, timeout, seen);
        mResult = RDBHandler::shmTimeOut;
        return false;
    }
    std::fprintf(
        stderr,
        "RDBHandler::shmWriteMsg: buffer <%u> held by a stale lock: unchanged for <%u> time-outs in a "
        "row; lock taken back\n",
        target.index, mLockCount);
    return true;
}

bool RDBShmWriter::countTimeOut(const Target& target, uint32_t seen, double timeout)
{
    uint32_t stuck = seen & ~kLockBit & ~mDead;
    uint32_t common = mStuckCount ? (mStuck & stuck) : 0;
    mStuck = common ? common : stuck;
    mStuckCount = common ? mStuckCount + 1 : 1;
    if (!mDeadTimeOuts || !mStuck || mStuckCount < mDeadTimeOuts) {
        std::fprintf(stderr,
                     "RDBHandler::shmWriteMsg: buffer <%u> not released by its readers within <%.3f> s, "
                     "flags <0x%x>\n",
                     target.index, timeout, seen);
        mResult = RDBHandler::shmTimeOut;
        return false;
    }
    std::fprintf(
        stderr,
        "RDBHandler::shmWriteMsg: readers <0x%x> left buffer <%u> unreleased for <%u> time-outs in a "
        "row: taken for dead, writing on without them\n",
        mStuck, target.index, mStuckCount);
    mDead |= mStuck;
    mPending &= ~mStuck;
    mStuck = 0;
    mStuckCount = 0;
    mNextOffer = Util::monotonicTime() + RDBHandler::sShmDeadReaderOfferInterval;
    return true;
}

void RDBShmWriter::reviveFromThisBuffer(const RDBShmLayout& seg, const Target& target, uint32_t seen)
{
    const Written& rec = mWritten[target.index];
    if (mDead && rec.valid && (rec.published & mDead & ~seen))
        revive(seg, rec.published & mDead & ~seen, target.index, target.index, target.noBuffers);
    if (mPending && mPendingAt == target.index)
        mPending = 0;
}

uint32_t RDBShmWriter::releaseFor(const Target& target, uint32_t mask)
{
    uint32_t publish = mask & ~mDead & ~mPending;
    if (mDead & mask) {
        double now = Util::monotonicTime();
        if (now >= mNextOffer && (target.noBuffers != 2 || mLastOffer != static_cast<int>(target.index))) {
            publish |= mDead & mask;
            mLastOffer = static_cast<int>(target.index);
            mNextOffer = now + RDBHandler::sShmDeadReaderOfferInterval;
        }
    }
    return publish;
}

void RDBShmWriter::locate(const RDBShmLayout& seg, const Target& target)
{
    // The buffer is where its description said right before the lock was taken: the
    // description is not read again, as that would fetch the first cache line back
    // from a reader that polls it. Whatever changes it meanwhile, the write stays in
    // the stretch that was checked against the segment.
    Lent& l = mLent;
    l.target = target;
    l.start = target.start;
    l.size = target.size;
    // Only the bytes that can differ from a cleared buffer are cleared later: when the
    // buffer is as this writer left it, the stretch up to the old end; otherwise the
    // whole buffer. It is so when it lies where it lay, as large, with the first
    // message's header as written and zeros behind the old end. Everything up to that
    // end is overwritten or cleared anyway, so its contents need no walk; a change by
    // another handler that reaches beyond it (an appended message, stray bytes) or
    // rewrites the first header is seen, and the whole buffer is cleared.
    const Written& rec = mWritten[target.index];
    l.offset = static_cast<uint32_t>(l.start - seg.base());
    l.dirty = l.size;
    if (rec.valid && rec.offset == l.offset && rec.size == l.size && rec.used <= l.size &&
        (rec.used < sizeof(RDB_MSG_HDR_t) || sameHeader(l.start, rec.first)) &&
        tailClean(l.start, rec.used, l.size))
        l.dirty = rec.used;
}

void RDBShmWriter::revive(const RDBShmLayout& seg, uint32_t bits, unsigned int index, unsigned int target,
                          unsigned int noBuffers)
{
    mDead &= ~bits;
    std::fprintf(stderr,
                 "RDBHandler::shmWriteMsg: readers <0x%x> released an offered frame: writing to them again\n",
                 bits);
    // The readers read the frame of `index` and wait for the buffer after it. When that
    // is the one written now, they take this frame.
    unsigned int other = RDBShmLayout::nextBuffer(noBuffers, static_cast<int>(index));
    if (other == target)
        return;
    // Else this write goes to `index` again: the frame in the other buffer is newer.
    // If it carries their bits they read it and then this one; if not, they wait for
    // the other buffer, and only from its next frame on may the frames carry their
    // bits (a frame here with their bits would be read after a newer one).
    const Written& mine = mWritten[index];
    const Written& next = mWritten[other];
    RDB_SHM_BUFFER_INFO_t* otherInfo = seg.info(other);
    if (next.valid && next.sequence > mine.sequence && (next.published & bits) == bits &&
        ((otherInfo ? RDBShmLayout::loadFlags(otherInfo) : 0) & bits) == bits)
        return;
    mPending |= bits;
    mPendingAt = other;
}

} // namespace Framework
