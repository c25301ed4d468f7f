#pragma once
// Small socket helpers shared by the datagram port tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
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

/// An int socket option; -1 if it cannot be read.
inline int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof(value);
    if (getsockopt(fd, level, name, &value, &len) != 0)
        return -1;
    // The kernel may answer with a single byte for the multicast options.
    return len == 1 ? static_cast<unsigned char>(value & 0xff) : value;
}

/// The socket's multicast interface (IP_MULTICAST_IF) in network order; -1 if it
/// cannot be read.
inline long multicastIface(int fd)
{
    in_addr addr{};
    socklen_t len = sizeof(addr);
    if (getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &addr, &len) != 0 || len != sizeof(addr))
        return -1;
    return static_cast<long>(addr.s_addr);
}

/// The local address a socket is bound to, in network order; -1 if it cannot be read.
inline long boundAddress(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return static_cast<long>(addr.sin_addr.s_addr);
}

/// Waits at most `ms` milliseconds until `fd` has something to read.
inline bool waitReadable(int fd, int ms = 2000)
{
    pollfd pfd{};
    pfd.fd = fd;
    pfd.events = POLLIN;
    return poll(&pfd, 1, ms) == 1 && (pfd.revents & POLLIN);
}

/// Leaves this process without a free descriptor while it lives, so that socket
/// calls fail with EMFILE: lowers the soft descriptor limit and fills every free
/// slot below it. When it goes, the slots are freed and the limit restored (the
/// sanitizers need a free descriptor to inspect objects being destroyed).
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        if (getrlimit(RLIMIT_NOFILE, &mSaved) != 0)
            return;
        rlimit lowered = mSaved;
        lowered.rlim_cur = kLimit;
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        mLowered = true;
        while (mCount < kLimit) {
            const int fd = ::open("/dev/null", O_RDONLY);
            if (fd < 0)
                break;
            mFilled[mCount++] = fd;
        }
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        if (probe >= 0)
            ::close(probe);
        else
            mOk = true;
    }
    ~NoFreeDescriptors()
    {
        for (int i = 0; i < mCount; ++i)
            ::close(mFilled[i]);
        if (mLowered)
            setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    /// True when a socket cannot be created now.
    bool ok() const { return mOk; }

private:
    static constexpr int kLimit = 32;
    rlimit mSaved{};
    bool mLowered = false;
    bool mOk = false;
    int mFilled[kLimit] = {};
    int mCount = 0;
};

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
