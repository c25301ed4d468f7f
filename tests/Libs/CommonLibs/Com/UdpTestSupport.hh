#pragma once
// Small socket helpers shared by the datagram port tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UdpTest {

/// Local port a socket is bound to; -1 if it cannot be read.
inline int boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

/// Waits at most `ms` milliseconds until `fd` has something to read.
inline bool waitReadable(int fd, int ms = 2000)
{
    pollfd pfd{};
    pfd.fd = fd;
    pfd.events = POLLIN;
    return poll(&pfd, 1, ms) == 1 && (pfd.revents & POLLIN);
}

/// Owns a descriptor made by a test and closes it at the end.
class Fd
{
public:
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

} // namespace UdpTest
