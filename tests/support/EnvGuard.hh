#pragma once

#include <string>

namespace SorvekTest {

/// Sets (or, with a null value, unsets) one environment variable and restores its
/// previous state when the guard goes.
class EnvGuard
{
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string mName;
    std::string mOld;
    bool mHadOld;
};

} // namespace SorvekTest
