#pragma once

#include <functional>
#include <string>

namespace SorvekTest {

/// What a child process left behind.
struct ChildResult
{
    int status = -1; ///< exit code; 128 + signal when killed; -1 when it timed out or fork failed
    bool timedOut = false;
    std::string out; ///< what it wrote to standard output
    std::string err; ///< what it wrote to standard error
};

/// Forks, runs `body` in the child and exits with its result (after flushing stdio);
/// the parent waits at most `timeoutMs` and kills the child when it takes longer.
/// The child's standard output and error are collected into the result. Use it for
/// behaviour that changes process-wide state (message counters, redirected streams)
/// or ends the process.
ChildResult runInChild(const std::function<int()>& body, int timeoutMs = 20000);

/// A child that runs on in the background until waited for or killed; the object
/// kills and reaps it when it goes.
class BackgroundChild
{
public:
    explicit BackgroundChild(const std::function<int()>& body);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    int pid() const { return mPid; }
    /// Waits at most `timeoutMs`; exit code, 128 + signal, or -1 on time-out.
    int wait(int timeoutMs = 20000);
    /// Sends SIGKILL and reaps the child.
    void kill();

private:
    int mPid;
    bool mReaped;
};

} // namespace SorvekTest
