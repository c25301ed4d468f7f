#pragma once
// The writer's side of the RDB shared-memory buffer protocol: its settings, what it
// knows of the buffers it filled, and the readers it takes for dead. RDBHandler's
// shared-memory members are its public entry. Internal, not installed.

#include <cstdint>

#include "RDBHandler.hh"
#include "RDBShmLayout.hh"

namespace Framework {

class RDBShmWriter
{
public:
    typedef RDBHandler::ShmResult Result;

    /// Writes `msg` into the buffer after `lastBuffer` of segment `seg` (see
    /// RDBHandler::shmWriteMsg).
    bool write(const RDBShmLayout& seg, RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer,
               double timeout);

    // A buffer lent out for a message composed in place: lend() takes the buffer after
    // `lastBuffer` as write() does (waiting, locking, the dead-reader rule); then
    // exactly one of publish() (the message is the first `used` bytes) and giveBack()
    // (nothing published; `composed` bytes were written). One loan at a time: write()
    // and lend() refuse with shmInUse while one is out.
    bool lend(const RDBShmLayout& seg, int lastBuffer, double timeout);
    void publish(uint32_t used, unsigned int releaseMask, int& lastBuffer, const void* first = nullptr);
    void giveBack(uint32_t composed);
    bool lentOut() const { return mLentOut; }
    unsigned char* lentStart() const { return mLent.start; }
    uint32_t lentSize() const { return mLent.size; }

    /// Forgets what this writer knows of the buffers' contents; with `newSegment`
    /// also the readers taken for dead (the settings stay).
    void forgetWrites(bool newSegment);
    /// Buffer `index` was changed by a plain operation: its contents are not this
    /// writer's any more.
    void forgetBuffer(unsigned int index)
    {
        if (index < 2)
            mWritten[index].valid = false;
        // A plain operation may also have moved the buffers (mapMsgToShm).
        for (Known& k : mKnown)
            k.valid = false;
    }

    Result result() const { return mResult; }
    void setResult(Result result) { mResult = result; }
    double spinBound() const { return mSpinBound; }
    void setSpinBound(double seconds) { mSpinBound = seconds > 0.0 ? seconds : 0.0; }
    unsigned int deadTimeOuts() const { return mDeadTimeOuts; }
    void setDeadTimeOuts(unsigned int count) { mDeadTimeOuts = count; }
    uint32_t deadReaders() const { return mDead; }

private:
    /// The buffer a write goes to.
    struct Target
    {
        unsigned int index = 0;
        unsigned int noBuffers = 0;
        RDB_SHM_BUFFER_INFO_t* info = nullptr;
        unsigned char* start = nullptr; ///< the buffer as its description gave it
        uint32_t size = 0;
    };
    /// Where chooseBuffer() last found buffer 0 or 1, and the layout it found it in.
    /// The next writes to it check only the header, the buffer's size and the offset
    /// and size of the buffer before it (which fix its offset as shmHdrUpdate lays
    /// the buffers out, and share the cache line of the flags words in a segment laid
    /// out as configured) and go there; every kKnownChecks-th write checks the whole
    /// description again, so that a buffer moved by hand is followed soon after.
    struct Known
    {
        bool valid = false;
        unsigned int uses = 0; ///< writes since the whole description was checked
        const unsigned char* base = nullptr;
        uint64_t extent = 0;
        bool sizeKnown = false;
        uint32_t headerSize = 0;
        unsigned int noBuffers = 0;
        uint32_t bufferSize = 0;
        const RDB_SHM_BUFFER_INFO_t* before = nullptr; ///< buffer 0's description, for buffer 1
        uint32_t beforeOffset = 0;
        uint32_t beforeSize = 0;
        Target target;
    };
    static constexpr unsigned int kKnownChecks = 16;
    /// What this writer left in buffers 0 and 1 (the only ones it fills), so that the
    /// next write can tell whether the old contents are still its own.
    struct Written
    {
        bool valid = false;  ///< the fields below describe the buffer's contents
        uint32_t offset = 0; ///< the buffer's offset and size at that write
        uint32_t size = 0;
        uint32_t used = 0;      ///< bytes of messages; everything behind them is zero
        uint32_t published = 0; ///< release mask set with that write
        uint64_t sequence = 0;  ///< order of the writes
        /// The first message's header as written (when `used` holds one): a write finds
        /// the buffer as it left it when the header and the bytes behind `used` are so.
        RDB_MSG_HDR_t first{};
    };

    /// The buffer lent out (or being written).
    struct Lent
    {
        Target target;
        unsigned char* start = nullptr;
        uint32_t size = 0;
        uint32_t offset = 0;
        uint64_t dirty = 0; ///< the old contents may reach this far; zeros behind
    };

    /// The buffer after `lastBuffer`, when segment and buffer are there.
    bool chooseBuffer(const RDBShmLayout& seg, int lastBuffer, Target& target);
    /// The buffer as chooseBuffer() last found it, when header and size still match.
    bool knownBuffer(const RDBShmLayout& seg, unsigned int index, Target& target);
    /// Notes where chooseBuffer() found the buffer of `target`.
    void noteKnown(const RDBShmLayout& seg, const Target& target);
    /// Takes back the readers taken for dead that released the offered frame of the
    /// buffer the write does not go to.
    void reviveFromOtherBuffer(const RDBShmLayout& seg, const Target& target);
    /// Waits until the buffer holds no lock and no bit of a live reader and locks it in
    /// the same step; `seen` is the flags word it found. On time-outs it applies the
    /// dead-reader rule.
    bool takeBuffer(const RDBShmLayout& seg, const Target& target, double timeout, uint32_t& seen);
    /// Takes the buffer after `lastBuffer` without waiting when it lies where it was
    /// found last and is free (see the definition); false: the usual way is taken.
    bool takeKnownBuffer(const RDBShmLayout& seg, int lastBuffer, Target& target, uint32_t& seen);
    /// What follows taking a buffer: the time-out counts start again, the holder is
    /// recorded.
    void tookBuffer(const Target& target);
    /// Reads the lines of the buffer after `lastBuffer` that the next write reads.
    void fetchNext(int lastBuffer) const;
    /// One attempt of takeBuffer().
    bool tryTake(const Target& target, uint32_t& seen) const;
    /// What the waiting writer looks at now and then (every kLookInterval): whether
    /// the buffer's lock belongs to a process that is gone, or whether no process but
    /// this one is attached to the segment, so that the readers' bits can never be
    /// cleared. True when it took the buffer on either ground.
    bool lookAround(const RDBShmLayout& seg, const Target& target, uint32_t& seen, double spent);
    /// Counts a time-out at a buffer held by its lock bit; true when the lock is now
    /// taken for stale and was taken back (reported), false when the write fails
    /// (reported).
    bool lockTimeOut(const Target& target, uint32_t seen, double timeout);
    /// Replaces the lock of `holder` (flags `seen`) by this writer's; false when either
    /// changed meanwhile.
    static bool takeBackLock(const Target& target, uint32_t holder, uint32_t seen);
    /// True when the segment is a System V segment to which no other process is
    /// attached any more: nobody but this process, and readers have left.
    bool aloneOnSegment(const RDBShmLayout& seg);
    /// Counts a time-out against the readers whose bits caused it; true when they are
    /// now taken for dead (reported), false when the write fails (reported).
    bool countTimeOut(const Target& target, uint32_t seen, double timeout);
    /// Takes back the readers taken for dead that released the offered frame of the
    /// buffer the write goes to; `seen` is its flags word before the lock.
    void reviveFromThisBuffer(const RDBShmLayout& seg, const Target& target, uint32_t seen);
    /// The release mask this write sets: `mask` without the dead readers, except for a
    /// frame offered to them again.
    uint32_t releaseFor(const Target& target, uint32_t mask);
    /// Notes the locked buffer and how far its old contents reach.
    void locate(const RDBShmLayout& seg, const Target& target);
    /// Notes what the buffer lent holds now; `first`: the first message's header as
    /// written (null: read from the buffer).
    void record(uint32_t used, uint32_t published, const void* first);
    /// Takes the readers of `bits` back after they released a frame of buffer
    /// `index` (the target of the present write is `target`).
    void revive(const RDBShmLayout& seg, uint32_t bits, unsigned int index, unsigned int target,
                unsigned int noBuffers);

    double mSpinBound = RDBHandler::sShmDefaultSpinBound;
    unsigned int mDeadTimeOuts = RDBHandler::sShmDefaultDeadReaderTimeOuts;
    Result mResult = RDBHandler::shmOk;
    uint32_t mDead = 0;           ///< bits of readers taken for dead
    uint32_t mStuck = 0;          ///< bits that caused the time-outs in a row
    unsigned int mStuckCount = 0; ///< consecutive time-outs
    uint32_t mPending = 0;        ///< taken back, carried from the next write to mPendingAt on
    unsigned int mPendingAt = 0;
    double mNextOffer = 0.0; ///< monotonic time of the next offer to dead readers
    int mLastOffer = -1;     ///< buffer of the last offer
    uint64_t mSequence = 0;
    Written mWritten[2];
    Known mKnown[2];
    unsigned int mKnownNoBuffers = 0; ///< number of buffers when a buffer was last found
    Lent mLent;
    bool mLentOut = false;

    // Stale locks: a lock seen held by the same recorded holder (0: none recorded)
    // at the end of mLockCount time-outs in a row.
    uint32_t mLockHolder = 0;
    unsigned int mLockCount = 0;
    // Within one wait: since when (seconds into it) the lock of mWaitHolder was seen.
    uint32_t mWaitHolder = 0;
    double mWaitHolderSince = -1.0;

    /// The segment's System V id (-1: not one; -2: not looked up yet).
    int mSegmentId = -2;
    /// The readers' bits were last passed over because nobody else was attached.
    bool mAlone = false;

public:
    /// How often a waiting writer looks at the lock's holder and the attach count.
    static constexpr double kLookInterval = 1e-3;
    /// How long a lock whose recorded holder is gone must be seen held before it is
    /// taken back (never longer than the write's time-out): far longer than any write
    /// of a live writer takes.
    static constexpr double kStaleLockGrace = 0.1;
};

} // namespace Framework
