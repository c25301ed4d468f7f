#include "HostCallLog.hh"

#include <utility>

namespace HostTest {

namespace {
std::vector<Call>& journal()
{
    static std::vector<Call> sCalls;
    return sCalls;
}

Hook& hook()
{
    static Hook sHook;
    return sHook;
}
} // namespace

void record(const Call& call)
{
    journal().push_back(call);
    // A copy, so that the hook may replace or remove itself.
    Hook current = hook();
    if (current)
        current(call);
}

const std::vector<Call>& calls()
{
    return journal();
}

void setHook(Hook newHook)
{
    hook() = std::move(newHook);
}

void clear()
{
    journal().clear();
    hook() = Hook();
}

} // namespace HostTest
