#include "FrameGaps.hh"

namespace SorvekTools {

void FrameGaps::note(uint32_t frameNo)
{
    if (mHaveFrame && frameNo > mLast + 1ull) {
        mMissing += frameNo - mLast - 1ull;
        ++mGaps;
    }
    mHaveFrame = true;
    mLast = frameNo;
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
