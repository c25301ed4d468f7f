#pragma once
// The rate of a source while a tool runs: once a period, frames and bytes a second,
// the intervals between frames and the frames missing in that period.

#include "Source.hh"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SorvekTools {

class RateMeter
{
public:
    explicit RateMeter(double periodS = 1.0) : mPeriod(periodS) {}
    /// Notes a message of `bytes` received at monotonic time `now`; `rdb` with its frame
    /// number (a frame is counted when the number changes).
    void note(bool rdb, uint32_t frameNo, size_t bytes, double now);
    /// The same for a message a source handed on.
    void note(const Received& rec, double now);
    /// Once the period since the last line is over: "F frames/s, B MB/s, interval min
    /// A / mean M / max X ms, N frames missing" (intervals between the arrivals of
    /// frames; "interval -" without two frames; N the frames missing in the period, of
    /// the `missingTotal` so far). Empty before.
    std::string due(double now, unsigned long long missingTotal);

private:
    double mPeriod;
    double mPeriodStart = -1.0;
    unsigned long long mFrames = 0, mBytes = 0, mMissingBefore = 0;
    bool mHaveFrame = false;
    uint32_t mLastFrame = 0;
    double mLastArrival = -1.0;
    double mMin = 0.0, mMax = 0.0, mSum = 0.0;
    unsigned long long mIntervals = 0;
};

} // namespace SorvekTools
