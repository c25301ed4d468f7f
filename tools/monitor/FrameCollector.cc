/*
 * Gathers received messages into complete frames and SCP records, and publishes them for readers
 * on other threads. add counts each message and passes it to addScp or addRdb; the latter fills
 * mBuilding through a FrameParser, possibly over several messages, until finishFrame publishes it.
 * The frame under construction and the alignment buffer are used without the lock, so calls of add
 * must not overlap. What readers see is guarded by mMutex, and the version counters tell them what
 * has changed.
 */
#include "FrameCollector.hh"

#include "RDBHandler.hh"
#include "ScpParser.hh"
#include "scpIcd.h"

#include <algorithm>
#include <cstring>

namespace SorvekMonitor {

namespace {

/// Takes a message apart with the library's handler: counts every entry by package id
/// and keeps the object states; elements of other packages are not looked at.
class FrameParser : public Framework::RDBHandler
{
public:
    // Lives for one message, while the frame it fills can span several. The two flags belong to
    // the caller and are set here, not cleared.
    FrameParser(Frame& frame, size_t maxObjects, bool& sawStart, bool& sawEnd)
        : mFrame(frame), mMaxObjects(maxObjects), mSawStart(sawStart), mSawEnd(sawEnd)
    {
    }

    void parseMessageEntry(RDB_MSG_ENTRY_HDR_t* entryHdr, const double& simTime,
                           const unsigned int& simFrame) override
    {
        if (!entryHdr)
            return;
        const unsigned int id = entryHdr->pkgId;
        if (id == RDB_PKG_ID_START_OF_FRAME) {
            mSawStart = true;
            return;
        }
        if (id == RDB_PKG_ID_END_OF_FRAME) {
            mSawEnd = true;
            return;
        }
        // A zero element size counts as no elements and avoids dividing by zero; 600 bytes of data
        // in elements of 200 count as 3.
        const unsigned long elements = entryHdr->elementSize ? entryHdr->dataSize / entryHdr->elementSize : 0;
        auto it = std::find_if(mFrame.packages.begin(), mFrame.packages.end(),
                               [id](const PackageCount& p) { return p.pkgId == id; });
        // Packages are listed in the order of their first appearance, one count for each id.
        if (it == mFrame.packages.end())
            it = mFrame.packages.insert(mFrame.packages.end(), PackageCount{id, 0, 0});
        ++it->entries;
        it->elements += elements;
        // Only object states are handed on; the library's walk checks the element size
        // against the record's and skips an entry whose elements are too small.
        if (id == RDB_PKG_ID_OBJECT_STATE)
            Framework::RDBHandler::parseMessageEntry(entryHdr, simTime, simFrame);
    }

    void parseEntry(RDB_OBJECT_STATE_t* data, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short& flags, const unsigned int&, const unsigned int&) override
    {
        // Objects over the limit are counted instead of stored. The package counts still include
        // them, as they were raised before.
        if (mFrame.objects.size() >= mMaxObjects) {
            ++mFrame.objectsDropped;
            return;
        }
        const bool ext = (flags & RDB_PKG_FLAG_EXTENDED) != 0;
        RDB_OBJECT_STATE_t state;
        std::memset(&state, 0, sizeof(state));
        // A plain element ends after the base part, so copying the full size would read into
        // whatever follows it. The extended part then stays zero from the memset.
        std::memcpy(&state, data, ext ? sizeof(RDB_OBJECT_STATE_t) : sizeof(RDB_OBJECT_STATE_BASE_t));
        state.base.name[sizeof(state.base.name) - 1] = '\0';
        mFrame.objects.push_back(state);
        // objects and extended run in parallel: entry i of one belongs to entry i of the other, so
        // both grow together.
        mFrame.extended.push_back(ext);
    }

private:
    Frame& mFrame;
    size_t mMaxObjects;
    bool& mSawStart;
    bool& mSawEnd;
};

std::string headerName(const char* field)
{
    // A name may use the whole field without a terminating zero, so the length is bounded.
    return std::string(field, strnlen(field, SCP_NAME_LENGTH));
}

/// Keeps at most `limit` entries in `d`, dropping the oldest.
template <typename T> void trim(std::deque<T>& d, size_t limit)
{
    while (d.size() > limit)
        d.pop_front();
}

} // namespace

FrameCollector::FrameCollector(std::string sourceText, size_t maxObjects, size_t historySize, size_t scpKept,
                               size_t gapsKept)
    : mMaxObjects(maxObjects), mHistorySize(historySize), mScpKept(scpKept), mGapsKept(gapsKept),
      mScpParser(new Framework::ScpParser("sorvek-monitor", nullptr))
{
    mStats.source = std::move(sourceText);
}

FrameCollector::~FrameCollector() = default;

void FrameCollector::add(const SorvekTools::Received& rec)
{
    {
        // The lock is released before the message is handled, because addScp and finishFrame take
        // the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(mMutex);
        ++mStats.messages;
        mStats.bytes += rec.msg.size;
    }
    if (rec.msg.protocol == SorvekTools::Protocol::scp)
        addScp(rec.msg.data, rec.msg.size, rec.recvTime);
    else
        addRdb(rec.msg.data, rec.msg.size, rec.recvTime);
}

void FrameCollector::addRdb(const uint8_t* data, size_t size, double recvTime)
{
    // Rounds up so that the last bytes fit: 10 bytes need (10 + 3) / 4 = 3 elements. The message
    // must hold at least a complete header, which is read right away.
    mAligned.resize((size + 3) / 4);
    std::memcpy(mAligned.data(), data, size);
    RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(mAligned.data());

    // A frame is what lies between a start and an end of frame; a message without
    // either is a frame of its own. A new frame number ends a frame left open.
    if (mBuilding && mInFrame && msg->hdr.frameNo != mBuilding->frameNo)
        finishFrame(recvTime);
    // Also true just after finishFrame above, which empties mBuilding: with frame 41 open, a
    // message of frame 42 publishes 41 and starts 42 here. Number and time come from the frame's
    // first message.
    if (!mBuilding) {
        mBuilding.reset(new Frame);
        mBuilding->frameNo = msg->hdr.frameNo;
        mBuilding->simTime = msg->hdr.simTime;
        mBuildingBytes = 0;
    }
    bool sawStart = false, sawEnd = false;
    FrameParser parser(*mBuilding, mMaxObjects, sawStart, sawEnd);
    parser.parseMessage(msg);
    mBuildingBytes += size;
    if (sawStart)
        mInFrame = true;
    // Checked after parsing, so a message with both a start and an end is published at once, as is
    // one with neither when no frame is open.
    if (sawEnd || !mInFrame)
        finishFrame(recvTime);
}

void FrameCollector::finishFrame(double recvTime)
{
    // release leaves mBuilding empty, which makes the next message start a new frame.
    std::shared_ptr<Frame> done(mBuilding.release());
    mInFrame = false;
    done->recvTime = recvTime;
    const uint64_t bytes = mBuildingBytes;
    mBuildingBytes = 0;

    std::lock_guard<std::mutex> lock(mMutex);
    FrameSample s;
    s.frameNo = done->frameNo;
    s.recvTime = recvTime;
    s.bytes = bytes;
    if (mHaveLast) {
        s.interval = recvTime - mLastRecv;
        s.simStep = done->simTime - mLastSim;
        // Last frame 10 and now 14 means 3 missing. A repeated or smaller number is no gap, and
        // the test keeps the unsigned subtraction from wrapping around.
        if (done->frameNo > mLastFrameNo + 1u) {
            FrameGap g{mLastFrameNo, done->frameNo - mLastFrameNo - 1u, recvTime};
            mGaps.push_back(g);
            trim(mGaps, mGapsKept);
            ++mStats.gapsTotal;
            mStats.missingTotal += g.missing;
        }
    }
    mHaveLast = true;
    mLastFrameNo = done->frameNo;
    mLastRecv = recvTime;
    mLastSim = done->simTime;
    mHistory.push_back(s);
    trim(mHistory, mHistorySize);
    ++mStats.frames;
    mStats.lastFrameTime = recvTime;
    // Readers that still hold the previous frame keep it alive; the new one is not changed after
    // this point. The move comes last because done is read above.
    mFrame = std::move(done);
    ++mVersions.frame;
    ++mVersions.stats;
}

void FrameCollector::addScp(const uint8_t* data, size_t size, double recvTime)
{
    SCP_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof(hdr));
    ScpRecord r;
    r.recvTime = recvTime;
    r.sender = headerName(hdr.sender);
    r.receiver = headerName(hdr.receiver);
    // Decoded before the lock is taken, so readers do not wait for it.
    r.text = mScpParser->package2string(data, size);
    constexpr size_t kMaxText = 4096;
    if (r.text.size() > kMaxText)
        r.text.resize(kMaxText);
    std::lock_guard<std::mutex> lock(mMutex);
    // The running total doubles as the sequence number, starting at 1, so numbers stay unique
    // after old records are dropped.
    r.seq = ++mStats.scpMessages;
    mScp.push_back(std::move(r));
    trim(mScp, mScpKept);
    ++mVersions.scp;
    ++mVersions.stats;
}

void FrameCollector::setSourceState(bool open, unsigned long malformed)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Repeated reports of the same state leave the version alone, so readers do not take them for
    // news.
    if (mStats.open == open && mStats.malformed == malformed)
        return;
    mStats.open = open;
    mStats.malformed = malformed;
    ++mVersions.stats;
}

Versions FrameCollector::versions() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mVersions;
}

std::shared_ptr<const Frame> FrameCollector::frame() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrame;
}

Statistics FrameCollector::statistics() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The history and gaps live in deques outside mStats and are copied into the result here,
    // under the same lock, so they agree with the counters.
    Statistics s = mStats;
    s.history.assign(mHistory.begin(), mHistory.end());
    s.gaps.assign(mGaps.begin(), mGaps.end());
    return s;
}

std::vector<ScpRecord> FrameCollector::scpMessages() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return std::vector<ScpRecord>(mScp.begin(), mScp.end());
}

uint64_t FrameCollector::framesRead() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mStats.frames;
}

} // namespace SorvekMonitor
