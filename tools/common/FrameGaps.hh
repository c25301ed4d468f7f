#pragma once
// Frames missing from a run of RDB frame numbers: what a source lost (a datagram the
// socket dropped, a shared-memory buffer overwritten before it was read) or what the
// sender skipped.

#include <cstdint>
#include <string>

namespace SorvekTools {

class FrameGaps
{
public:
    /// Notes the frame number of the next RDB message. Several messages of one frame
    /// are one frame; a number below the last starts a new run (a restarted
    /// simulation) and is not a gap. Returns the frames missing before this one.
    unsigned long long note(uint32_t frameNo);
    /// The frame number noted last (0 before the first).
    uint32_t last() const { return mLast; }
    /// Frame numbers skipped between consecutive frames.
    unsigned long long missing() const { return mMissing; }
    /// Places where frames were skipped.
    unsigned long long gaps() const { return mGaps; }
    /// Adds the frames missing and the gaps of another run (a recording of several
    /// sources counts each on its own and stores the sum).
    void merge(const FrameGaps& other);
    /// "N frames missing in M gaps".
    std::string text() const;

private:
    bool mHaveFrame = false;
    uint32_t mLast = 0;
    unsigned long long mMissing = 0;
    unsigned long long mGaps = 0;
};

} // namespace SorvekTools
