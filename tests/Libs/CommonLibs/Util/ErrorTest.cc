/*
 * Checks what a Util::Error reporter writes to standard error, what it keeps as its last log
 * record, and how it sends standard error into a log file and back. Cases that stay in the test
 * process read the output through StderrCapture. Those that redirect the stream or depend on fresh
 * process-wide counters run in a child process, and the parent then compares its exit status, its
 * standard error and, where one is written, the log file. Small helpers build the expected lines
 * and file names, so the output format is spelled out in few places.
 */
#include "Error.hh"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "Clock.hh"
#include "Libs/CommonLibs/Util/UtilTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

using SorvekTest::EnvGuard;
using SorvekTest::runInChild;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;
using Util::Error;
using Util::ErrorBase;
using namespace UtilTestSupport;

namespace {

using ProbeError = Probe<Error>;

/// With a temporary directory for the log files.
class ErrorTest : public UnsetLevelsTest
{
protected:
    /// Runs `body` in a child process that works in mDir, where the log files go. The
    /// child ends with 0, with 10 when it cannot change into mDir, or with 11 when the
    /// body leaves a descriptor open.
    SorvekTest::ChildResult runInLogDir(const std::function<void()>& body)
    {
        const std::string dir = mDir.path();
        return runInChild([&dir, &body] {
            // The working directory belongs to the whole process, so it is changed only in the
            // child and the test runner keeps its own.
            if (chdir(dir.c_str()) != 0)
                return 10;
            // Counted after chdir and right before the body, so only what the body does can change
            // the number. The comparison is for equality, so a body that closes an inherited
            // descriptor also ends with 11.
            int fds = SorvekTest::countOpenFds();
            body();
            return SorvekTest::countOpenFds() == fds ? 0 : 11;
        });
    }

    TempDir mDir;
};

// Gives the line without colour escapes: WARNING, Facility and x become WARNING (Facility): "x"
// and a newline. Since the newline is part of the result, callers that expect colour append the
// reset after it.
std::string shellLine(const std::string& name, const std::string& facility, const std::string& text)
{
    return name + " (" + facility + "): \"" + text + "\"\n";
}

/// Whether `text` equals `shape` where every '#' of `shape` stands for one decimal digit.
bool hasShape(const std::string& text, const std::string& shape)
{
    // Equal lengths are settled first, which keeps text[i] in range in the loop below.
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == '#' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

std::string hostName()
{
    // The buffer is zeroed and its last byte withheld from gethostname, because a name that is cut
    // off need not come back terminated.
    char name[256] = {};
    // The fallback has to match the name the reporter puts into its file name, otherwise the
    // redirection cases look for the wrong file.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "unknownHost";
    return name;
}

// On a host called box, Recorder gives RecorderShellOutput_box.log. The name is relative: the
// child resolves it in its working directory, the parent through mDir.file().
std::string logName(const std::string& facility)
{
    return facility + "ShellOutput_" + hostName() + ".log";
}

// The notice is expected on the original standard error without colour escapes, even from a
// reporter that has colours on.
std::string noteLine(const std::string& facility)
{
    return "NOTE: all further shell outputs will be re-directed to the log file <" + logName(facility) +
           ">.\n";
}

} // namespace

class ErrorShellLineTest : public ErrorTest, public ::testing::WithParamInterface<LevelColour>
{
};

TEST_P(ErrorShellLineTest, AShellLineHasNoSerialNumberAndResetsTheColourAfterTheNewline)
{
    const LevelColour& c = GetParam();
    Error reporter("Controller", ErrorBase::DBG);
    // Asking the reporter for the name lets the parameter table carry just a level and its colour.
    const std::string name = reporter.getLevelName(c.level);
    {
        StderrCapture err;
        reporter.print(c.level, "value <%d>", 7);
        reporter.print(c.level, "again");
        // For NOTICE and INFO the colour is empty, yet the reset is still expected, so it follows
        // a line of any level while colours are on.
        EXPECT_EQ(err.text(), c.colour + shellLine(name, "Controller", "value <7>") + kReset + c.colour +
                                  shellLine(name, "Controller", "again") + kReset);
    }
    reporter.disableColor();
    {
        StderrCapture err;
        reporter.print(c.level, "plain");
        // With colours off the reset has to vanish too, not just the colour.
        EXPECT_EQ(err.text(), shellLine(name, "Controller", "plain"));
    }
}

INSTANTIATE_TEST_SUITE_P(ErrorTest, ErrorShellLineTest,
                         ::testing::Values(LevelColour{ErrorBase::FATAL, kRed},
                                           LevelColour{ErrorBase::WARN, kBlue},
                                           LevelColour{ErrorBase::NOTICE, ""},
                                           LevelColour{ErrorBase::INFO, ""},
                                           LevelColour{ErrorBase::DBG, kGreen}));

TEST_F(ErrorTest, TheTimeOfDayFollowsTheLevelNameAndPrecedesTheFacility)
{
    // Ten hours east of UTC, so that the line shows local time, not UTC.
    EnvGuard tz("TZ", "XST-10");
    // Makes the C library take up the changed TZ now; localtime_r, unlike localtime, need not
    // reread it.
    tzset();
    Error reporter("Controller", ErrorBase::WARN);
    reporter.disableColor();
    reporter.showDaytime(true);
    StderrCapture err;
    double before = Util::Clock::getTime();
    reporter.print(ErrorBase::WARN, "text");
    double after = Util::Clock::getTime();
    std::string text = err.text();

    // Must be an ASSERT: the substr below relies on this layout. "WARNING " takes 8 characters, so
    // hours, minutes and seconds fill positions 8 to 15.
    ASSERT_TRUE(hasShape(text, "WARNING ##:##:##:###.##(Controller): \"text\"\n")) << text;
    const std::string shownTime = text.substr(8, 8);
    auto utcPlusTen = [](double t) {
        // Shifting by hand and formatting as UTC keeps the expected value independent of TZ; t = 0
        // gives 10:00:00.
        time_t shifted = static_cast<time_t>(t) + 10 * 3600;
        struct tm parts;
        gmtime_r(&shifted, &parts);
        char hms[16];
        std::strftime(hms, sizeof(hms), "%H:%M:%S", &parts);
        return std::string(hms);
    };
    // The line was made between `before` and `after`, in one of their seconds.
    bool inRange = false;
    // Starting at the whole second matters: with before = 100.9 and after = 101.2 the loop tries
    // 100 and 101, whereas steps from 100.9 would go to 101.9 and miss second 101.
    for (double t = std::floor(before); t <= after && !inRange; t += 1.0)
        inRange = shownTime == utcPlusTen(t);
    EXPECT_TRUE(inRange) << text;

    reporter.showDaytime(false);
    err.clear();
    reporter.print(ErrorBase::WARN, "text");
    EXPECT_EQ(err.text(), shellLine("WARNING", "Controller", "text"));
}

TEST_F(ErrorTest, TheShellLevelLimitsTheShellButNotTheCounting)
{
    ProbeError reporter("Facility", ErrorBase::DBG);
    reporter.disableColor();
    reporter.enableShell(ErrorBase::WARN);
    StderrCapture err;
    // The counter is shared by the whole process, so the test compares a difference instead of an
    // absolute count.
    int before = ProbeError::processCount();
    reporter.print(ErrorBase::INFO, "hidden");
    reporter.print(ErrorBase::FATAL, "shown");
    reporter.print(ErrorBase::WARN, "shown too");
    EXPECT_EQ(err.text(),
              shellLine("FATAL", "Facility", "shown") + shellLine("WARNING", "Facility", "shown too"));
    // Three, not two: the INFO message hidden from the shell is counted as well.
    EXPECT_EQ(ProbeError::processCount(), before + 3);
}

TEST_F(ErrorTest, TheReporterLevelStillFiltersBeforeTheShellLevel)
{
    Error reporter("Facility", ErrorBase::WARN);
    reporter.disableColor();
    // The shell is opened to DBG so that the reporter's own WARN level is the only thing left that
    // can hold back the INFO message.
    reporter.enableShell(ErrorBase::DBG);
    StderrCapture err;
    reporter.print(ErrorBase::INFO, "filtered");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ErrorTest, ADisabledShellWritesNothingWhileSerialNumbersAdvance)
{
    Error reporter("Facility", ErrorBase::DBG);
    reporter.disableColor();
    reporter.setMaxMsgCount(2);
    reporter.disableShell();
    StderrCapture err;
    reporter.print(ErrorBase::FATAL, "one");
    reporter.print(ErrorBase::WARN, "two");
    EXPECT_EQ(err.text(), "");
    // Two messages were output silently, so the next one meets the local limit.
    reporter.enableShell(ErrorBase::DBG);
    reporter.print(ErrorBase::WARN, "three");
    reporter.print(ErrorBase::WARN, "four");
    // The message "three" is replaced by the limit notice, and "four" produces nothing, so the
    // notice appears once.
    EXPECT_EQ(err.text(), shellLine("WARNING", "Facility", kLocal));
}

TEST_F(ErrorTest, TheLogStepNeedsAClockAndCutsLongTexts)
{
    // Both strings exceed what a record keeps, 63 and 255 characters, by the four letters of TAIL,
    // so a cut at any other place shows up in the comparison.
    const std::string facility = std::string(63, 'f') + "TAIL";
    const std::string text = std::string(255, 'm') + "TAIL";
    Error reporter(facility, ErrorBase::DBG);
    EXPECT_FALSE(reporter.logMsg("text", 0, ErrorBase::WARN));
    EXPECT_EQ(reporter.getLastLogRecord().msg[0], '\0') << "nothing is kept without a clock";
    EXPECT_EQ(reporter.getLastLogRecord().msgNo, 0);

    // The first clock stays: the record's time is the time elapsed on it, which is
    // ahead of the second clock's by the wait between their starts.
    Util::Clock first;
    // The gap of at least 0.02 s tells the clocks apart: a record timed on the second one would
    // start near zero and fall below elapsedBefore.
    while (first.getDeltaTime() < 0.02)
        usleep(1000);
    Util::Clock second;
    EXPECT_TRUE(reporter.setClock(&first));
    // Returns true although the first clock stays in use, so the result does not tell whether the
    // clock was replaced.
    EXPECT_TRUE(reporter.setClock(&second));
    const double elapsedBefore = first.getDeltaTime();
    const double dayBefore = Util::Clock::getTime();
    EXPECT_TRUE(reporter.logMsg(text, 3, ErrorBase::WARN));
    const double dayAfter = Util::Clock::getTime();
    const double elapsedAfter = first.getDeltaTime();

    const Error::LOG_STRUCT& record = reporter.getLastLogRecord();
    EXPECT_EQ(std::string(record.msg), text.substr(0, 255));
    EXPECT_EQ(std::string(record.facility), facility.substr(0, 63));
    EXPECT_EQ(record.level, ErrorBase::WARN);
    EXPECT_EQ(record.msgNo, 3);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_GE(record.simTime, elapsedBefore);
    EXPECT_LE(record.simTime, elapsedAfter);
    EXPECT_GE(record.dayTime, dayBefore);
    EXPECT_LE(record.dayTime, dayAfter);

    // Texts that fit are kept whole; an empty text is a record too.
    EXPECT_TRUE(reporter.logMsg(std::string(255, 'x'), 4, ErrorBase::INFO));
    EXPECT_EQ(std::string(reporter.getLastLogRecord().msg), std::string(255, 'x'));
    EXPECT_TRUE(reporter.logMsg("", 5, ErrorBase::DBG));
    EXPECT_EQ(std::string(reporter.getLastLogRecord().msg), "");
    EXPECT_EQ(reporter.getLastLogRecord().msgNo, 5);
    EXPECT_EQ(reporter.getLastLogRecord().level, ErrorBase::DBG);
}

TEST_F(ErrorTest, PrintedMessagesReachTheLogStepWithTheirSerialNumber)
{
    ProbeError reporter("Facility", ErrorBase::DBG);
    reporter.disableShell();
    Util::Clock clock;
    reporter.setClock(&clock);
    reporter.setSerial(41);
    reporter.print(ErrorBase::INFO, "value <%d>", 7);
    EXPECT_EQ(std::string(reporter.getLastLogRecord().msg), "value <7>");
    EXPECT_EQ(std::string(reporter.getLastLogRecord().facility), "Facility");
    // The record carries the number before it advances: 41 here, while the reporter already stands
    // at 42.
    EXPECT_EQ(reporter.getLastLogRecord().msgNo, 41);
    EXPECT_EQ(reporter.getLastLogRecord().level, ErrorBase::INFO);
    EXPECT_EQ(reporter.serial(), 42);
}

TEST_F(ErrorTest, PromptSettingsDoNotChangeTheShellOutput)
{
    Error reporter("Facility", ErrorBase::DBG);
    reporter.disableColor();
    Util::Clock clock;
    reporter.setClock(&clock);
    reporter.enablePrompt(ErrorBase::DBG);
    StderrCapture err;
    reporter.print(ErrorBase::INFO, "with prompt");
    reporter.disablePrompt();
    reporter.print(ErrorBase::INFO, "without prompt");
    EXPECT_EQ(err.text(),
              shellLine("INFO", "Facility", "with prompt") + shellLine("INFO", "Facility", "without prompt"));
}

TEST_F(ErrorTest, LimitNoticesAreWrittenAsShellLines)
{
    auto child = runInChild([] {
        // Messages printed by earlier tests in the same process would otherwise use up part of the
        // limit.
        ProbeError::resetProcessCounters();
        setenv("QZ_MAX_MSG_COUNT", "2", 1);
        ProbeError a("A", ErrorBase::DBG);
        ProbeError b("B", ErrorBase::DBG);
        a.disableColor();
        b.disableColor();
        a.print(ErrorBase::INFO, "one");
        b.print(ErrorBase::INFO, "two");
        b.print(ErrorBase::INFO, "three");
        a.print(ErrorBase::INFO, "four");
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    // The limit of 2 spans both reporters: "one" from A and "two" from B exhaust it, "three"
    // becomes the notice under B's name, and "four" from A yields nothing.
    EXPECT_EQ(child.err, shellLine("INFO", "A", "one") + shellLine("INFO", "B", "two") +
                             shellLine("WARNING", "B", kGlobal));
}

// ---- redirection of the shell output: each case runs in a child process ----

TEST_F(ErrorTest, TheShellOutputGoesIntoTheLogFileAndComesBackWithColours)
{
    auto child = runInLogDir([] {
        Error reporter("Recorder", ErrorBase::DBG);
        reporter.print(ErrorBase::WARN, "before");
        reporter.enableShellToFile();
        reporter.print(ErrorBase::WARN, "into <%s>", "file");
        reporter.print(ErrorBase::NOTICE, "also");
        // Written past the reporter, to show that the stream itself is redirected and not just the
        // reporter's own lines.
        std::fputs("raw stderr\n", stderr);
        reporter.disableShellToFile();
        reporter.print(ErrorBase::WARN, "after");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, kBlue + shellLine("WARNING", "Recorder", "before") + kReset + noteLine("Recorder") +
                             kBlue + shellLine("WARNING", "Recorder", "after") + kReset);
    // Lines in the file carry no escapes, although the same reporter writes in colour before and
    // after.
    EXPECT_EQ(TempDir::readFile(mDir.file(logName("Recorder"))),
              shellLine("WARNING", "Recorder", "into <file>") + shellLine("NOTICE", "Recorder", "also") +
                  "raw stderr\n");
}

TEST_F(ErrorTest, AnExistingLogFileIsTruncated)
{
    // The old text is longer than the new line, so overwriting from the start without truncating
    // would leave a remnant behind.
    ASSERT_TRUE(mDir.writeFile(logName("Sensor"), "old content that is longer than the new one\n"));
    auto child = runInLogDir([] {
        Error reporter("Sensor", ErrorBase::DBG);
        reporter.enableShellToFile();
        reporter.print(ErrorBase::FATAL, "new");
        reporter.disableShellToFile();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(TempDir::readFile(mDir.file(logName("Sensor"))), shellLine("FATAL", "Sensor", "new"));
}

TEST_F(ErrorTest, ALogFileThatCannotBeCreatedLeavesStandardErrorWorking)
{
    // A directory of the log file's name cannot be opened as a file, whoever runs the test.
    ASSERT_EQ(mkdir(mDir.file(logName("Recorder")).c_str(), 0700), 0);
    auto child = runInLogDir([] {
        Error reporter("Recorder", ErrorBase::DBG);
        reporter.enableShellToFile();
        reporter.print(ErrorBase::WARN, "still here");
        reporter.disableShellToFile();
        reporter.print(ErrorBase::WARN, "coloured again");
    });
    EXPECT_EQ(child.status, 0);
    // The notice comes before the failed open. The next line is plain even though it lands on
    // standard error: colours stay off until disableShellToFile, whether or not the file opened.
    EXPECT_EQ(child.err, noteLine("Recorder") + "FATAL: could not open log file <" + logName("Recorder") +
                             ">.\n" + shellLine("WARNING", "Recorder", "still here") + kBlue +
                             shellLine("WARNING", "Recorder", "coloured again") + kReset);
}

TEST_F(ErrorTest, ARedirectionOutlivesTheReporterWithoutLeakingDescriptors)
{
    auto child = runInLogDir([] {
        {
            // The inner scope destroys the reporter while the redirection is still on; the raw
            // write after it must still reach the file.
            Error reporter("Recorder", ErrorBase::DBG);
            reporter.enableShellToFile();
        }
        std::fputs("after the reporter\n", stderr);
    });
    // Descriptors are counted with standard error still redirected, so status 0 means that no
    // extra one, such as a saved copy of the stream, outlives the reporter.
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, noteLine("Recorder"));
    EXPECT_EQ(TempDir::readFile(mDir.file(logName("Recorder"))), "after the reporter\n");
}

TEST_F(ErrorTest, RedirectingTwiceStillRestoresTheOriginalStream)
{
    auto child = runInLogDir([] {
        Error reporter("Recorder", ErrorBase::DBG);
        reporter.enableShellToFile();
        // A second call must not take the log file for the original stream, or the disable below
        // would restore the wrong target.
        reporter.enableShellToFile();
        reporter.print(ErrorBase::WARN, "in file");
        reporter.disableShellToFile();
        reporter.print(ErrorBase::WARN, "back");
        // Disabling with no redirection active has to leave both the stream and the colours as
        // they are.
        reporter.disableShellToFile();
        reporter.print(ErrorBase::WARN, "still back");
    });
    EXPECT_EQ(child.status, 0);
    // The notice is expected once, so the repeated enable stays silent, and a single disable
    // undoes both calls.
    EXPECT_EQ(child.err, noteLine("Recorder") + kBlue + shellLine("WARNING", "Recorder", "back") + kReset +
                             kBlue + shellLine("WARNING", "Recorder", "still back") + kReset);
    EXPECT_EQ(TempDir::readFile(mDir.file(logName("Recorder"))), shellLine("WARNING", "Recorder", "in file"));
}
