#pragma once

// Helpers of the communicator and frame-loop tests: a communicator that shows its
// protected parts and counts the calls of its hooks, a fixture with the process's one
// handler on the loopback interface, raw peer sockets and RDB frames whose contents
// depend on their number.

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ComHandler.hh"
#include "Communicator.hh"
#include "HostTestSupport.hh"
#include "qzRDBIcd.h"

namespace CommTest {

/// A communicator whose protected operations the tests can reach, which counts its
/// hooks and runs optional test code in them.
class TestCommunicator : public Framework::Communicator
{
public:
    TestCommunicator(Framework::Controller* controller, Util::ErrorBase* reporter,
                     const std::string& iface = "lo")
        : Framework::Communicator("Module", controller, reporter, iface)
    {
    }

    using Framework::Communicator::checkConnections;
    using Framework::Communicator::checkDelayedMessages;
    using Framework::Communicator::getPortFromEnv;
    using Framework::Communicator::registerConnection;
    using Framework::Communicator::removeConnection;
    Com::ComHandler* handler() const { return mComHandler; }
    Util::ErrorBase* reporter() const { return mError; }
    double simTime() const { return mSimTime; }

    int established = 0;
    std::function<void(TestCommunicator&)> onEstablish;
    std::function<void()> onDelayedCheck; ///< runs at the start of checkDelayedMessages

protected:
    void establishConnections() override
    {
        ++established;
        if (onEstablish)
            onEstablish(*this);
    }
    void checkDelayedMessages() override
    {
        if (onDelayedCheck)
            onDelayedCheck();
        Framework::Communicator::checkDelayedMessages();
    }
};

/// The process's handler on "lo" without broadcast ports, a recording reporter at DBG
/// and the level variables unset, for the lifetime of one test.
class CommFixture : public ::testing::Test
{
protected:
    HostTest::PlainLevels mLevels;
    HostTest::RecordingReporter mReporter;
    Com::ComHandler mHandler{"Module", nullptr, false, false, "lo"};
};

/// A UDP socket bound to an ephemeral port of 127.0.0.1, closed when it goes.
class UdpPeer
{
public:
    UdpPeer()
    {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return;
        socklen_t len = sizeof(addr);
        if (getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            mPort = ntohs(addr.sin_port);
    }
    ~UdpPeer()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return mPort; }
    int fd() const { return mFd; }

    /// The next datagram, waiting at most `ms`; empty when none came.
    std::string receive(int ms = 2000) const
    {
        pollfd pfd{mFd, POLLIN, 0};
        if (poll(&pfd, 1, ms) != 1)
            return std::string();
        char buf[65536];
        const ssize_t n = recv(mFd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    /// Sends `bytes` to 127.0.0.1:`port`.
    bool sendTo(int port, const std::string& bytes) const
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int mFd = -1;
    int mPort = -1;
};

/// An RDB message of frame `frame` with one custom entry whose bytes depend on the
/// frame; `payload` bytes of entry data. Held in 32-bit words (aligned as the records).
inline std::vector<uint32_t> rdbFrame(uint32_t frame, uint32_t payload = 64)
{
    const uint32_t total = sizeof(RDB_MSG_HDR_t) + sizeof(RDB_MSG_ENTRY_HDR_t) + payload;
    std::vector<uint32_t> words((total + 3) / 4, 0);
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    RDB_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.version = RDB_VERSION;
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    hdr.dataSize = sizeof(RDB_MSG_ENTRY_HDR_t) + payload;
    hdr.frameNo = frame;
    hdr.simTime = frame * 0.01;
    std::memcpy(p, &hdr, sizeof(hdr));
    RDB_MSG_ENTRY_HDR_t entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.headerSize = sizeof(RDB_MSG_ENTRY_HDR_t);
    entry.dataSize = payload;
    entry.elementSize = payload;
    entry.pkgId = RDB_PKG_ID_CUSTOM_SCORING;
    std::memcpy(p + sizeof(hdr), &entry, sizeof(entry));
    for (uint32_t i = 0; i < payload; ++i)
        p[sizeof(hdr) + sizeof(entry) + i] = static_cast<unsigned char>(frame * 31u + i * 7u);
    return words;
}

/// Size in bytes of the message in `words`.
inline unsigned int rdbSize(const std::vector<uint32_t>& words)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, words.data(), sizeof(hdr));
    return hdr.headerSize + hdr.dataSize;
}

/// Whether `msg` is exactly the message rdbFrame(frame, payload) makes.
inline bool isFrame(const void* msg, size_t size, uint32_t frame, uint32_t payload = 64)
{
    const std::vector<uint32_t> expected = rdbFrame(frame, payload);
    return size == rdbSize(expected) && std::memcmp(msg, expected.data(), size) == 0;
}

} // namespace CommTest
