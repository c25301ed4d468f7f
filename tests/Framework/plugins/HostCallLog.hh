#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Process-wide journal of the calls the test plug-ins receive. It lives in a shared
// library of its own that both the tests and the plug-ins link, so it survives the
// modules and their libraries and the tests can read it after they are gone.
namespace HostTest {

struct Call
{
    std::string library; ///< label of the plug-in library that recorded the call
    /// "factory", "ctor", "init", "setName", "setData", "update", "reset", "handleMessage", "unload", "dtor"
    std::string op;
    std::string name; ///< the module's name (for setName: the name it was given)
    const void* module = nullptr;
    unsigned long frameNo = 0;
    const void* data = nullptr; ///< interface of setData/update, bytes of handleMessage
    bool force = false;
    double simTime = 0.0;
    size_t size = 0;
    int protocol = 0;
};

using Hook = std::function<void(const Call&)>;

/// Appends the call, then runs the hook (if any) with it.
void record(const Call& call);

/// Everything recorded since the last clear().
const std::vector<Call>& calls();

/// Installs a hook that runs after each recorded call; an empty one removes it.
void setHook(Hook hook);

/// Forgets the recorded calls and the hook.
void clear();

} // namespace HostTest
