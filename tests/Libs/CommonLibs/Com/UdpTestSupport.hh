#pragma once
// Small socket helpers shared by the datagram port tests: socket inspection,
// a loopback socket on an ephemeral port, waiting for and taking datagrams from a
// port, opening ports that must refuse, and a process without free descriptors.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PortBase.hh"
#include "support/Fd.hh"

namespace UdpTest {

/// Releases a block handed out by a port read.
struct FreeBlock
{
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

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

/// Binds `fd` to an ephemeral port on 127.0.0.1 without address reuse; that port,
/// or -1 if it cannot be bound.
inline int bindLoopback(int fd)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return -1;
    return boundPort(fd);
}

/// Waits for a datagram on `receiver`, reads it and checks that the block handed
/// out holds exactly `bytes`. The block is released.
inline void expectDatagram(Com::PortBase& receiver, const std::string& bytes)
{
    ASSERT_TRUE(waitReadable(receiver.getDescriptor()));
    void* tgt = nullptr;
    ASSERT_TRUE(receiver.read(tgt));
    Block owned(tgt);
    ASSERT_NE(tgt, nullptr);
    ASSERT_EQ(receiver.getTransmitSize(), static_cast<int>(bytes.size()));
    EXPECT_EQ(0, std::memcmp(tgt, bytes.data(), bytes.size()));
}

/// Sends `bytes` as one datagram from `sender`, checks the size the sender
/// reports, then expects them on `receiver` as expectDatagram does.
inline void expectDelivered(Com::PortBase& sender, Com::PortBase& receiver, const std::string& bytes)
{
    ASSERT_TRUE(sender.write(const_cast<char*>(bytes.data()), bytes.size(), 0));
    EXPECT_EQ(sender.getTransmitSize(), static_cast<int>(bytes.size()));
    expectDatagram(receiver, bytes);
}

/// Checks that a read on `receiver` takes nothing: it returns false with a null
/// block and no bytes.
inline void expectNothingToRead(Com::PortBase& receiver)
{
    int marker = 0;
    void* tgt = &marker;
    EXPECT_FALSE(receiver.read(tgt));
    EXPECT_EQ(tgt, nullptr);
    EXPECT_LT(receiver.getTransmitSize(), 1);
}

/// Sends `size` bytes from `sender`, waits for them on `receiver` and reads them,
/// releasing the block; false if a step fails.
inline bool sendAndRead(Com::PortBase& sender, Com::PortBase& receiver, const char* bytes, size_t size)
{
    if (!sender.write(const_cast<char*>(bytes), size, 0) || !waitReadable(receiver.getDescriptor()))
        return false;
    void* tgt = nullptr;
    if (!receiver.read(tgt))
        return false;
    std::free(tgt);
    return true;
}

/// Opens both ports (each is tried); succeeds when both refuse and are left
/// without a descriptor, and says otherwise which one did not.
inline ::testing::AssertionResult bothRefuseToOpen(Com::PortBase& sender, Com::PortBase& receiver)
{
    const bool senderOpened = sender.open();
    const bool receiverOpened = receiver.open();
    if (senderOpened || receiverOpened)
        return ::testing::AssertionFailure()
               << (senderOpened ? "the sender opened " : "") << (receiverOpened ? "the receiver opened" : "");
    if (sender.getDescriptor() != -1 || receiver.getDescriptor() != -1)
        return ::testing::AssertionFailure() << "descriptors left: sender " << sender.getDescriptor()
                                             << ", receiver " << receiver.getDescriptor();
    return ::testing::AssertionSuccess();
}

/// Checks that `err` holds the line `fatal`, and the debug line `debug` before it.
inline void expectDebugThenFatal(const std::string& err, const std::string& debug, const std::string& fatal)
{
    SCOPED_TRACE(fatal);
    const size_t debugAt = err.find(debug);
    const size_t fatalAt = err.find(fatal);
    ASSERT_NE(fatalAt, std::string::npos) << err;
    EXPECT_LT(debugAt, fatalAt) << err;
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

/// For a child process that ends afterwards: opens both ports while the process
/// has no free descriptor. 0 when both refuse and are left without a descriptor;
/// 1 when the descriptors could not be used up; otherwise 2, with the reason on
/// the standard error stream.
inline int openWithoutFreeDescriptors(Com::PortBase& sender, Com::PortBase& receiver)
{
    NoFreeDescriptors noFds;
    if (!noFds.ok())
        return 1;
    const ::testing::AssertionResult refused = bothRefuseToOpen(sender, receiver);
    if (refused)
        return 0;
    std::fprintf(stderr, "%s\n", refused.message());
    return 2;
}

using Fd = SorvekTest::Fd;

} // namespace UdpTest
