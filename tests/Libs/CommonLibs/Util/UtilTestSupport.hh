#pragma once

// Helpers shared by the reporter tests: the colour escapes and limit notices of the
// output, a view of the message counters, and a fixture that keeps the level and limit
// variables out of the tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ErrorBase.hh"
#include "support/EnvGuard.hh"

namespace UtilTestSupport {

inline const std::string kRed = "\x1b[31m";
inline const std::string kBlue = "\x1b[34m";
inline const std::string kGreen = "\x1b[32m";
inline const std::string kReset = "\x1b[0m";
inline const std::string kGlobal = "Global maximum number of printable messages reached. Output stopped!";
inline const std::string kLocal = "Local maximum number of printable messages reached. Output stopped!";

/// A level and the escape its lines start with while colours are on ("" for none).
struct LevelColour
{
    int level;
    std::string colour;
};

/// Names a case in test listings by its level, so that test names stay stable.
inline void PrintTo(const LevelColour& c, std::ostream* os)
{
    *os << "level " << c.level;
}

/// A reporter of class `Reporter` (ErrorBase or a class derived from it) that gives the
/// tests access to its serial number and to the process-wide counters.
template <class Reporter> class Probe : public Reporter
{
public:
    using Reporter::Reporter;

    int serial() const { return this->mNo; }
    void setSerial(int no) { this->mNo = no; }
    static int processCount() { return Reporter::sMsgCount; }
    static int processLimit() { return Reporter::sMaxMsgCount; }
    /// Only for child processes: starts the process-wide counting afresh.
    static void resetProcessCounters(int count = 0)
    {
        Reporter::sMsgCount = count;
        Reporter::sMaxMsgCount = -1;
    }
};

/// Leaves the level and limit variables unset for the duration of a test.
class UnsetLevelsTest : public ::testing::Test
{
protected:
    SorvekTest::EnvGuard mDcLevel{"DCERRORLEVEL", nullptr};
    SorvekTest::EnvGuard mNotifyLevel{"QZ_NOTIFY_LEVEL", nullptr};
    SorvekTest::EnvGuard mMaxCount{"QZ_MAX_MSG_COUNT", nullptr};
};

} // namespace UtilTestSupport
