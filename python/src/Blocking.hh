#pragma once
// Blocking calls of the bindings: the wait runs without the interpreter lock, in slices
// short enough that Ctrl-C (a pending signal) is handled soon after it is pressed.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>

namespace SorvekPython {

/// Longest time, in seconds, between two looks at pending signals.
constexpr double kSignalSlice = 0.05;

/// Calls `slice(seconds)` without the interpreter lock, each time for at most
/// kSignalSlice seconds, until it returns true (then true) or `timeout` seconds have
/// passed (then false; a negative `timeout` waits without limit). Between two slices
/// the lock is taken back and pending signals are handled: the exception of a signal
/// handler (KeyboardInterrupt for Ctrl-C) propagates to the caller.
template <class Slice> bool waitInSlices(double timeout, Slice&& slice)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double step = timeout < 0.0 ? kSignalSlice : std::clamp(timeout - elapsed, 0.0, kSignalSlice);
        bool done;
        {
            pybind11::gil_scoped_release unlocked;
            done = slice(step);
        }
        if (done)
            return true;
        if (PyErr_CheckSignals() != 0)
            throw pybind11::error_already_set();
        if (timeout >= 0.0 && std::chrono::duration<double>(Clock::now() - start).count() >= timeout)
            return false;
    }
}

/// Raises ValueError with `why`.
[[noreturn]] inline void malformed(const std::string& why)
{
    throw pybind11::value_error(why);
}

} // namespace SorvekPython
