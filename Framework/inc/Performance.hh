#pragma once

#include <cstdint>
#include <string>

#include "BaseClass.hh"
#include "Clock.hh"
#include "SorvekExport.hh"

namespace Framework {

class ScpParser;

/// Real-time monitor of a module: once per frame the host hands it the simulation
/// time, and it compares the simulated step with the wall-clock time that passed since
/// the previous frame. Frames faster (underruns) or slower (overruns) than real time by
/// more than the relative tolerance are counted and reported. It is configured by the
/// attributes of an SCP element (parseConfig).
///
/// Before the first configuration that names "active" the monitor is inactive and
/// checking is not explicit: it measures only when a frame asks for debug output or
/// live mode is on, and counts nothing. A configuration with "active" makes checking
/// explicit: every violation is counted. A derived monitor that switches monitoring on
/// by itself, without explicit checking, has checking latched off by the first
/// violation until reset().
///
/// A frame that takes no measurement (monitoring inactive, no debug output, no live
/// mode) or does not run ends the current series: the next measured frame only starts
/// the stopwatch again, so that switching monitoring back on never compares a step with
/// the time that passed while it was off.
class SORVEK_API Performance : public BaseClass
{
public:
    /// Verbose, broadcast and live mode off, tolerance 0.1, inactive and not
    /// explicit, then reset(0.0).
    Performance(const std::string& name, Util::ErrorBase* myError);
    ~Performance() override;

    /// Clears the violation latch, the three counters, the last simulation time, both
    /// frame times and the total real time (the argument is not used). Returns true.
    virtual bool reset(const double& simTime);

    /// One frame at `simTime`. A frame with the simulation time of the previous one is
    /// not new and ignored; a simulation time that went back resets the monitor. A
    /// frame with `runMode` false starts a new series. With `debugOutput` (or live
    /// mode) the statistics are printed after each measurement.
    void update(const double& simTime, bool runMode, bool debugOutput);

    /// The statistics report at NOTICE (one line when monitoring is inactive).
    void print();

    /// Applies the attributes of the parser's current SCP element: "entity" (the
    /// element applies only when it is absent or equals `tgtEntity`), "active",
    /// "tolerance", "verbose", "live", "broadcast". Absent attributes change nothing.
    /// A negative or non-finite tolerance is refused with a WARN; the old one stays.
    void parseConfig(Framework::ScpParser* parser, const std::string& tgtEntity);

    bool isActive() const { return mCheckRealTimeViolation; }
    bool isExplicit() const { return mExplicitRealTimeCheck; }
    /// True while a violation has latched checking off.
    bool violationLatched() const { return mRealTimeViolation; }
    double getTolerance() const { return mRealTimeTolerance; }
    uint32_t getNoUnderruns() const { return mNoUnderruns; }
    uint32_t getNoOverruns() const { return mNoOverruns; }
    uint32_t getNoMeasurements() const { return mNoMeasurements; }
    bool isVerbose() const { return mVerbose; }
    bool liveMode() const { return mLiveMode; }
    /// Stored from the configuration only; the monitor itself does not use it.
    bool broadcast() const { return mBroadcast; }
    /// The last simulated step and the last measured frame time, in seconds.
    double getNominalFrameTime() const { return mNominalFrameTime; }
    double getActualFrameTime() const { return mActualFrameTime; }
    double getTotalRealTime() const { return mTotalRealTime; }

protected:
    /// Wall-clock seconds since the stopwatch was last started, restarting it. The
    /// base reads mClock; a derived monitor may supply frame times from elsewhere.
    virtual double takeFrameTime();

    // A derived monitor may switch monitoring on by itself (mCheckRealTimeViolation
    // without mExplicitRealTimeCheck): then the first violation latches checking off.
    bool mRealTimeViolation;
    bool mCheckRealTimeViolation;
    bool mExplicitRealTimeCheck;
    double mRealTimeTolerance;
    uint32_t mNoUnderruns;
    uint32_t mNoOverruns;
    uint32_t mNoMeasurements;
    bool mVerbose;
    bool mBroadcast;
    double mNominalFrameTime;
    double mActualFrameTime;
    bool mLiveMode;
    double mLastSimTime;
    double mTotalRealTime;
    Util::Clock mClock;
};

} // namespace Framework
