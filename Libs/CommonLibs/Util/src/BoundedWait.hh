#pragma once
// The one bounded wait of the library: poll a condition, first with a short busy
// phase (the CPU's pause instruction between polls), then with short sleeps (or the
// caller's own way of sleeping, such as a futex wait), until it holds or the time-out
// has passed. Elapsed time is measured on the monotonic
// clock, so that a step of the time of day (a time server correcting the clock) can
// neither stretch a wait without bound nor cut it short. The process's timer settings
// are left as they are: a sleep takes what the host's timer slack gives it.
//
// Internal, header-only (not installed).

#include <ctime>
#include <unistd.h>

namespace Util {

/// Seconds on the monotonic clock (CLOCK_MONOTONIC): an arbitrary origin, never
/// stepped. Only differences of two readings mean anything.
inline double monotonicTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/// A wait bounded in time, measured from its construction (or the last restart());
/// a wait made with `deferred` starts its clock at the first poll that finds the
/// condition false instead, so that a condition that holds at once costs no reading of
/// the clock. `timeout` seconds; a negative time-out never expires. `spinBound`
/// seconds of busy polling (a pause instruction between polls, the clock read once
/// every kPollsPerClockRead polls) come before the sleeps of `sleepUs` microseconds (or
/// the caller's own way of sleeping, see until()). The time source is the monotonic
/// clock unless a test gives its own.
class BoundedWait
{
public:
    typedef double (*TimeSource)(void* context);
    struct Deferred
    {
    };
    static constexpr Deferred deferred{};
    /// Polls in the busy phase between two readings of the clock.
    static constexpr unsigned kPollsPerClockRead = 16;

    explicit BoundedWait(double timeout, double spinBound = 0.0, unsigned sleepUs = 10,
                         TimeSource source = nullptr, void* context = nullptr)
        : mTimeout(timeout), mSpinBound(spinBound), mSleepUs(sleepUs), mSource(source), mContext(context),
          mStart(now()), mStarted(true)
    {
    }
    BoundedWait(Deferred, double timeout, double spinBound = 0.0, unsigned sleepUs = 10,
                TimeSource source = nullptr, void* context = nullptr)
        : mTimeout(timeout), mSpinBound(spinBound), mSleepUs(sleepUs), mSource(source), mContext(context),
          mStart(0.0), mStarted(false)
    {
    }

    /// The time source's present reading in seconds.
    double now() const { return mSource ? mSource(mContext) : monotonicTime(); }
    /// Measures from now again.
    void restart()
    {
        mStart = now();
        mStarted = true;
    }
    double elapsed() const
    {
        double t = now();
        if (!mStarted) {
            mStart = t;
            mStarted = true;
        }
        return t - mStart;
    }
    bool bounded() const { return mTimeout >= 0.0; }
    /// True once the time-out has passed; never for a negative time-out.
    bool expired() const { return bounded() && elapsed() >= mTimeout; }
    /// Seconds left before the time-out (0 once expired); a negative time-out gives -1.
    double remaining() const
    {
        if (!bounded())
            return -1.0;
        double left = mTimeout - elapsed();
        return left > 0.0 ? left : 0.0;
    }

    /// Lets a little time pass before the next poll: within the spin bound a pause
    /// instruction (true), after it one sleep of `sleepUs` (false).
    bool pause() const { return pauseAt(elapsed()); }

    /// Polls `ready` until it returns true (true) or the time-out passes (false).
    /// `ready` is polled at least once, also with a time-out of 0.
    template <class Ready> bool until(Ready&& ready) const
    {
        return until(ready, [this](double) { usleep(mSleepUs); });
    }

    /// The same, sleeping past the spin bound with `sleep(remaining)` instead of the
    /// plain sleep: `remaining` is the time left before the time-out in seconds (-1
    /// without one); `sleep` may return early, `ready` is polled after each sleep.
    template <class Ready, class Sleep> bool until(Ready&& ready, Sleep&& sleep) const
    {
        if (ready())
            return true;
        for (;;) {
            const double spent = elapsed();
            if (bounded() && spent >= mTimeout)
                return false;
            if (spent < mSpinBound) {
                for (unsigned i = 0; i < kPollsPerClockRead; ++i) {
                    cpuRelax();
                    if (ready())
                        return true;
                }
            } else {
                sleep(bounded() ? mTimeout - spent : -1.0);
                if (ready())
                    return true;
            }
        }
    }

    /// The CPU's spin-wait hint: lets a sibling hardware thread run and keeps the
    /// poll from flooding the memory system.
    static void cpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }

private:
    bool pauseAt(double spent) const
    {
        if (spent < mSpinBound) {
            cpuRelax();
            return true;
        }
        usleep(mSleepUs);
        return false;
    }

    double mTimeout;
    double mSpinBound;
    unsigned mSleepUs;
    TimeSource mSource;
    void* mContext;
    mutable double mStart;
    mutable bool mStarted;
};

} // namespace Util
