#pragma once
// A status line refreshed in place on a terminal (the recorder's progress, the
// replay's pause): written to the standard error stream only when it is a terminal, so
// that a log file or a pipe gets no carriage returns.

#include <string>

namespace SorvekTools {

class StatusLine
{
public:
    /// `enabled` is false off a terminal: then the line is never written.
    explicit StatusLine(bool enabled, double periodS = 0.25) : mEnabled(enabled), mPeriod(periodS) {}
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool enabled() const { return mEnabled; }
    /// Whether the line is due again at monotonic time `now` (a period after the last).
    bool due(double now) const { return mEnabled && (mShownAt < 0.0 || now - mShownAt >= mPeriod); }
    /// Replaces the line by `text`.
    void show(const std::string& text, double now);
    /// Erases the line, so that an ordinary line can follow.
    void clear();

private:
    bool mEnabled;
    double mPeriod;
    double mShownAt = -1.0;
    bool mShown = false;
};

} // namespace SorvekTools
