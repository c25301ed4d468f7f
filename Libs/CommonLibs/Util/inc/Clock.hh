#pragma once

#include <cstdint>
#include <string>

#include "SorvekExport.hh"

namespace Util {

/// Wall-clock stopwatch with a running series of measured intervals, and
/// conversions of times in seconds into text. All times are seconds.
class SORVEK_API Clock
{
public:
    Clock();
    virtual ~Clock();

    /// Current time of day in seconds since the Unix epoch.
    static double getTime();

    /// Sets the reference time to now.
    void takeTime();

    /// Seconds since the reference time; the reference is not moved.
    double getDeltaTime() const;

    /// Clears count, total, minimum and maximum, then takes the time.
    void initSeries();

    /// Records the interval since the reference time (which stays where it is).
    void addDataPoint();

    const double& getMinTime() const;
    const double& getMaxTime() const;

    /// Total divided by count (0 without data points); the result is kept.
    const double& getAverageTime();

    const unsigned int& getNoDataPoints() const;

    /// A duration as hh:mm:ss:mmm.mm; hours are not wrapped at 24.
    static std::string toTimeString(double time);

    /// A point in time in local time as [YYYY-MM-DD ]hh:mm:ss:mmm.mm; empty if
    /// the time cannot be converted to a calendar time.
    static std::string toDateString(double time, bool showYMD);

private:
    double mStartTime;
    double mTotalTime;
    double mAverageTime;
    double mMinTime;
    double mMaxTime;
    uint32_t mNoDataPoints;
};

} // namespace Util
