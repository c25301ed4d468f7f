/*
 * Checks how a bounded wait measures its time-out, when it spins and when it sleeps, and how often
 * it consults its clock. Most tests hand the wait a hand-driven clock through a function pointer
 * and a context pointer, so elapsed time is exact and long waits cost almost no real time. The
 * wait keeps that pointer, so a clock has to outlive its wait, and changing the clock after
 * construction is what makes time pass. One test uses the default clock and compares it with the
 * system's own.
 */
#include "BoundedWait.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sys/time.h>
#include <vector>

using Util::BoundedWait;

namespace {

/// A clock that a test moves by hand; each reading may also move it on by `step`.
struct FakeClock
{
    double now = 1000.0;
    double step = 0.0;
    unsigned readings = 0;
    // Static, with the clock passed as an untyped pointer, because the wait takes a plain
    // function. It returns the time before the step is added, so the first reading of a fresh
    // clock gives 1000.0 whatever the step.
    static double read(void* self)
    {
        FakeClock* c = static_cast<FakeClock*>(self);
        ++c->readings;
        double t = c->now;
        c->now += c->step;
        return t;
    }
};

} // namespace

TEST(BoundedWaitTest, ExpiresWhenTheTimeOutHasPassedOnItsClockAndNotBefore)
{
    FakeClock clock;
    BoundedWait wait(0.5, 0.0, 10, &FakeClock::read, &clock);
    clock.now += 0.499;
    EXPECT_FALSE(wait.expired());
    EXPECT_NEAR(wait.remaining(), 0.001, 1e-9);
    clock.now += 0.001;
    EXPECT_TRUE(wait.expired());
    // Exact comparison: once expired, the time left is clamped to zero and does not go negative.
    EXPECT_EQ(wait.remaining(), 0.0);
    wait.restart();
    EXPECT_FALSE(wait.expired()) << "a restart measures from now";
    clock.now += 0.5;
    EXPECT_TRUE(wait.expired());
}

TEST(BoundedWaitTest, ANegativeTimeOutNeverExpires)
{
    FakeClock clock;
    BoundedWait wait(-1.0, 0.0, 10, &FakeClock::read, &clock);
    clock.now += 1e9;
    EXPECT_FALSE(wait.expired());
    EXPECT_EQ(wait.remaining(), -1.0);
    unsigned polls = 0;
    // The clock stands still here, already 1e9 seconds on, so only the condition can end the wait,
    // at its 50th poll.
    EXPECT_TRUE(wait.until([&] { return ++polls == 50; }));
    EXPECT_EQ(polls, 50u);
}

TEST(BoundedWaitTest, UntilPollsAtLeastOnceAndStopsAtTheTimeOut)
{
    for (double timeout : {0.0, 0.25}) {
        SCOPED_TRACE(timeout);
        FakeClock clock;
        // Sleeping does not move this clock. Without a step per reading, a condition that never
        // holds would keep the loop running for ever.
        clock.step = 0.01;
        // The spin bound of 1.0 exceeds both time-outs, so the wait gives up while still in its
        // busy phase. The 0.1 tolerance below equals ten readings.
        BoundedWait wait(timeout, 1.0, 10, &FakeClock::read, &clock);
        unsigned polls = 0;
        EXPECT_FALSE(wait.until([&] {
            ++polls;
            return false;
        }));
        EXPECT_GE(polls, 1u);
        EXPECT_GE(clock.now - 1000.0, timeout) << "gave up before the time-out";
        EXPECT_LT(clock.now - 1000.0, timeout + 0.1) << "went on long after the time-out";
    }
    FakeClock clock;
    BoundedWait wait(0.0, 0.0, 10, &FakeClock::read, &clock);
    EXPECT_TRUE(wait.until([] { return true; })) << "a condition that holds at once is taken";
}

TEST(BoundedWaitTest, SpinsWithinTheSpinBoundThenSleeps)
{
    FakeClock clock;
    BoundedWait wait(10.0, 0.0001, 10, &FakeClock::read, &clock);
    EXPECT_TRUE(wait.pause());
    // 90 microseconds is inside the 100 microsecond spin bound; the next 20 make it 110, which is
    // past it.
    clock.now += 0.00009;
    EXPECT_TRUE(wait.pause());
    clock.now += 0.00002;
    EXPECT_FALSE(wait.pause()) << "past the spin bound it sleeps";
    BoundedWait noSpin(10.0, 0.0, 10, &FakeClock::read, &clock);
    EXPECT_FALSE(noSpin.pause());
}

TEST(BoundedWaitTest, TheDefaultClockIsTheMonotonicClockNotTheTimeOfDay)
{
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    double t = Util::monotonicTime();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The two direct readings bracket the tested one; the microsecond of slack absorbs rounding in
    // the conversion to double.
    EXPECT_GE(t, before.tv_sec + before.tv_nsec * 1e-9 - 1e-6);
    EXPECT_LE(t, after.tv_sec + after.tv_nsec * 1e-9 + 1e-6);
    timeval tv;
    gettimeofday(&tv, nullptr);
    EXPECT_GT(std::abs(tv.tv_sec - t), 1.0) << "the monotonic clock has its own origin";
    BoundedWait wait(5.0);
    double now = wait.now();
    EXPECT_GE(now, t);
    EXPECT_LT(now - t, 5.0);
}

TEST(BoundedWaitTest, TheBusyPhaseReadsTheClockOnceEverySoManyPolls)
{
    FakeClock clock;
    BoundedWait wait(10.0, 1.0, 10, &FakeClock::read, &clock);
    const unsigned before = clock.readings;
    const unsigned kPolls = 20 * BoundedWait::kPollsPerClockRead;
    unsigned polls = 0;
    EXPECT_TRUE(wait.until([&] { return ++polls == kPolls; }));
    EXPECT_EQ(polls, kPolls);
    // With the clock still, the wait never leaves the spin bound, so 20 batches of polls may cost
    // at most 21 readings.
    EXPECT_LE(clock.readings - before, kPolls / BoundedWait::kPollsPerClockRead + 1);
}

TEST(BoundedWaitTest, ADeferredWaitReadsNoClockForAConditionThatHoldsAtOnceAndCountsFromItsFirstMiss)
{
    FakeClock clock;
    BoundedWait at(BoundedWait::deferred, 0.5, 0.0, 10, &FakeClock::read, &clock);
    EXPECT_TRUE(at.until([] { return true; }));
    EXPECT_EQ(clock.readings, 0u);

    BoundedWait later(BoundedWait::deferred, 0.5, 0.0, 10, &FakeClock::read, &clock);
    clock.now += 100.0; // long after its construction: the time-out counts from the first miss
    bool first = true;
    unsigned sleeps = 0;
    // The polls made after 0, 1 and 2 sleeps miss and the fourth holds. Had the time-out run from
    // construction, the 100 seconds would have used up its 0.5 before the first sleep.
    EXPECT_TRUE(later.until(
        [&] {
            bool was = first;
            first = false;
            return !was && sleeps == 3;
        },
        [&](double remaining) {
            ++sleeps;
            EXPECT_GT(remaining, 0.0);
            EXPECT_LE(remaining, 0.5);
        }));
    EXPECT_EQ(sleeps, 3u) << "past the spin bound the caller's sleep is used";
}

TEST(BoundedWaitTest, TheCallersSleepIsGivenTheTimeLeftAndTheWaitStillEndsAtTheTimeOut)
{
    FakeClock clock;
    clock.step = 0.1;
    BoundedWait wait(BoundedWait::deferred, 0.5, 0.0, 10, &FakeClock::read, &clock);
    std::vector<double> left;
    EXPECT_FALSE(wait.until([] { return false; }, [&](double remaining) { left.push_back(remaining); }));
    ASSERT_FALSE(left.empty());
    for (size_t i = 1; i < left.size(); ++i)
        EXPECT_LT(left[i], left[i - 1]);
    // Readings alone advance the time, 0.1 each, so five use up the 0.5 time-out; the limit of six
    // leaves one sleep to spare.
    EXPECT_LE(left.size(), 6u);
}
