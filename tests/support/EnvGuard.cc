/*
 * Copies the variable's old value before changing it; the separate flag lets the destructor tell a
 * variable that was empty from one that was unset.
 */
#include "support/EnvGuard.hh"

#include <cstdlib>

namespace SorvekTest {

EnvGuard::EnvGuard(const char* name, const char* value) : mName(name), mHadOld(false)
{
    if (const char* old = std::getenv(name)) {
        mOld = old;
        mHadOld = true;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard()
{
    if (mHadOld)
        setenv(mName.c_str(), mOld.c_str(), 1);
    else
        unsetenv(mName.c_str());
}

} // namespace SorvekTest
