#include "StatusLine.hh"

#include <cstdio>

namespace SorvekTools {

void StatusLine::show(const std::string& text, double now)
{
    if (!mEnabled)
        return;
    // Back to the line's start, the text, the rest of the old line erased.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    mShown = true;
    mShownAt = now;
}

void StatusLine::clear()
{
    if (!mShown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    mShown = false;
}

} // namespace SorvekTools
