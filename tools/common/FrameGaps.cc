/*
 * Counts skipped frame numbers by comparing each one with the number before it.
 */
#include "FrameGaps.hh"

namespace SorvekTools {

unsigned long long FrameGaps::note(uint32_t frameNo)
{
    unsigned long long skipped = 0;
    // 1ull widens the sum, so 0xffffffff does not wrap; 13 after 10 skips 2.
    if (mHaveFrame && frameNo > mLast + 1ull) {
        skipped = frameNo - mLast - 1ull;
        mMissing += skipped;
        ++mGaps;
    }
    mHaveFrame = true;
    mLast = frameNo;
    return skipped;
}

void FrameGaps::merge(const FrameGaps& other)
{
    mMissing += other.mMissing;
    mGaps += other.mGaps;
}

std::string FrameGaps::text() const
{
    return std::to_string(mMissing) + " frames missing in " + std::to_string(mGaps) + " gaps";
}

} // namespace SorvekTools
