/*
 * Compares each step of the simulation time with the measured real duration of the frame, and
 * counts and reports frames whose ratio leaves a relative tolerance. update() does this per step,
 * timing it with takeFrameTime() and handing statistics to print(). parseConfig() changes the
 * switches and tolerance that update() reads; reset() clears counters and times but keeps those
 * settings.
 */
#include "Performance.hh"

#include <cmath>

#include "ErrorBase.hh"
#include "ScpParser.hh"

namespace Framework {

Performance::Performance(const std::string& name, Util::ErrorBase* myError)
    : BaseClass(name, myError), mRealTimeViolation(false), mCheckRealTimeViolation(false),
      mExplicitRealTimeCheck(false), mRealTimeTolerance(0.1), mNoUnderruns(0), mNoOverruns(0),
      mNoMeasurements(0), mVerbose(false), mBroadcast(false), mNominalFrameTime(0.0), mActualFrameTime(0.0),
      mLiveMode(false), mLastSimTime(0.0), mTotalRealTime(0.0)
{
    reset(0.0);
}

Performance::~Performance() = default;

// The stopwatch is not touched here; the zeroed mNoMeasurements makes update() drop the next
// interval, which may span the reset.
bool Performance::reset(const double& /*simTime*/)
{
    mRealTimeViolation = false;
    mNoUnderruns = 0;
    mNoOverruns = 0;
    mNoMeasurements = 0;
    mLastSimTime = 0.0;
    mNominalFrameTime = 0.0;
    mActualFrameTime = 0.0;
    mTotalRealTime = 0.0;
    return true;
}

double Performance::takeFrameTime()
{
    const double elapsed = mClock.getDeltaTime();
    mClock.takeTime();
    return elapsed;
}

void Performance::update(const double& simTime, bool runMode, bool debugOutput)
{
    const double dt = simTime - mLastSimTime;
    // Repeated calls at the same simulation time return before the stopwatch is read, so the next
    // new step is timed across them.
    if (std::fabs(dt) < 1e-10)
        return;

    mNominalFrameTime = dt;
    mLastSimTime = simTime;

    // Time running backwards starts the counters again and clears the violation flag, so a new
    // violation can be reported.
    if (dt < 0.0)
        reset(0.0);

    // Zeroing the count in each step outside run mode makes every measurement the first of a
    // series, so neither statistics nor the check are reached.
    if (!runMode) {
        mTotalRealTime = 0.0;
        mNoMeasurements = 0;
    }

    if (!mCheckRealTimeViolation && !debugOutput && !mLiveMode) {
        // Nothing is measured in this frame, so the stopwatch keeps running from the
        // last measured one: the next measurement only starts a new series.
        mTotalRealTime = 0.0;
        mNoMeasurements = 0;
        return;
    }

    mActualFrameTime = takeFrameTime();
    if (std::fabs(mActualFrameTime) < 1e-20)
        return;

    // The first interval of a series also covers time before it, so it is left out of the sum.
    if (++mNoMeasurements == 1)
        return;

    mTotalRealTime += mActualFrameTime;
    if (debugOutput || mLiveMode)
        print();

    // The check waits for one second of summed real time and three seconds of simulation time; a
    // set mRealTimeViolation blocks further reports.
    if (mTotalRealTime < 1.0 || mRealTimeViolation || !mCheckRealTimeViolation || mLastSimTime < 3.0)
        return;

    // A nominal step of 0.020 s that took 0.025 s gives 0.8: the deviation of 0.2 passes a
    // tolerance of 0.1 and counts as an overrun. Had it taken 0.016 s, the ratio of 1.25 would be
    // an underrun.
    const double ratio = mNominalFrameTime / mActualFrameTime;
    // The negated comparison also returns for a NaN ratio.
    if (!(std::fabs(1.0 - ratio) > mRealTimeTolerance))
        return;

    if (ratio > 1.0)
        ++mNoUnderruns;
    else
        ++mNoOverruns;

    mError->print(Util::ErrorBase::NOTICE,
                  "Performance::update: real-time violation at simTime = %.3lfs, dt = %.3lfms, frame time = "
                  "%.3lfms",
                  mLastSimTime, mActualFrameTime * 1000.0, mNominalFrameTime * 1000.0);

    if (mVerbose)
        print();
    // With mExplicitRealTimeCheck set the flag stays clear, so every violating frame is counted
    // and reported, not just the first.
    if (!mExplicitRealTimeCheck)
        mRealTimeViolation = true;
}

void Performance::print()
{
    if (!mCheckRealTimeViolation) {
        mError->print(Util::ErrorBase::NOTICE, "Performance::print: performance monitoring is not active.");
        return;
    }
    mError->print(Util::ErrorBase::NOTICE, "Performance::print: mRealTimeTolerance = %.5fl",
                  mRealTimeTolerance);
    mError->print(Util::ErrorBase::NOTICE,
                  "Performance::print: mNoMeasurements / mNoUnderruns  /  mNoOverruns = %d / %d / %d",
                  static_cast<int>(mNoMeasurements), static_cast<int>(mNoUnderruns),
                  static_cast<int>(mNoOverruns));
    mError->print(
        Util::ErrorBase::NOTICE,
        "Performance::print: simTime = %.3lfs, measured real-time = %.3lfs, delta = %.0lfms, last dt = "
        "%.3lfms",
        mLastSimTime, mTotalRealTime, (mLastSimTime - mTotalRealTime) * 1000.0, mNominalFrameTime * 1000.0);
}

void Performance::parseConfig(Framework::ScpParser* parser, const std::string& tgtEntity)
{
    if (!parser)
        return;

    // An element without an entity attribute applies to any target.
    if (parser->hasAttribute("entity") && parser->getString("entity") != tgtEntity)
        return;

    if (parser->hasAttribute("active")) {
        mExplicitRealTimeCheck = true;
        mCheckRealTimeViolation = parser->getBool("active");
        mRealTimeViolation = false;
        mError->print(Util::ErrorBase::NOTICE,
                      "Performance::parseConfig: %s: %sactivating realtime monitoring.", mName.c_str(),
                      mCheckRealTimeViolation ? "" : "de");
    }

    if (parser->hasAttribute("tolerance")) {
        const double tolerance = parser->getDouble("tolerance");
        if (std::isfinite(tolerance) && tolerance >= 0.0) {
            mRealTimeTolerance = tolerance;
        } else {
            // A negative tolerance would count every frame, a NaN none: keep the old one.
            mError->print(Util::ErrorBase::WARN,
                          "Performance::parseConfig: %s: refusing tolerance <%s>, keeping %.5f",
                          mName.c_str(), parser->getString("tolerance").c_str(), mRealTimeTolerance);
        }
    }

    if (parser->hasAttribute("verbose"))
        mVerbose = parser->getBool("verbose");
    if (parser->hasAttribute("live"))
        mLiveMode = parser->getBool("live");
    if (parser->hasAttribute("broadcast"))
        mBroadcast = parser->getBool("broadcast");
}

} // namespace Framework
