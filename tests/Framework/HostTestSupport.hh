#pragma once

// Helpers shared by the module host tests: a reporter that keeps its messages, the
// environment they need, a fixture with both and an interface, and views of the plug-in
// call journal.

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorBase.hh"
#include "HostCallLog.hh"
#include "Iface.hh"
#include "support/EnvGuard.hh"

namespace HostTest {

/// The reporter's levels under short names, for `using namespace HostTest::Levels;`.
namespace Levels {
constexpr int kFatal = Util::ErrorBase::FATAL;
constexpr int kWarn = Util::ErrorBase::WARN;
constexpr int kNotice = Util::ErrorBase::NOTICE;
constexpr int kDbg = Util::ErrorBase::DBG;
} // namespace Levels

/// The level variables unset, so that reporters keep the levels they are given.
struct PlainLevels
{
    SorvekTest::EnvGuard dcLevel{"DCERRORLEVEL", nullptr};
    SorvekTest::EnvGuard qzLevel{"QZ_NOTIFY_LEVEL", nullptr};
};

struct Report
{
    int level;
    std::string text;
};

/// A reporter at DBG that keeps every message it outputs instead of printing it.
class RecordingReporter : public Util::ErrorBase
{
public:
    RecordingReporter() : Util::ErrorBase("HostTest", Util::ErrorBase::DBG) {}

    std::vector<Report> reports;

    /// Texts of the messages of one level, in order.
    std::vector<std::string> texts(int level) const
    {
        std::vector<std::string> result;
        for (const Report& r : reports)
            if (r.level == level)
                result.push_back(r.text);
        return result;
    }

    bool has(int level, const std::string& text) const
    {
        for (const Report& r : reports)
            if (r.level == level && r.text == text)
                return true;
        return false;
    }

protected:
    void processMsgStrg(const char* str, int level) override
    {
        reports.push_back({level, str});
        ++mNo;
    }
};

/// An empty call journal before and after each test, levels from the program only, a
/// recording reporter and an interface for the modules.
class HostFixture : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    PlainLevels mLevels;
    RecordingReporter mReporter;
    Framework::Iface mIface{"TestIface"};
};

/// "op:name" of every journal entry whose operation is one of `ops` (all when empty).
inline std::vector<std::string> journal(std::initializer_list<const char*> ops = {})
{
    std::vector<std::string> result;
    for (const Call& call : calls()) {
        bool wanted = ops.size() == 0;
        for (const char* op : ops)
            wanted = wanted || call.op == op;
        if (wanted)
            result.push_back(call.op + ":" + call.name);
    }
    return result;
}

/// "library:op" of every journal entry.
inline std::vector<std::string> libraryJournal()
{
    std::vector<std::string> result;
    for (const Call& call : calls())
        result.push_back(call.library + ":" + call.op);
    return result;
}

/// Whether the library at `path` is loaded in this process.
inline bool isLoaded(const char* path)
{
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

/// The low 32 bits of an address as the wrapper prints them.
inline std::string hex32(const void* ptr)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(ptr)));
    return buf;
}

} // namespace HostTest
