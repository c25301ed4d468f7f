// The real-time monitor: its rules checked with frame times given by the test, so that
// no case depends on the speed of the machine; its configuration read from SCP elements
// through the SCP parser.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "HostTestSupport.hh"
#include "Performance.hh"
#include "ScpParser.hh"

using Framework::Performance;
using Framework::ScpParser;
using HostTest::RecordingReporter;
using namespace HostTest::Levels;

namespace {

/// A monitor whose frame times are set by the test instead of read from a stopwatch.
class SteppedMonitor : public Performance
{
public:
    explicit SteppedMonitor(Util::ErrorBase* reporter) : Performance("Monitor", reporter) {}

    double nextFrameTime = 0.01; ///< returned by every measurement until changed
    unsigned int measured = 0;   ///< number of frame times taken

    /// Switches monitoring on the way a derived monitor may: not explicit.
    void activateImplicitly() { mCheckRealTimeViolation = true; }

protected:
    double takeFrameTime() override
    {
        ++measured;
        return nextFrameTime;
    }
};

/// Parses `element` and makes it the parser's current element.
void selectElement(ScpParser& parser, const std::string& element)
{
    ASSERT_TRUE(parser.handleCommand(element));
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore); // the document
    ASSERT_NE(parser.getNextOpcode(), ScpParser::ocEOF);
}

class PerformanceTest : public ::testing::Test
{
protected:
    /// Applies the SCP element `element` to the monitor.
    void configure(const std::string& element, const std::string& entity = "Monitor")
    {
        selectElement(mParser, element);
        mMonitor.parseConfig(&mParser, entity);
    }

    /// Frames of `step` seconds, each measured as `step`, until simTime reaches `until`.
    void runInRealTime(double step, double until)
    {
        mMonitor.nextFrameTime = step;
        while (mSimTime + step <= until + 1e-9) {
            mSimTime += step;
            mMonitor.update(mSimTime, true, false);
        }
    }

    /// One frame of `step` seconds measured as `measured` seconds.
    void frame(double step, double measured, bool runMode = true, bool debugOutput = false)
    {
        mMonitor.nextFrameTime = measured;
        mSimTime += step;
        mMonitor.update(mSimTime, runMode, debugOutput);
    }

    std::vector<std::string> violations() const
    {
        std::vector<std::string> result;
        for (const std::string& text : mReporter.texts(kNotice))
            if (text.rfind("Performance::update: real-time violation", 0) == 0)
                result.push_back(text);
        return result;
    }

    HostTest::PlainLevels mLevels;
    RecordingReporter mReporter;
    SteppedMonitor mMonitor{&mReporter};
    ScpParser mParser{"parser", &mReporter};
    double mSimTime = 0.0;
};

TEST_F(PerformanceTest, BeforeAnyConfigurationTheMonitorIsInactiveAndNotExplicit)
{
    EXPECT_FALSE(mMonitor.isActive());
    EXPECT_FALSE(mMonitor.isExplicit());
    EXPECT_FALSE(mMonitor.violationLatched());
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.1);
    EXPECT_FALSE(mMonitor.isVerbose());
    EXPECT_FALSE(mMonitor.liveMode());
    EXPECT_FALSE(mMonitor.broadcast());

    // Inactive, without debug output or live mode: nothing is measured, nothing counted.
    runInRealTime(0.01, 4.0);
    frame(0.01, 0.5);
    EXPECT_EQ(mMonitor.measured, 0u);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 0u);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);
    EXPECT_TRUE(violations().empty());
}

struct RatioCase
{
    const char* label;
    double measured; ///< seconds, for a step of 10 ms
    unsigned int underruns;
    unsigned int overruns;
};

TEST_F(PerformanceTest, AFrameBeyondTheToleranceCountsAsUnderOrOverrun)
{
    const RatioCase cases[] = {
        {"12 ms is too slow", 0.012, 0, 1},
        {"8 ms is too fast", 0.008, 1, 0},
        {"10.5 ms is within", 0.0105, 0, 0},
        {"9.5 ms is within", 0.0095, 0, 0},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(c.label);
        mReporter.reports.clear();
        mSimTime = 0.0;
        mMonitor.reset(0.0);
        configure("<RealtimeMonitor active='true' tolerance='0.1'/>");
        runInRealTime(0.01, 3.5);
        ASSERT_EQ(mMonitor.getNoUnderruns() + mMonitor.getNoOverruns(), 0u);

        frame(0.01, c.measured);
        EXPECT_EQ(mMonitor.getNoUnderruns(), c.underruns);
        EXPECT_EQ(mMonitor.getNoOverruns(), c.overruns);
        const std::vector<std::string> reported = violations();
        ASSERT_EQ(reported.size(), c.underruns + c.overruns);
        if (!reported.empty()) {
            char expected[200];
            std::snprintf(expected, sizeof(expected),
                          "Performance::update: real-time violation at simTime = %.3lfs, dt = %.3lfms, frame "
                          "time = %.3lfms",
                          mSimTime, c.measured * 1000.0, 10.0);
            EXPECT_EQ(reported[0], expected);
        }
    }
}

TEST_F(PerformanceTest, NoViolationBeforeThreeSecondsOfSimulationOrOneSecondOfRealTime)
{
    configure("<RealtimeMonitor active='true'/>");
    // 2.9 s of simulation in 2.9 s of real time, then a frame four times too slow.
    runInRealTime(0.01, 2.9);
    frame(0.01, 0.04);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);

    // Past 3 s of simulation but a fresh series (a non-running frame) with 0.5 s of
    // real time: still nothing.
    frame(0.01, 0.01, false);
    runInRealTime(0.01, mSimTime + 0.5);
    frame(0.01, 0.04);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);

    // Once a second of real time has been measured, the same frame counts.
    runInRealTime(0.01, mSimTime + 0.6);
    frame(0.01, 0.04);
    EXPECT_EQ(mMonitor.getNoOverruns(), 1u);
}

TEST_F(PerformanceTest, AFrameWithTheSameSimulationTimeIsMeasuredOnce)
{
    configure("<RealtimeMonitor active='true'/>");
    frame(0.01, 0.01);
    frame(0.01, 0.01);
    ASSERT_EQ(mMonitor.getNoMeasurements(), 2u);
    mMonitor.update(mSimTime, true, false);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 2u);
    EXPECT_EQ(mMonitor.measured, 2u);
}

TEST_F(PerformanceTest, TheFirstMeasuredFrameOnlyStartsTheClock)
{
    configure("<RealtimeMonitor active='true'/>");
    frame(0.01, 0.01, true, true);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 1u);
    EXPECT_DOUBLE_EQ(mMonitor.getTotalRealTime(), 0.0);
    EXPECT_TRUE(mReporter.texts(kNotice).size() == 1u) << "only the activation notice, no statistics";

    frame(0.01, 0.01, true, true);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 2u);
    EXPECT_DOUBLE_EQ(mMonitor.getTotalRealTime(), 0.01);
    EXPECT_EQ(mReporter.texts(kNotice).size(), 4u) << "the activation notice and three statistics lines";

    // A frame that does not run starts a new series.
    frame(0.01, 0.01, false);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 1u);
    EXPECT_DOUBLE_EQ(mMonitor.getTotalRealTime(), 0.0);
}

TEST_F(PerformanceTest, ReactivationStartsANewSeries)
{
    configure("<RealtimeMonitor active='true'/>");
    runInRealTime(0.01, 5.0);
    configure("<RealtimeMonitor active='false'/>");
    EXPECT_FALSE(mMonitor.isActive());
    // While inactive the frames go on without measurements; the stopwatch would hold
    // the time of the last measured frame.
    runInRealTime(0.01, 6.0);
    configure("<RealtimeMonitor active='true'/>");
    // The wall-clock time since the last measured frame: a whole second.
    frame(0.01, 1.0);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 1u);
    runInRealTime(0.01, 7.5);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);
    EXPECT_TRUE(violations().empty());
    frame(0.01, 0.02);
    EXPECT_EQ(mMonitor.getNoOverruns(), 1u);
}

TEST_F(PerformanceTest, ExplicitCheckingCountsEveryViolationImplicitLatchesAfterTheFirst)
{
    configure("<RealtimeMonitor active='true'/>");
    runInRealTime(0.01, 3.5);
    frame(0.01, 0.02);
    frame(0.01, 0.005);
    frame(0.01, 0.02);
    EXPECT_EQ(mMonitor.getNoOverruns(), 2u);
    EXPECT_EQ(mMonitor.getNoUnderruns(), 1u);
    EXPECT_FALSE(mMonitor.violationLatched());

    SteppedMonitor implicit(&mReporter);
    implicit.activateImplicitly();
    double t = 0.0;
    for (int i = 0; i < 400; ++i)
        implicit.update(t += 0.01, true, false);
    implicit.nextFrameTime = 0.02;
    implicit.update(t += 0.01, true, false);
    implicit.update(t += 0.01, true, false);
    EXPECT_EQ(implicit.getNoOverruns(), 1u);
    EXPECT_TRUE(implicit.violationLatched());

    // An "active" configuration clears the latch.
    selectElement(mParser, "<RealtimeMonitor active='true'/>");
    implicit.parseConfig(&mParser, "Monitor");
    EXPECT_FALSE(implicit.violationLatched());
    implicit.update(t += 0.01, true, false);
    EXPECT_EQ(implicit.getNoOverruns(), 2u);
}

TEST_F(PerformanceTest, SimulationTimeGoingBackResetsTheCounters)
{
    configure("<RealtimeMonitor active='true'/>");
    runInRealTime(0.01, 9.99);
    frame(0.01, 0.02);
    ASSERT_EQ(mMonitor.getNoOverruns(), 1u);
    ASSERT_GT(mMonitor.getNoMeasurements(), 2u);

    mMonitor.nextFrameTime = 0.01;
    mMonitor.update(0.5, true, false);
    EXPECT_EQ(mMonitor.getNoOverruns(), 0u);
    EXPECT_EQ(mMonitor.getNoUnderruns(), 0u);
    EXPECT_EQ(mMonitor.getNoMeasurements(), 1u);
    EXPECT_DOUBLE_EQ(mMonitor.getTotalRealTime(), 0.0);
    EXPECT_TRUE(mMonitor.isActive());
}

TEST_F(PerformanceTest, PrintReportsTheStatisticsOrThatMonitoringIsInactive)
{
    mMonitor.print();
    EXPECT_EQ(mReporter.texts(kNotice),
              std::vector<std::string>{"Performance::print: performance monitoring is not active."});

    configure("<RealtimeMonitor active='true' tolerance='0.25'/>");
    runInRealTime(0.5, 4.0);
    frame(0.5, 0.25);
    mReporter.reports.clear();
    mMonitor.print();
    EXPECT_EQ(
        mReporter.texts(kNotice),
        (std::vector<std::string>{
            "Performance::print: mRealTimeTolerance = 0.25000l",
            "Performance::print: mNoMeasurements / mNoUnderruns  /  mNoOverruns = 9 / 1 / 0",
            "Performance::print: simTime = 4.500s, measured real-time = 3.750s, delta = 750ms, last dt = "
            "500.000ms"}));
}

TEST_F(PerformanceTest, VerboseAndLiveModePrintTheStatistics)
{
    configure("<RealtimeMonitor active='true' verbose='true'/>");
    runInRealTime(0.01, 3.5);
    mReporter.reports.clear();
    frame(0.01, 0.02);
    // The violation, then the three statistics lines.
    EXPECT_EQ(mReporter.texts(kNotice).size(), 4u);

    // Live mode measures and prints every frame, also while monitoring is off.
    configure("<RealtimeMonitor active='false' verbose='false' live='true'/>");
    frame(0.01, 0.01);
    mReporter.reports.clear();
    frame(0.01, 0.01);
    EXPECT_EQ(mReporter.texts(kNotice),
              std::vector<std::string>{"Performance::print: performance monitoring is not active."});
}

TEST_F(PerformanceTest, ConfigurationAppliesItsAttributesAndReportsActivation)
{
    configure("<RealtimeMonitor active='TRUE' tolerance='0.2' verbose='true' live='true' broadcast='true'/>");
    EXPECT_TRUE(mMonitor.isActive());
    EXPECT_TRUE(mMonitor.isExplicit());
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.2);
    EXPECT_TRUE(mMonitor.isVerbose());
    EXPECT_TRUE(mMonitor.liveMode());
    EXPECT_TRUE(mMonitor.broadcast());
    EXPECT_TRUE(mReporter.has(kNotice, "Performance::parseConfig: Monitor: activating realtime monitoring."));

    // Absent attributes change nothing.
    configure("<RealtimeMonitor verbose='false'/>");
    EXPECT_TRUE(mMonitor.isActive());
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.2);
    EXPECT_FALSE(mMonitor.isVerbose());
    EXPECT_TRUE(mMonitor.liveMode());

    configure("<RealtimeMonitor active='false'/>");
    EXPECT_FALSE(mMonitor.isActive());
    EXPECT_TRUE(mMonitor.isExplicit());
    EXPECT_TRUE(
        mReporter.has(kNotice, "Performance::parseConfig: Monitor: deactivating realtime monitoring."));

    // Without a parser nothing happens.
    mMonitor.parseConfig(nullptr, "Monitor");
    EXPECT_FALSE(mMonitor.isActive());
}

TEST_F(PerformanceTest, AnElementForAnotherEntityChangesNothing)
{
    configure("<RealtimeMonitor entity='other' active='true' tolerance='0.3'/>");
    EXPECT_FALSE(mMonitor.isActive());
    EXPECT_FALSE(mMonitor.isExplicit());
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.1);
    EXPECT_TRUE(mReporter.reports.empty());

    configure("<RealtimeMonitor entity='Monitor' tolerance='0.3'/>");
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.3);
    configure("<RealtimeMonitor tolerance='0.4'/>", "anyone");
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.4);
}

TEST_F(PerformanceTest, ANegativeOrNonFiniteToleranceIsRefusedAndTheOldOneKept)
{
    configure("<RealtimeMonitor tolerance='0.2'/>");
    const char* refused[] = {"-0.1", "nan", "inf", "-inf"};
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        mReporter.reports.clear();
        configure(std::string("<RealtimeMonitor tolerance='") + value + "'/>");
        EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.2);
        EXPECT_EQ(
            mReporter.texts(kWarn),
            std::vector<std::string>{std::string("Performance::parseConfig: Monitor: refusing tolerance <") +
                                     value + ">, keeping 0.20000"});
    }
    configure("<RealtimeMonitor tolerance='0'/>");
    EXPECT_DOUBLE_EQ(mMonitor.getTolerance(), 0.0);

    // With the refused negative tolerance every frame would have counted.
    configure("<RealtimeMonitor active='true' tolerance='0.05'/>");
    configure("<RealtimeMonitor tolerance='-1'/>");
    runInRealTime(0.01, 4.0);
    EXPECT_EQ(mMonitor.getNoOverruns() + mMonitor.getNoUnderruns(), 0u);
}

TEST(PerformanceClockTest, TheBaseMonitorMeasuresWithItsStopwatch)
{
    HostTest::PlainLevels levels;
    RecordingReporter reporter;
    Performance monitor("Monitor", &reporter);
    // The stopwatch runs from the construction and its resolution is a microsecond: a
    // first update within the same microsecond measures nothing and is not counted.
    usleep(2000);
    monitor.update(0.01, true, true);
    usleep(2000);
    monitor.update(0.02, true, true);
    EXPECT_EQ(monitor.getNoMeasurements(), 2u);
    EXPECT_GT(monitor.getActualFrameTime(), 0.0);
    EXPECT_LT(monitor.getActualFrameTime(), 60.0);
}

} // namespace
