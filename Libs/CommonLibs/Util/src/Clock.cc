/*
 * Measures intervals against a stored reference time and formats times as text. takeTime sets the
 * reference, and addDataPoint folds the time since then into the running total, minimum and
 * maximum. Because recording leaves the reference alone, call takeTime before each interval that
 * is to be measured separately. The text conversions are static and use none of this state.
 */
#include "Clock.hh"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace Util {

namespace {

// Milliseconds of the fractional part of `time`, two decimals, six characters.
std::string millisecondsText(double time)
{
    char buffer[10];
    // fmod leaves the fraction of a second, so 3.0125 gives "012.50".
    std::snprintf(buffer, sizeof(buffer), "%06.2f", std::fmod(time, 1.0) * 1000.0);
    return buffer;
}

// A whole number of at least two digits. Kept in floating point so that no
// value of a double leads to an out-of-range integer conversion; adding 0.0
// turns a negative zero into zero.
std::string twoDigits(double wholeNumber)
{
    // The largest double has 309 digits before the decimal point, so the buffer holds any value in
    // full.
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%02.0f", wholeNumber + 0.0);
    return buffer;
}

std::string twoDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%02d", value);
    return buffer;
}

} // namespace

Clock::Clock()
{
    // initSeries does not touch the average, so it gets its first value here.
    mAverageTime = 0.0;
    initSeries();
}

Clock::~Clock() = default;

double Clock::getTime()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1.0e-6;
}

void Clock::takeTime()
{
    mStartTime = getTime();
}

double Clock::getDeltaTime() const
{
    return getTime() - mStartTime;
}

void Clock::initSeries()
{
    mNoDataPoints = 0;
    mTotalTime = 0.0;
    mMinTime = 0.0;
    mMaxTime = 0.0;
    takeTime();
}

void Clock::addDataPoint()
{
    double dt = getDeltaTime();
    mTotalTime += dt;
    // The first interval sets both extremes; compared with the initial 0.0, a positive interval
    // could never become the minimum.
    if (mNoDataPoints == 0) {
        mMinTime = dt;
        mMaxTime = dt;
        mNoDataPoints = 1;
        return;
    }
    if (dt > mMaxTime)
        mMaxTime = dt;
    if (dt < mMinTime)
        mMinTime = dt;
    // The count stops at its maximum, because wrapping to 0 would make the next interval look like
    // the first.
    if (mNoDataPoints < std::numeric_limits<uint32_t>::max())
        ++mNoDataPoints;
}

const double& Clock::getMinTime() const
{
    return mMinTime;
}

const double& Clock::getMaxTime() const
{
    return mMaxTime;
}

const double& Clock::getAverageTime()
{
    // The result is returned by reference, so a later call changes the value seen through a
    // reference kept from an earlier one.
    mAverageTime = mNoDataPoints == 0 ? 0.0 : mTotalTime / mNoDataPoints;
    return mAverageTime;
}

const unsigned int& Clock::getNoDataPoints() const
{
    return mNoDataPoints;
}

std::string Clock::toTimeString(double time)
{
    // Each step removes the larger units first: 3725.5 gives 1 hour, 2 minutes and 5 seconds,
    // hence "01:02:05:500.00".
    double h = std::trunc(time / 3600.0);
    double m = std::trunc((time - 3600.0 * h) / 60.0);
    double s = std::trunc(time - 3600.0 * h - 60.0 * m);
    return twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s) + ":" + millisecondsText(time);
}

std::string Clock::toDateString(double time, bool showYMD)
{
    double seconds = std::trunc(time);
    // Only times that a time_t holds exactly are converted.
    if (!(seconds >= -9.0e18 && seconds <= 9.0e18))
        return std::string();
    // NaN does not get this far, as it fails both comparisons and the negated test catches it.
    time_t whole = static_cast<time_t>(seconds);
    const struct tm* local = std::localtime(&whole);
    if (!local)
        return std::string();

    std::string text;
    if (showYMD) {
        // tm_year counts from 1900, so 124 means 2024; the long constant keeps the sum from
        // overflowing int where long is wider.
        text += std::to_string(local->tm_year + 1900L);
        text += "-" + twoDigits(local->tm_mon + 1) + "-" + twoDigits(local->tm_mday) + " ";
    }
    text += twoDigits(local->tm_hour) + ":" + twoDigits(local->tm_min) + ":" + twoDigits(local->tm_sec) + ":";
    text += millisecondsText(time);
    return text;
}

} // namespace Util
