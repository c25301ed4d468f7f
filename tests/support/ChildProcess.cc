/*
 * Runs a function in a forked process and reports how it ended. Both entry points flush stdio,
 * fork, and hand the child to runBody, which never returns; the parent polls through waitFor. The
 * reaped flag records whether the pid may still be signalled or waited for.
 */
#include "support/ChildProcess.hh"

#include "support/TempDir.hh"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace SorvekTest {

namespace {
// Folds both endings into one number: exit code 3 stays 3, death by SIGKILL (9) gives 137.
int decode(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// _exit skips the exit handlers and static destructors inherited from the parent, and does not
// flush, hence the explicit flushes.
[[noreturn]] void runBody(const std::function<int()>& body)
{
    int rc = body();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(rc);
}

/// Waits for `pid` at most `timeoutMs`; returns the decoded status or -1 on time-out.
int waitFor(int pid, int timeoutMs, bool& reaped)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wstatus = 0;
        pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            reaped = true;
            return decode(wstatus);
        }
        // An interrupted call is retried; another error, such as no such child, counts as reaped
        // so that callers leave the pid alone.
        if (r < 0 && errno != EINTR) {
            reaped = true;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
} // namespace

ChildResult runInChild(const std::function<int()>& body, int timeoutMs)
{
    ChildResult result;
    TempDir dir;
    std::string outName = dir.file("out");
    std::string errName = dir.file("err");
    // Text still buffered at the fork would be duplicated and written by both processes.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            dup2(out, 1);
        if (err >= 0)
            dup2(err, 2);
        runBody(body);
    }
    bool reaped = false;
    result.status = waitFor(pid, timeoutMs, reaped);
    // SIGKILL cannot be caught, so the blocking waitpid ends and the output files are read after
    // the child has stopped.
    if (!reaped) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        result.timedOut = true;
        result.status = -1;
    }
    result.out = TempDir::readFile(outName);
    result.err = TempDir::readFile(errName);
    return result;
}

BackgroundChild::BackgroundChild(const std::function<int()>& body) : mPid(-1), mReaped(false)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        runBody(body);
    mPid = pid;
    // Keeps kill() from passing -1 to ::kill, which would signal every process the caller may
    // signal.
    if (pid < 0)
        mReaped = true;
}

BackgroundChild::~BackgroundChild()
{
    kill();
}

int BackgroundChild::wait(int timeoutMs)
{
    if (mReaped)
        return -1;
    // A time-out leaves mReaped false, so wait() can be called again.
    return waitFor(mPid, timeoutMs, mReaped);
}

void BackgroundChild::kill()
{
    if (mReaped)
        return;
    ::kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mReaped = true;
}

} // namespace SorvekTest
