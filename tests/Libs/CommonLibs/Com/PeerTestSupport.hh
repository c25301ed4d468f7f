#pragma once
// Peers in child processes for the receive tests. A ForkedPeer forks before the
// test makes its own handler (one handler per process), waits for the port
// number the test hands it, and runs its body; the body may wait for "go"
// signals from the test between its steps.

#include "support/ChildProcess.hh"

#include "TcpTestSupport.hh"

#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace PeerTest {

class ForkedPeer
{
public:
    /// `body(port)` runs in the child once start(port) was called; its result is
    /// the child's exit code.
    explicit ForkedPeer(std::function<int(int port)> body)
    {
        // A socket pair, so that a signal to a child that is gone fails quietly
        // (MSG_NOSIGNAL) instead of ending the test with SIGPIPE.
        int toChild[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, toChild) != 0)
            return;
        mWrite = toChild[1];
        const int readFd = toChild[0];
        mChild = std::make_unique<SorvekTest::BackgroundChild>([readFd, writeFd = toChild[1], body] {
            close(writeFd);
            // Nothing of the parent's but this socket: another peer's socket held open
            // here would keep that peer from seeing the test finish.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != readFd)
                    close(fd);
            }
            sGoFd = readFd;
            int port = -1;
            if (read(readFd, &port, sizeof(port)) != sizeof(port))
                return 90;
            return body(port);
        });
        close(readFd);
    }
    ~ForkedPeer()
    {
        if (mWrite >= 0)
            close(mWrite);
    }
    void start(int port) { (void)!send(mWrite, &port, sizeof(port), MSG_NOSIGNAL); }
    /// Lets the child's next waitGo() return.
    void go()
    {
        char c = 'g';
        (void)!send(mWrite, &c, 1, MSG_NOSIGNAL);
    }
    /// Ends the signals (a waitGo() then returns false).
    void finish()
    {
        if (mWrite >= 0)
            close(mWrite);
        mWrite = -1;
    }
    int wait(int timeoutMs = 10000)
    {
        finish();
        return mChild->wait(timeoutMs);
    }
    bool running() const
    {
        // Looks without reaping: wait() still collects the exit code.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(mChild->pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false;
        return info.si_pid == 0;
    }

    /// In the child: waits for the next go(); false when the test finished.
    static bool waitGo(int timeoutMs = 10000)
    {
        pollfd p{sGoFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        char c;
        return read(sGoFd, &c, 1) == 1;
    }
    /// In the child: whether the test has signalled or finished, without waiting.
    static bool signalled()
    {
        pollfd p{sGoFd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

private:
    static inline int sGoFd = -1;
    std::unique_ptr<SorvekTest::BackgroundChild> mChild;
    int mWrite = -1;
};

/// A raw peer body: connects to 127.0.0.1:port and sends each chunk after a go()
/// (the first at once), then waits until the test finishes.
inline std::function<int(int)> rawSender(std::vector<std::string> chunks)
{
    return [chunks](int port) {
        TcpTest::Fd fd = TcpTest::connectLoopback(port);
        if (!fd.valid())
            return 91;
        for (size_t i = 0; i < chunks.size(); ++i) {
            // A generous wait: on a loaded machine the test may take many seconds over
            // what it does between two chunks.
            if (i > 0 && !ForkedPeer::waitGo(60000))
                return 92;
            if (!TcpTest::sendAll(fd.get(), chunks[i]))
                return 93;
        }
        ForkedPeer::waitGo(); // keep the connection until the test is done
        return 0;
    };
}

} // namespace PeerTest
