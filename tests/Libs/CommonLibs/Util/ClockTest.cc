/*
 * Checks the time series, the reference time and the text forms of Clock against the real clock.
 * The series tests sleep for a few milliseconds and compare intervals by order and lower bounds,
 * because a sleep may last longer than asked but not shorter. The text tests use fixed numbers and
 * exact strings, and the date tests pin the time zone first, since the calendar text depends on
 * it.
 */
#include "Clock.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/EnvGuard.hh"

using SorvekTest::EnvGuard;
using Util::Clock;

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/// Fixes the time zone for one test and re-reads it on both ends: the previous
/// value is restored before the second tzset().
class FixedZone
{
public:
    // The guard sets TZ in the initialiser list, before tzset() reads it in the body.
    explicit FixedZone(const char* zone) : mGuard(std::in_place, "TZ", zone) { tzset(); }
    ~FixedZone()
    {
        // Members are destroyed only after the destructor body has run, so the guard is held in an
        // optional and released here by hand. Otherwise tzset() would read the test's zone once
        // more and leave it in force for later tests.
        mGuard.reset();
        tzset();
    }

private:
    std::optional<EnvGuard> mGuard;
};

/// The system's real time in seconds, read from the same clock as gettimeofday.
double realTime()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

} // namespace

TEST(ClockTest, TheTimeOfDayIsSecondsSinceTheEpoch)
{
    // The time source counts whole microseconds; the slack also covers rounding.
    double before = realTime() - 2.0e-6;
    double now = Clock::getTime();
    double after = realTime() + 2.0e-6;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(ClockTest, AnEmptySeriesAveragesToZero)
{
    // An empty series must report plain zeros, without a division by the zero count or a leftover
    // start value for the minimum.
    Clock clock;
    EXPECT_EQ(clock.getNoDataPoints(), 0u);
    EXPECT_EQ(clock.getAverageTime(), 0.0);
    EXPECT_EQ(clock.getMinTime(), 0.0);
    EXPECT_EQ(clock.getMaxTime(), 0.0);
}

TEST(ClockTest, OneDataPointIsMinimumMaximumAndAverage)
{
    Clock clock;
    // The sleep guarantees an interval above zero, which the check of the minimum needs.
    sleepMs(2);
    clock.addDataPoint();
    EXPECT_EQ(clock.getNoDataPoints(), 1u);
    EXPECT_GT(clock.getMinTime(), 0.0);
    EXPECT_EQ(clock.getMinTime(), clock.getMaxTime());
    EXPECT_EQ(clock.getAverageTime(), clock.getMinTime());
}

TEST(ClockTest, DataPointsMeasureFromTheReferenceThatOnlyTakeTimeMoves)
{
    Clock clock;
    sleepMs(5);
    clock.addDataPoint();
    sleepMs(5);
    clock.addDataPoint(); // the reference stayed, so this interval is longer
    EXPECT_EQ(clock.getNoDataPoints(), 2u);
    EXPECT_GT(clock.getMaxTime(), clock.getMinTime());
    // The intervals are about 5 and 10 ms, so they differ by the second sleep. The bound of 4 ms
    // leaves room for the resolution of the clock.
    EXPECT_GE(clock.getMaxTime() - clock.getMinTime(), 0.004);

    double firstInterval = clock.getMinTime();
    // From here the next interval starts near zero, while the earlier two stay in the series at
    // about 5 and 10 ms. The average therefore lies strictly between minimum and maximum.
    clock.takeTime();
    clock.addDataPoint(); // right after the reference: the new minimum
    // The reference stays, so a later delta bounds the interval just recorded.
    double bound = clock.getDeltaTime();
    EXPECT_EQ(clock.getNoDataPoints(), 3u);
    EXPECT_LE(clock.getMinTime(), bound);
    EXPECT_LE(clock.getMinTime(), firstInterval);
    double average = clock.getAverageTime();
    EXPECT_GT(average, clock.getMinTime());
    EXPECT_LT(average, clock.getMaxTime());
}

TEST(ClockTest, DeltaTimeGrowsWithoutMovingTheReference)
{
    Clock clock;
    clock.takeTime();
    sleepMs(3);
    // 2 ms is asked for after a sleep of 3 ms, again to leave some slack.
    double first = clock.getDeltaTime();
    sleepMs(3);
    double second = clock.getDeltaTime();
    EXPECT_GE(first, 0.002);
    EXPECT_GT(second, first);
}

TEST(ClockTest, InitSeriesClearsTheSeriesButKeepsTheStoredAverageUntilRecomputed)
{
    Clock clock;
    sleepMs(2);
    clock.addDataPoint();
    // Held as a reference, so that the stored average can be looked at after initSeries() without
    // calling the getter, which would recompute it.
    const double& average = clock.getAverageTime();
    double stored = average;
    ASSERT_GT(stored, 0.0);

    double beforeInit = Clock::getTime();
    clock.initSeries();
    // The reference was taken again, no earlier than beforeInit.
    double delta = clock.getDeltaTime();
    EXPECT_LE(delta, Clock::getTime() - beforeInit);
    EXPECT_EQ(clock.getNoDataPoints(), 0u);
    EXPECT_EQ(clock.getMinTime(), 0.0);
    EXPECT_EQ(clock.getMaxTime(), 0.0);
    // This must come before the next call of getAverageTime(), which replaces the stored value by
    // the zero of the empty series.
    EXPECT_EQ(average, stored);
    EXPECT_EQ(clock.getAverageTime(), 0.0);
}

TEST(ClockTest, DurationsReadAsHoursMinutesSecondsAndMilliseconds)
{
    // 3723.5 is 1 hour, 2 minutes, 3 seconds and 500 ms. Hours do not wrap at a day, so 90061.25
    // gives 25 hours, and the field widens for 100. A negative half second shows its sign in the
    // milliseconds only.
    const struct
    {
        double time;
        const char* text;
    } cases[] = {
        {0.0, "00:00:00:000.00"},   {3723.5, "01:02:03:500.00"},    {90061.25, "25:01:01:250.00"},
        {59.0, "00:00:59:000.00"},  {60.0, "00:01:00:000.00"},      {3599.75, "00:59:59:750.00"},
        {0.125, "00:00:00:125.00"}, {360000.0, "100:00:00:000.00"}, {1.0e-5, "00:00:00:000.01"},
        {-0.5, "00:00:00:-500.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(Clock::toTimeString(c.time), c.text);
    }
}

TEST(ClockTest, DurationsBeyondAnyIntegerAreStillWrittenSafely)
{
    // The fields stay floating-point numbers throughout: infinite and undefined
    // parts are written as the C library writes such numbers, the hours of a huge
    // time with all their digits.
    const std::string hoursOf1e300 =
        "277777777777777806884082901076800291721903689358500200564019605583302474768996562461780584271087255"
        "969730000093994605166542751801203372050191334645409666186769381893835454685116777456465499800932482"
        "791381111281052618846045072320876637206449709892873292296780681268770480646224470678700576655540224";
    // 3.6e13 seconds divided by 3600 are 1e10 hours. The remainders of an infinite time are
    // undefined, hence the nan fields. The last field is six characters wide, and text such as nan
    // is padded with blanks instead of zeros.
    const struct
    {
        const char* what;
        double time;
        std::string text;
    } cases[] = {
        {"hours beyond 32 bits", 3.6e13, "10000000000:00:00:000.00"},
        {"hours beyond 64 bits", 1.0e300, hoursOf1e300 + ":00:00:000.00"},
        {"infinite", std::numeric_limits<double>::infinity(), "inf:-nan:-nan:  -nan"},
        {"minus infinite", -std::numeric_limits<double>::infinity(), "-inf:-nan:-nan:  -nan"},
        {"not a number", std::nan(""), "nan:nan:nan:   nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Clock::toTimeString(c.time), c.text);
    }
}

TEST(ClockTest, DatesAreLocalCalendarTimeWithMilliseconds)
{
    // 2024-03-07 14:05:09 UTC
    const double instant = 1709820309.25;
    // The sign in a POSIX TZ value counts westwards: XST-1 is one hour ahead of UTC and turns
    // 14:05 into 15:05, XST+5:30 is behind and gives 08:35. XST-10 carries the same instant over
    // midnight into the next day.
    const struct
    {
        const char* zone;
        bool showYMD;
        double time;
        const char* text;
    } cases[] = {
        {"UTC0", true, instant, "2024-03-07 14:05:09:250.00"},
        {"UTC0", false, instant, "14:05:09:250.00"},
        {"UTC0", true, 0.0, "1970-01-01 00:00:00:000.00"},
        {"UTC0", true, 1709856000.5, "2024-03-08 00:00:00:500.00"},
        {"XST-1", true, instant, "2024-03-07 15:05:09:250.00"},
        {"XST-10", true, instant, "2024-03-08 00:05:09:250.00"},
        {"XST+5:30", false, instant, "08:35:09:250.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        // Built anew for each case, so the former zone is back before the next one is set.
        FixedZone zone(c.zone);
        EXPECT_EQ(Clock::toDateString(c.time, c.showYMD), c.text);
    }
}

TEST(ClockTest, TimesWithoutACalendarDateGiveAnEmptyText)
{
    // Neither NaN nor infinity has a date, and 1e30 is finite but beyond the range of a 64-bit
    // count of seconds. All three must give an empty string instead of an arbitrary date.
    FixedZone zone("UTC0");
    EXPECT_EQ(Clock::toDateString(std::nan(""), true), "");
    EXPECT_EQ(Clock::toDateString(std::numeric_limits<double>::infinity(), false), "");
    EXPECT_EQ(Clock::toDateString(1.0e30, true), "");
}
