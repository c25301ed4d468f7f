/*
 * Gathers bytes, frames and arrival intervals through note and turns them into one line per period
 * through due. Both take times from the same clock, and the first call to either starts the
 * period.
 */
#include "RateMeter.hh"

#include "ByteFields.hh"
#include "qzRDBIcd.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace SorvekTools {

void RateMeter::note(bool rdb, uint32_t frameNo, size_t bytes, double now)
{
    if (mPeriodStart < 0.0)
        mPeriodStart = now;
    mBytes += bytes;
    // Bytes count for every message, but a frame counts once, at its first message.
    if (!rdb || (mHaveFrame && frameNo == mLastFrame))
        return;
    mHaveFrame = true;
    mLastFrame = frameNo;
    ++mFrames;
    if (mLastArrival >= 0.0) {
        const double interval = now - mLastArrival;
        // The first interval of a period replaces the old extremes, so due need not reset them.
        mMin = mIntervals == 0 ? interval : std::min(mMin, interval);
        mMax = mIntervals == 0 ? interval : std::max(mMax, interval);
        mSum += interval;
        ++mIntervals;
    }
    mLastArrival = now;
}

void RateMeter::note(const Received& rec, double now)
{
    const bool rdb = rec.msg.protocol == Protocol::rdb;
    note(rdb, rdb ? readU32(rec.msg.data + offsetof(RDB_MSG_HDR_t, frameNo)) : 0, rec.msg.size, now);
}

std::string RateMeter::due(double now, unsigned long long missingTotal)
{
    if (mPeriodStart < 0.0)
        mPeriodStart = now;
    const double span = now - mPeriodStart;
    if (span < mPeriod)
        return "";
    char intervals[96] = "interval -";
    if (mIntervals > 0)
        std::snprintf(intervals, sizeof(intervals), "interval min %.1f / mean %.1f / max %.1f ms", mMin * 1e3,
                      mSum / mIntervals * 1e3, mMax * 1e3);
    char line[256];
    // 50 frames over a span of 2 s print as 25.0 frames/s.
    std::snprintf(line, sizeof(line), "%.1f frames/s, %.3f MB/s, %s, %llu frames missing", mFrames / span,
                  mBytes / span / 1e6, intervals, missingTotal - mMissingBefore);
    mMissingBefore = missingTotal;
    mPeriodStart = now;
    // mLastArrival is kept, so the next period's first interval reaches back across the boundary.
    mFrames = mBytes = mIntervals = 0;
    mSum = 0.0;
    return line;
}

} // namespace SorvekTools
