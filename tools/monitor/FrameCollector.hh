#pragma once
// The monitor's reading side: every RDB and SCP message of the source goes through
// add(); complete frames become immutable snapshots that the server side takes at its
// own pace (latest wins), together with the frame timing history, the gaps in the frame
// numbers and the last SCP messages. One thread adds, any thread takes.

#include "ToolSupport.hh"
#include "qzRDBIcd.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Framework {
class ScpParser;
}

namespace SorvekMonitor {

/// How many RDB entries and elements of one package id a frame carried.
struct PackageCount
{
    unsigned int pkgId = 0;
    unsigned int entries = 0;
    unsigned long elements = 0;
};

/// The object states and package kinds of one frame.
struct Frame
{
    uint32_t frameNo = 0;
    double simTime = 0.0;
    double recvTime = 0.0; ///< wall-clock seconds of the message that ended the frame
    /// Object states as received; only `base` is valid where `extended` is false.
    std::vector<RDB_OBJECT_STATE_t> objects;
    std::vector<bool> extended;
    unsigned long objectsDropped = 0; ///< states beyond the per-frame limit
    std::vector<PackageCount> packages;
};

/// One point of the timing history.
struct FrameSample
{
    uint32_t frameNo = 0;
    double recvTime = 0.0; ///< wall clock, seconds
    double interval = 0.0; ///< receive time since the previous frame, seconds (0 for the first)
    double simStep = 0.0;  ///< simulation time since the previous frame, seconds
    uint64_t bytes = 0;    ///< bytes of the frame's messages
};

/// Frames missing by frame number: `missing` frames between `after` and the next one read.
struct FrameGap
{
    uint32_t after = 0;
    uint32_t missing = 0;
    double recvTime = 0.0;
};

struct ScpRecord
{
    uint64_t seq = 0; ///< counts every SCP message read, from 1
    double recvTime = 0.0;
    std::string sender, receiver, text;
};

/// Totals and the recent history of the source.
struct Statistics
{
    std::string source;
    bool open = false;        ///< the source is open (connected, listening, attached)
    double lastFrameTime = 0; ///< wall clock of the last frame; 0 before the first
    uint64_t frames = 0, messages = 0, bytes = 0, scpMessages = 0, gapsTotal = 0, missingTotal = 0;
    unsigned long malformed = 0;
    std::vector<FrameSample> history;
    std::vector<FrameGap> gaps;
};

/// Versions of what add() published: a taker compares them with what it sent last.
struct Versions
{
    uint64_t frame = 0, stats = 0, scp = 0;
};

class FrameCollector
{
public:
    /// `maxObjects`: object states kept per frame (the rest are counted as dropped);
    /// `historySize` samples of timing history; `scpKept` SCP messages kept.
    explicit FrameCollector(std::string sourceText, size_t maxObjects = 5000, size_t historySize = 1200,
                            size_t scpKept = 100, size_t gapsKept = 50);
    ~FrameCollector();
    FrameCollector(const FrameCollector&) = delete;
    FrameCollector& operator=(const FrameCollector&) = delete;

    /// One message from the source (the reading thread).
    void add(const SorvekTools::Received& rec);
    /// The source opened or ended; `malformed` is its count of malformed inputs.
    void setSourceState(bool open, unsigned long malformed);

    Versions versions() const;
    std::shared_ptr<const Frame> frame() const;
    Statistics statistics() const;
    /// SCP messages read, oldest first.
    std::vector<ScpRecord> scpMessages() const;

    uint64_t framesRead() const;

private:
    void addRdb(const uint8_t* data, size_t size, double recvTime);
    void addScp(const uint8_t* data, size_t size, double recvTime);
    void finishFrame(double recvTime);

    const size_t mMaxObjects, mHistorySize, mScpKept, mGapsKept;
    std::vector<uint32_t> mAligned; ///< 4-byte aligned copy of the message being parsed
    std::unique_ptr<Framework::ScpParser> mScpParser;

    // Frame being assembled (reading thread only).
    std::unique_ptr<Frame> mBuilding;
    uint64_t mBuildingBytes = 0;
    bool mInFrame = false; ///< a start of frame was seen and its end not yet

    mutable std::mutex mMutex; // guards everything below
    std::shared_ptr<const Frame> mFrame;
    Statistics mStats;
    std::deque<FrameSample> mHistory;
    std::deque<FrameGap> mGaps;
    std::deque<ScpRecord> mScp;
    bool mHaveLast = false;
    uint32_t mLastFrameNo = 0;
    double mLastRecv = 0.0, mLastSim = 0.0;
    Versions mVersions;
};

} // namespace SorvekMonitor
