/*
 * Checks how ErrorBase picks its level, lays out and colours its lines, filters and counts
 * messages, and stops at its limits. Most tests build the exact expected text with line() or w()
 * and compare it with what was captured from the standard error stream. Probe opens up the serial
 * number and the process-wide counters. Tests that end the process or change the process-wide
 * limits run in a child, whose exit status and error text are then compared, so that neither
 * effect reaches later tests.
 */
#include "ErrorBase.hh"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Libs/CommonLibs/Util/UtilTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/StderrCapture.hh"

using SorvekTest::EnvGuard;
using SorvekTest::runInChild;
using SorvekTest::StderrCapture;
using Util::ErrorBase;
using namespace UtilTestSupport;

namespace {

using ProbeReporter = Probe<ErrorBase>;

// Many tests here expect the level given to the constructor, which holds only while neither
// DCERRORLEVEL nor QZ_NOTIFY_LEVEL is set, because the environment wins over it.
class ErrorBaseTest : public UnsetLevelsTest
{
};

// Builds the part of a line that does not depend on colour. The line break is left to the caller,
// because a coloured line has its reset sequence between the closing quote and the break. Serial
// numbers start at 0 for each reporter.
std::string line(const std::string& name, const std::string& facility, int serial, const std::string& text)
{
    return name + " (" + facility + ") / #" + std::to_string(serial) + ": \"" + text + "\"";
}

} // namespace

// One way of combining environment, constructor and setLevel(). The cases are kept as data so that
// the order of precedence can be read from the table.
struct LevelCase
{
    const char* what;
    const char* dcErrorLevel; // null: unset
    const char* notifyLevel;  // null: unset
    int constructed;
    // An optional is used because negative and out-of-range numbers are themselves inputs under
    // test; an empty one means that setLevel() is not called.
    std::optional<int> setTo; // a later setLevel(int)
    int expected;
    std::string expectedStderr; // written by the construction and the later setLevel
};

TEST_F(ErrorBaseTest, TheEnvironmentDecidesTheLevelOverEveryProgrammaticSetting)
{
    // A rejected value follows this prefix on the same line. The wording names DCERRORLEVEL even
    // when the value came from QZ_NOTIFY_LEVEL.
    const std::string rejectPrefix = "DCERRORLEVEL can be FATAL, DBG, WARN, NOTICE, INFO but not ";
    // The environment is consulted at construction and again in setLevel(), so "dbg" with a later
    // setLevel(FATAL) writes the rejection twice and ends at FATAL. A DCERRORLEVEL that is set but
    // empty still hides QZ_NOTIFY_LEVEL: with "" and "WARN" the level stays at the requested INFO
    // and one rejection with an empty value is written.
    const std::vector<LevelCase> cases = {
        {"no environment, level from the constructor",
         nullptr,
         nullptr,
         ErrorBase::WARN,
         {},
         ErrorBase::WARN,
         ""},
        {"no environment, NONE is a valid level", nullptr, nullptr, ErrorBase::NONE, {}, ErrorBase::NONE, ""},
        {"no environment, out-of-range constructor level starts at NOTICE",
         nullptr,
         nullptr,
         7,
         {},
         ErrorBase::NOTICE,
         ""},
        {"no environment, negative constructor level starts at NOTICE",
         nullptr,
         nullptr,
         -1,
         {},
         ErrorBase::NOTICE,
         ""},
        {"no environment, out-of-range setLevel is ignored", nullptr, nullptr, ErrorBase::DBG, 7,
         ErrorBase::DBG, ""},
        {"no environment, negative setLevel is ignored", nullptr, nullptr, ErrorBase::INFO, -2,
         ErrorBase::INFO, ""},
        {"no environment, setLevel replaces the level", nullptr, nullptr, ErrorBase::DBG, ErrorBase::FATAL,
         ErrorBase::FATAL, ""},
        {"DCERRORLEVEL overrides the constructor", "DBG", nullptr, ErrorBase::FATAL, {}, ErrorBase::DBG, ""},
        {"DCERRORLEVEL overrides setLevel", "DBG", nullptr, ErrorBase::DBG, ErrorBase::FATAL, ErrorBase::DBG,
         ""},
        {"DCERRORLEVEL overrides an out-of-range level", "INFO", nullptr, 9, {}, ErrorBase::INFO, ""},
        {"QZ_NOTIFY_LEVEL applies when DCERRORLEVEL is unset", nullptr, "WARN", ErrorBase::DBG,
         ErrorBase::INFO, ErrorBase::WARN, ""},
        {"DCERRORLEVEL comes before QZ_NOTIFY_LEVEL",
         "INFO",
         "WARN",
         ErrorBase::FATAL,
         {},
         ErrorBase::INFO,
         ""},
        {"a printed name is rejected and the requested level stays",
         "DEBUG",
         nullptr,
         ErrorBase::INFO,
         {},
         ErrorBase::INFO,
         rejectPrefix + "DEBUG\n"},
        {"names are case-sensitive", "dbg", nullptr, ErrorBase::WARN, ErrorBase::FATAL, ErrorBase::FATAL,
         rejectPrefix + "dbg\n" + rejectPrefix + "dbg\n"},
        {"a rejected QZ_NOTIFY_LEVEL uses the same wording",
         nullptr,
         "WARNING",
         ErrorBase::NOTICE,
         {},
         ErrorBase::NOTICE,
         rejectPrefix + "WARNING\n"},
        {"an empty value is rejected", "", "WARN", ErrorBase::INFO, {}, ErrorBase::INFO, rejectPrefix + "\n"},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables must be in place before the reporter is built, since its constructor
        // reads them. The guards end with each round, so no case sees the values of the one
        // before.
        EnvGuard dc("DCERRORLEVEL", c.dcErrorLevel);
        EnvGuard notify("QZ_NOTIFY_LEVEL", c.notifyLevel);
        // The capture starts ahead of the constructor, because a rejection may already be written
        // there.
        StderrCapture err;
        ErrorBase reporter("Facility", c.constructed);
        if (c.setTo)
            reporter.setLevel(*c.setTo);
        EXPECT_EQ(reporter.getLevel(), c.expected);
        EXPECT_EQ(err.text(), c.expectedStderr);
    }
}

// Setting a level by an unknown name silences the reporter, unlike setLevel(int), which ignores a
// number out of range. Starting at INFO makes this visible: an ignored name would leave INFO in
// place. The match is exact, so lower case or a leading blank also ends at NONE.
TEST_F(ErrorBaseTest, TheLevelByNameKnowsOnlyTheFiveLevelNames)
{
    const struct
    {
        const char* name;
        int level;
    } cases[] = {{"FATAL", ErrorBase::FATAL}, {"WARN", ErrorBase::WARN}, {"NOTICE", ErrorBase::NOTICE},
                 {"INFO", ErrorBase::INFO},   {"DBG", ErrorBase::DBG},   {"WARNING", ErrorBase::NONE},
                 {"DEBUG", ErrorBase::NONE},  {"info", ErrorBase::NONE}, {"", ErrorBase::NONE},
                 {" DBG", ErrorBase::NONE},   {"NONE", ErrorBase::NONE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorBase reporter("Facility", ErrorBase::INFO);
        reporter.setLevel(std::string(c.name));
        EXPECT_EQ(reporter.getLevel(), c.level);
    }
}

TEST_F(ErrorBaseTest, TheStringLevelIsOverriddenByTheEnvironmentToo)
{
    // The name INFO is valid here, so a result of WARN can only come from the environment.
    EnvGuard dc("DCERRORLEVEL", "WARN");
    ErrorBase reporter("Facility", ErrorBase::DBG);
    reporter.setLevel(std::string("INFO"));
    EXPECT_EQ(reporter.getLevel(), ErrorBase::WARN);
}

TEST_F(ErrorBaseTest, LevelNamesAndValuesTranslateAsPrintedAndAsAccepted)
{
    ErrorBase reporter("Facility", ErrorBase::NOTICE);
    // Printed and accepted names differ for two levels: 2 prints as WARNING but is accepted as
    // WARN, and 5 prints as DEBUG but is accepted as DBG. A printed name can therefore not always
    // be fed back in.
    const struct
    {
        int level;
        const char* printed;
    } names[] = {{-1, "unknown level"}, {0, "unknown level"}, {1, "FATAL"},
                 {2, "WARNING"},        {3, "NOTICE"},        {4, "INFO"},
                 {5, "DEBUG"},          {6, "unknown level"}, {INT_MAX, "unknown level"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.level);
        EXPECT_EQ(reporter.getLevelName(n.level), n.printed);
    }

    // An unknown name gives -1 here, and so does "NONE", so callers can tell a failed lookup from
    // the values 1 to 5.
    const struct
    {
        const char* name;
        int value;
    } values[] = {{"FATAL", 1}, {"WARN", 2},     {"NOTICE", 3}, {"INFO", 4},   {"DBG", 5},
                  {"NONE", -1}, {"WARNING", -1}, {"DEBUG", -1}, {"fatal", -1}, {"", -1}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(reporter.levelName2Value(v.name), v.value);
    }
}

TEST_F(ErrorBaseTest, TheFacilityCanBeReplaced)
{
    ErrorBase reporter("First", ErrorBase::NOTICE);
    EXPECT_EQ(reporter.getFacility(), "First");
    reporter.setFacility("Second");
    EXPECT_EQ(reporter.getFacility(), "Second");
    // Without colour the expected text needs no escape sequences and is the bare line plus its
    // break.
    reporter.disableColor();
    StderrCapture err;
    reporter.print(ErrorBase::NOTICE, "moved");
    EXPECT_EQ(err.text(), line("NOTICE", "Second", 0, "moved") + "\n");
}

// Runs once per level with the colour expected for it, including two values that are not printable
// levels.
class ErrorBaseLineTest : public ErrorBaseTest, public ::testing::WithParamInterface<LevelColour>
{
};

TEST_P(ErrorBaseLineTest, ALineCarriesNameFacilitySerialAndQuotedTextWithOrWithoutColour)
{
    const LevelColour& c = GetParam();
    // DBG is the most verbose level, so no level in the parameter list is filtered out.
    ErrorBase reporter("Controller", ErrorBase::DBG);
    // The name is taken from the reporter, so NONE and -3 are expected as "unknown level" without
    // a special case.
    const std::string name = reporter.getLevelName(c.level);
    {
        StderrCapture err;
        reporter.print(c.level, "value <%d> of <%s>", 42, "x");
        EXPECT_EQ(err.text(), c.colour + line(name, "Controller", 0, "value <42> of <x>") + kReset + "\n");
    }
    // Switching colour off and on must not touch the count: the same reporter goes on with serial
    // numbers 1 and 2.
    reporter.disableColor();
    {
        StderrCapture err;
        reporter.print(c.level, "second");
        EXPECT_EQ(err.text(), line(name, "Controller", 1, "second") + "\n");
        // The colour sequences begin with the escape character, so its absence shows that neither
        // a colour nor a reset was written.
        EXPECT_EQ(err.text().find('\x1b'), std::string::npos);
    }
    reporter.enableColor();
    {
        StderrCapture err;
        reporter.print(c.level, "third");
        EXPECT_EQ(err.text(), c.colour + line(name, "Controller", 2, "third") + kReset + "\n");
    }
}

// NOTICE, INFO and the two unknown levels have no colour of their own, yet with colour enabled
// their lines still end with the reset sequence.
INSTANTIATE_TEST_SUITE_P(ErrorBaseTest, ErrorBaseLineTest,
                         ::testing::Values(LevelColour{ErrorBase::FATAL, kRed},
                                           LevelColour{ErrorBase::WARN, kBlue},
                                           LevelColour{ErrorBase::NOTICE, ""},
                                           LevelColour{ErrorBase::INFO, ""},
                                           LevelColour{ErrorBase::DBG, kGreen},
                                           LevelColour{ErrorBase::NONE, ""}, LevelColour{-3, ""}));

TEST_F(ErrorBaseTest, TheFourthMessageOfAReporterHasSerialNumberThree)
{
    ErrorBase reporter("Controller", ErrorBase::WARN);
    reporter.disableColor();
    StderrCapture err;
    for (int i = 0; i < 4; ++i)
        reporter.print(ErrorBase::WARN, "message %d", i);
    std::string text = err.text();
    EXPECT_NE(text.find("WARNING (Controller) / #3: \"message 3\"\n"), std::string::npos) << text;
    // The serial number is the count before the message, so four messages use 0 to 3 and #4 must
    // not appear.
    EXPECT_EQ(text.find("#4"), std::string::npos);
}

TEST_F(ErrorBaseTest, AFilteredMessageIsNeitherPrintedNorCounted)
{
    ProbeReporter reporter("Facility", ErrorBase::WARN);
    reporter.disableColor();
    // The count is shared by the whole process and earlier tests may have printed, so only its
    // change is compared. The serial number belongs to this new reporter and can be checked as an
    // absolute value.
    int before = ProbeReporter::processCount();
    StderrCapture err;
    reporter.print(ErrorBase::NOTICE, "too verbose");
    reporter.print(ErrorBase::DBG, "far too verbose");
    // Without a level the message counts as NOTICE, which is more verbose than WARN and therefore
    // filtered as well.
    reporter.print("notice by default");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(ProbeReporter::processCount(), before);
    EXPECT_EQ(reporter.serial(), 0);

    reporter.print(ErrorBase::WARN, "passes");
    // The first message that passes gets serial number 0, which shows that the three filtered ones
    // used up none.
    EXPECT_EQ(err.text(), line("WARNING", "Facility", 0, "passes") + "\n");
    EXPECT_EQ(ProbeReporter::processCount(), before + 1);
    EXPECT_EQ(reporter.serial(), 1);
}

TEST_F(ErrorBaseTest, PrintWithoutLevelReportsAtNotice)
{
    ErrorBase reporter("Facility", ErrorBase::NOTICE);
    reporter.disableColor();
    StderrCapture err;
    reporter.print("plain <%s>", "text");
    EXPECT_EQ(err.text(), line("NOTICE", "Facility", 0, "plain <text>") + "\n");
}

// A message passes when its level is not above that of the reporter. With the reporter at NONE,
// FATAL is above it and dropped, while NONE itself and -4 pass. The dropped one takes no serial
// number, so the first line shown has 0.
TEST_F(ErrorBaseTest, AMessageAtLevelZeroOrBelowPassesEvenASilentReporter)
{
    ErrorBase reporter("Facility", ErrorBase::NONE);
    reporter.disableColor();
    StderrCapture err;
    reporter.print(ErrorBase::FATAL, "filtered");
    reporter.print(ErrorBase::NONE, "zero");
    reporter.print(-4, "negative");
    EXPECT_EQ(err.text(), line("unknown level", "Facility", 0, "zero") + "\n" +
                              line("unknown level", "Facility", 1, "negative") + "\n");
}

// A result of zero characters is treated like a failed conversion: a notice comes first, then the
// line is still delivered with empty quotes and takes its serial number.
TEST_F(ErrorBaseTest, AnEmptyOrUnformattableTextIsNotedAndDeliveredEmpty)
{
    const std::string notice = "Error::print: Cannot create error message.\n";
    {
        SCOPED_TRACE("zero characters");
        ErrorBase reporter("Facility", ErrorBase::NOTICE);
        reporter.disableColor();
        StderrCapture err;
        reporter.print(ErrorBase::NOTICE, "%s", "");
        EXPECT_EQ(err.text(), notice + line("NOTICE", "Facility", 0, "") + "\n");
    }
    {
        // A wide character that the "C" locale cannot convert makes the formatting
        // fail after "abc" has already been written into the buffer.
        SCOPED_TRACE("formatting error");
        ErrorBase reporter("Facility", ErrorBase::NOTICE);
        reporter.disableColor();
        StderrCapture err;
        reporter.print(ErrorBase::NOTICE, "abc%ls", L"\x4e2d");
        // The "abc" already in the buffer must not show up between the quotes.
        EXPECT_EQ(err.text(), notice + line("NOTICE", "Facility", 0, "") + "\n");
    }
}

TEST_F(ErrorBaseTest, TextsBeyondTheBufferAreNotedAndCutTo2047Characters)
{
    // The lengths surround the limit: 2047 characters still fit whole, 2048 is the first length to
    // be cut.
    const struct
    {
        size_t length;
        bool truncated;
    } cases[] = {{2046, false}, {2047, false}, {2048, true}, {5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ErrorBase reporter("Facility", ErrorBase::NOTICE);
        reporter.disableColor();
        std::string text(c.length, 'a');
        // The last character differs from the rest, so the comparison shows whether the end was
        // kept. At 2047 the z is still there, at 2048 exactly the z is lost.
        text.back() = 'z';
        StderrCapture err;
        reporter.print(ErrorBase::NOTICE, "%s", text.c_str());
        std::string kept = c.truncated ? text.substr(0, 2047) : text;
        std::string notice = c.truncated ? "Error::print: Message has been truncated.\n" : "";
        // The truncation notice is a line of its own ahead of the message and carries no facility
        // or serial number.
        EXPECT_EQ(err.text(), notice + line("NOTICE", "Facility", 0, kept) + "\n");
    }
}

TEST_F(ErrorBaseTest, ExitPrintsTheFatalNoticeAndEndsWithTheGivenStatus)
{
    // Runs in a child because exit() ends the process. The return type is written out because the
    // body has no return statement to deduce it from.
    auto child = runInChild([]() -> int {
        ErrorBase reporter("Wrapper", ErrorBase::NOTICE);
        reporter.exit(3);
    });
    EXPECT_EQ(child.status, 3);
    EXPECT_EQ(child.err,
              kRed + line("FATAL", "Wrapper", 0, "ErrorBase::exit: terminating execution.") + kReset + "\n");
}

// NONE filters the FATAL notice like any other message, but the process must end all the same. 255
// is the largest status a parent can see.
TEST_F(ErrorBaseTest, ExitOfASilentReporterEndsTheProcessWithoutAWord)
{
    auto child = runInChild([]() -> int {
        ErrorBase reporter("Wrapper", ErrorBase::NONE);
        reporter.exit(255);
    });
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(child.err, "");
}

TEST_F(ErrorBaseTest, ExitCallsEndTheProcessAsADeathTestSees)
{
    ErrorBase reporter("Wrapper", ErrorBase::WARN);
    reporter.disableColor();
    // Only the low eight bits of an exit status reach the parent, so -1 arrives as 255. The
    // expected text is a regular expression, which is why the parentheses are escaped.
    EXPECT_EXIT(reporter.exit(-1), ::testing::ExitedWithCode(255),
                "FATAL \\(Wrapper\\) / #0: \"ErrorBase::exit: terminating execution.\"");
}

// ---- limits: each case runs in a child process with fresh process-wide counters ----

struct LimitCase
{
    // Shown as the name of the case through PrintTo.
    const char* what;
    const char* maxCountEnv; // QZ_MAX_MSG_COUNT at construction, null: unset
    int localMax;            // setMaxMsgCount on reporter A; -1 leaves it unlimited
    std::vector<char> calls; // 'A' or 'B': which reporter prints the next WARN message
    std::string expected;    // lines, colours off
};

/// Names a case in test listings by what it shows, so that test names stay stable.
void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.what;
}

// Each case gets a child of its own, so a limit that has been used up in one cannot silence the
// next.
class ErrorBaseLimitTest : public ErrorBaseTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(ErrorBaseLimitTest, LimitsStopOutputAfterTheirOneTimeNotice)
{
    const LimitCase& c = GetParam();
    auto child = runInChild([&c] {
        // The reset comes before the reporters are built, because their constructors read
        // QZ_MAX_MSG_COUNT into the process-wide limit and would otherwise have their value
        // overwritten.
        ProbeReporter::resetProcessCounters();
        if (c.maxCountEnv)
            setenv("QZ_MAX_MSG_COUNT", c.maxCountEnv, 1);
        else
            unsetenv("QZ_MAX_MSG_COUNT");
        ProbeReporter a("A", ErrorBase::DBG);
        ProbeReporter b("B", ErrorBase::DBG);
        a.disableColor();
        b.disableColor();
        // -1 means that the setter is not called at all, so the default of the reporter is tested
        // too.
        if (c.localMax != -1)
            a.setMaxMsgCount(c.localMax);
        // The number grows with every call, printed or not, so the text tells which call got
        // through. With a local limit of 0 and the calls A, A, B, the line from B reads "m2".
        int n = 0;
        for (char who : c.calls)
            (who == 'A' ? a : b).print(ErrorBase::WARN, "m%d", n++);
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    // The whole output is compared, so an extra notice or a message that slipped through also
    // fails the case.
    EXPECT_EQ(child.err, c.expected);
}

namespace {
// The reporters in these tests have colour off and mostly print at WARN, which appears as WARNING.
// The limit notices use that name too.
std::string w(const char* fac, int serial, const std::string& text)
{
    return line("WARNING", fac, serial, text) + "\n";
}
} // namespace

// With a process-wide limit of 3 the calls A, B, A pass. The fourth, from B, is replaced by the
// notice under B's next serial number 1, and the last two calls print nothing. A local limit
// silences only its own reporter. -1 means unlimited for both kinds, but other negative values
// differ: the process-wide limit then suppresses everything, the local one nothing. That is why
// 4294967294 matters: narrowed to 32 bits it would be -2 and silence the process. When both limits
// are reached by the same message, the process-wide notice is the one shown.
INSTANTIATE_TEST_SUITE_P(
    ErrorBaseTest, ErrorBaseLimitTest,
    ::testing::Values(
        LimitCase{
            "no limits", nullptr, -1, {'A', 'B', 'A'}, w("A", 0, "m0") + w("B", 0, "m1") + w("A", 1, "m2")},
        LimitCase{"three messages process-wide, then the notice once, from any reporter",
                  "3",
                  -1,
                  {'A', 'B', 'A', 'B', 'A', 'B'},
                  w("A", 0, "m0") + w("B", 0, "m1") + w("A", 1, "m2") + w("B", 1, kGlobal)},
        LimitCase{"a process-wide limit of zero replaces the first message by the notice",
                  "0",
                  -1,
                  {'A', 'A', 'B'},
                  w("A", 0, kGlobal)},
        LimitCase{"a process-wide limit below -1 suppresses the notice too", "-5", -1, {'A', 'B'}, ""},
        LimitCase{"minus one from the environment is unlimited",
                  "-1",
                  -1,
                  {'A', 'B'},
                  w("A", 0, "m0") + w("B", 0, "m1")},
        LimitCase{"the value is read like strtol reads it",
                  "2xyz",
                  -1,
                  {'A', 'A', 'A', 'A'},
                  w("A", 0, "m0") + w("A", 1, "m1") + w("A", 2, kGlobal)},
        LimitCase{"text without digits reads as zero", "abc", -1, {'B', 'B'}, w("B", 0, kGlobal)},
        LimitCase{"a value beyond int is a large limit, not a negative one",
                  "4294967294",
                  -1,
                  {'A', 'B'},
                  w("A", 0, "m0") + w("B", 0, "m1")},
        LimitCase{"a local limit of zero replaces the first eligible message",
                  nullptr,
                  0,
                  {'A', 'A', 'B'},
                  w("A", 0, kLocal) + w("B", 0, "m2")},
        LimitCase{"a local limit of two",
                  nullptr,
                  2,
                  {'A', 'A', 'A', 'A', 'B'},
                  w("A", 0, "m0") + w("A", 1, "m1") + w("A", 2, kLocal) + w("B", 0, "m4")},
        LimitCase{"a negative local limit is unlimited",
                  nullptr,
                  -7,
                  {'A', 'A', 'A'},
                  w("A", 0, "m0") + w("A", 1, "m1") + w("A", 2, "m2")},
        LimitCase{"the process-wide limit is checked before the local one",
                  "1",
                  1,
                  {'A', 'A', 'A'},
                  w("A", 0, "m0") + w("A", 1, kGlobal)}));

TEST_F(ErrorBaseTest, EveryConstructionRereadsTheProcessWideLimit)
{
    // Each return code marks one failed step, so the child's status tells which check went wrong.
    auto child = runInChild([] {
        ProbeReporter::resetProcessCounters();
        ProbeReporter first("A", ErrorBase::DBG);
        first.disableColor();
        // These two messages are counted although no limit is set yet, and they use up part of the
        // limit of 3 set later.
        first.print(ErrorBase::WARN, "before");
        first.print(ErrorBase::WARN, "before");
        if (ProbeReporter::processLimit() != -1)
            return 10;
        setenv("QZ_MAX_MSG_COUNT", "3", 1);
        // The second reporter is built only for its constructor, which reads the variable. The new
        // limit then holds for the first reporter as well.
        ProbeReporter second("B", ErrorBase::DBG);
        if (ProbeReporter::processLimit() != 3)
            return 11;
        unsetenv("QZ_MAX_MSG_COUNT");
        ProbeReporter third("C", ErrorBase::DBG); // an unset variable leaves the limit as it is
        if (ProbeReporter::processLimit() != 3)
            return 12;
        // Third counted message, so it still passes. The next call is replaced by the notice with
        // serial number 3, and the last one prints nothing.
        first.print(ErrorBase::WARN, "third");
        first.print(ErrorBase::WARN, "gone");
        first.print(ErrorBase::WARN, "gone");
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, w("A", 0, "before") + w("A", 1, "before") + w("A", 2, "third") + w("A", 3, kGlobal));
}

TEST_F(ErrorBaseTest, ALocalNoticeIsColouredAsAWarningAndNotCountedProcessWide)
{
    auto child = runInChild([] {
        ProbeReporter::resetProcessCounters();
        ProbeReporter a("A", ErrorBase::DBG);
        // Colour stays on in this test, because the colour of the notice is part of what is
        // checked.
        a.setMaxMsgCount(1);
        a.print(ErrorBase::DBG, "first");
        // This call is a DBG message, but what appears in its place is the notice, with the name
        // and colour of a warning and serial number 1. The third call prints nothing.
        a.print(ErrorBase::DBG, "second");
        a.print(ErrorBase::DBG, "third");
        // The local notice is not counted process-wide.
        if (ProbeReporter::processCount() != 1)
            return 10;
        return 0;
    });
    // A status of 10 would mean that the notice or the suppressed message had been counted
    // process-wide.
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, kGreen + line("DEBUG", "A", 0, "first") + kReset + "\n" + kBlue +
                             line("WARNING", "A", 1, kLocal) + kReset + "\n");
}

TEST_F(ErrorBaseTest, CountersStopAtTheLargestIntInsteadOfWrapping)
{
    auto child = runInChild([] {
        // Starting one below the largest int lets three messages reach and pass the end of the
        // range.
        ProbeReporter::resetProcessCounters(INT_MAX - 1);
        ProbeReporter a("A", ErrorBase::DBG);
        a.disableColor();
        // The first message shows INT_MAX - 1, the next two both show INT_MAX. A full counter
        // keeps its value and output goes on, so serial numbers can repeat there.
        a.setSerial(INT_MAX - 1);
        for (int i = 0; i < 3; ++i)
            a.print(ErrorBase::WARN, "m%d", i);
        // Both counters have to stop at the top; a wrapped one would be negative.
        if (ProbeReporter::processCount() != INT_MAX || a.serial() != INT_MAX)
            return 10;
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, w("A", INT_MAX - 1, "m0") + w("A", INT_MAX, "m1") + w("A", INT_MAX, "m2"));
}

TEST_F(ErrorBaseTest, TheLargestLocalLimitStillEndsWithOneNotice)
{
    auto child = runInChild([] {
        ProbeReporter::resetProcessCounters();
        ProbeReporter a("A", ErrorBase::DBG);
        a.disableColor();
        // An ordinary limit puts its notice at the serial number equal to the limit, as the case
        // with a limit of 2 shows. Here the notice already comes at INT_MAX - 1, where the
        // counter, which stops at INT_MAX, can still move past it.
        a.setMaxMsgCount(INT_MAX);
        a.setSerial(INT_MAX - 2);
        // The first call prints at INT_MAX - 2, the second gives the notice, and the remaining two
        // must stay silent instead of repeating it.
        for (int i = 0; i < 4; ++i)
            a.print(ErrorBase::WARN, "m%d", i);
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, w("A", INT_MAX - 2, "m0") + w("A", INT_MAX - 1, kLocal));
}
