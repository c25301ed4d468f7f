// NO_COLOR: set to a non-empty value, reporters start without colour escapes; unset or
// empty, they start with colours as before. Each case runs in a child process, whose
// environment and standard error are its own.
#include "Error.hh"
#include "ErrorBase.hh"

#include "support/ChildProcess.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using SorvekTest::runInChild;
using Util::ErrorBase;

const std::string kBlue = "\x1b[34m";
const std::string kReset = "\x1b[0m";

/// Runs `body` in a child with NO_COLOR set to `value` (null: unset) and returns its
/// standard error.
template <typename Body> std::string stderrWithNoColor(const char* value, Body body)
{
    SorvekTest::ChildResult child = runInChild([&] {
        if (value)
            setenv("NO_COLOR", value, 1);
        else
            unsetenv("NO_COLOR");
        body();
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    return child.err;
}

struct Case
{
    const char* label;
    const char* value; ///< NO_COLOR, null for unset
    bool coloured;     ///< whether lines carry the escapes
};

const Case kCases[] = {
    {"unset", nullptr, true}, {"empty", "", true}, {"set", "1", false}, {"any text", "no", false}};

TEST(NoColorTest, ANonEmptyNoColorStartsBothReportersWithoutColour)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string base = stderrWithNoColor(c.value, [] {
            ErrorBase reporter("Sensor", ErrorBase::DBG);
            reporter.print(ErrorBase::WARN, "base");
        });
        const std::string shell = stderrWithNoColor(c.value, [] {
            Util::Error reporter("Sensor", ErrorBase::DBG);
            reporter.print(ErrorBase::WARN, "shell");
        });
        if (c.coloured) {
            EXPECT_EQ(base, kBlue + "WARNING (Sensor) / #0: \"base\"" + kReset + "\n");
            EXPECT_EQ(shell, kBlue + "WARNING (Sensor): \"shell\"\n" + kReset);
        } else {
            EXPECT_EQ(base, "WARNING (Sensor) / #0: \"base\"\n");
            EXPECT_EQ(shell, "WARNING (Sensor): \"shell\"\n");
        }
    }
}

TEST(NoColorTest, AHostThatAsksForColoursStillGetsThem)
{
    const std::string err = stderrWithNoColor("1", [] {
        ErrorBase reporter("Sensor", ErrorBase::DBG);
        reporter.enableColor();
        reporter.print(ErrorBase::WARN, "asked");
    });
    EXPECT_EQ(err, kBlue + "WARNING (Sensor) / #0: \"asked\"" + kReset + "\n");
}

TEST(NoColorTest, EndingTheLogFileRestoresTheStartingColourChoice)
{
    SorvekTest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string err = stderrWithNoColor(c.value, [&] {
            if (chdir(dir.path().c_str()) != 0)
                std::exit(3);
            Util::Error reporter("Recorder", ErrorBase::DBG);
            reporter.enableShellToFile();
            reporter.disableShellToFile();
            reporter.print(ErrorBase::WARN, "after");
        });
        const std::string line = "WARNING (Recorder): \"after\"\n";
        const std::string expected = c.coloured ? kBlue + line + kReset : line;
        ASSERT_GE(err.size(), expected.size());
        EXPECT_EQ(err.substr(err.size() - expected.size()), expected);
    }
}

} // namespace
