// A large incomplete frame handed back whole by the reader: its bytes wait in place and
// are offered again only once they have grown enough, so that the frame costs linear
// time; it still completes without further bytes, and the bound on held bytes stays.

#include "PortTCPClient.hh"

#include "TcpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/select.h>
#include <thread>

using namespace TcpTest;

namespace {

class BoundClient : public Com::PortTCPClient
{
public:
    explicit BoundClient(int port) : Com::PortTCPClient(std::string("127.0.0.1"), port, false, false) {}
    void setMaxPushBack(size_t bytes) { mMaxPushBackSize = bytes; }
};

bool readable(int fd, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
}

/// What a reader waiting for a frame of `frameSize` bytes sees.
struct Reading
{
    std::string frame;  ///< the complete frame, once delivered
    int deliveries = 0; ///< successful reads
    bool complete = false;
};

/// Reads like a framing reader: everything short of the frame goes back whole. Waits for
/// the socket between reads (up to `waitMs`), gives up after `limitS` seconds.
Reading readFrame(Com::PortTCP& port, size_t frameSize, int waitMs, double limitS)
{
    Reading r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitS);
    while (!r.complete && port.isConnected() && std::chrono::steady_clock::now() < end) {
        readable(port.getDescriptor(), waitMs);
        void* block = nullptr;
        if (!port.read(block))
            continue;
        ++r.deliveries;
        const size_t n = static_cast<size_t>(port.getTransmitSize());
        if (n >= frameSize) {
            r.frame.assign(static_cast<char*>(block), frameSize);
            r.complete = true;
        } else {
            EXPECT_TRUE(port.pushBack(block, static_cast<int>(n)));
        }
        free(block);
    }
    return r;
}

class PortTCPPushBackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mListen = listenLoopback(mPort);
        ASSERT_TRUE(mListen.valid());
        mClient = std::make_unique<BoundClient>(mPort);
        ASSERT_TRUE(mClient->open());
        mPeer = acceptWithin(mListen.get());
        ASSERT_TRUE(mPeer.valid());
    }

    /// Sends `data` in pieces of `piece` bytes from a thread of its own.
    std::thread sendInPieces(const std::string& data, size_t piece)
    {
        const int fd = mPeer.get();
        return std::thread([fd, &data, piece] {
            for (size_t at = 0; at < data.size(); at += piece)
                if (!sendAll(fd, data.substr(at, piece)))
                    return;
        });
    }

    int mPort = 0;
    Fd mListen;
    std::unique_ptr<BoundClient> mClient;
    Fd mPeer;
};

} // namespace

TEST_F(PortTCPPushBackTest, AnIncompleteFrameHandedBackWholeIsNotOfferedAgainForEveryPiece)
{
    // 16 MiB in 64 KiB pieces: a port that offered the growing frame at every read
    // (at most one receive area of 100000 bytes each) would deliver it at least 168 times.
    const std::string data = pattern('L', 16u * 1024u * 1024u);
    std::thread sender = sendInPieces(data, 65536);
    const Reading r = readFrame(*mClient, data.size(), 20, 60.0);
    sender.join();
    ASSERT_TRUE(r.complete);
    EXPECT_TRUE(r.frame == data);
    EXPECT_LT(r.deliveries, 84);
    EXPECT_EQ(mClient->getPushBackSize(), 0);
}

TEST_F(PortTCPPushBackTest, AHeldBackFrameIsDeliveredWithoutFurtherBytes)
{
    // 1.5 MiB are handed back whole; the last 0.5 MiB do not double them, and nothing
    // follows: the frame must still reach the reader.
    const std::string data = pattern('T', 2u * 1024u * 1024u);
    const size_t first = data.size() * 3 / 4;
    ASSERT_TRUE(sendAll(mPeer.get(), data.substr(0, first)));
    const Reading part = readFrame(*mClient, data.size(), 20, 0.5);
    ASSERT_FALSE(part.complete);
    ASSERT_EQ(static_cast<size_t>(mClient->getPushBackSize()), first);

    ASSERT_TRUE(sendAll(mPeer.get(), data.substr(first)));
    const Reading r = readFrame(*mClient, data.size(), 1, 10.0);
    ASSERT_TRUE(r.complete);
    EXPECT_TRUE(r.frame == data);
}

TEST_F(PortTCPPushBackTest, ATailThatGrowsWhileItIsHeldBackIsStillDeliveredEveryTime)
{
    // The reader hands back every delivery whole; each time a small piece follows at
    // once, while the tail is held back. Bytes taken in while the tail is held are new
    // data: the tail must be offered again every time, however many rounds there are.
    const auto deliver = [this](double limitS) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitS);
        while (std::chrono::steady_clock::now() < end && mClient->isConnected()) {
            void* block = nullptr;
            if (mClient->read(block)) {
                const int n = mClient->getTransmitSize();
                EXPECT_TRUE(mClient->pushBack(block, n));
                free(block);
                return n;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return -1;
    };
    const std::string head = pattern('G', 1536u * 1024u);
    ASSERT_TRUE(sendAll(mPeer.get(), head));
    int have = 0;
    for (int i = 0; i < 200 && have < static_cast<int>(head.size()); ++i)
        have = deliver(5.0);
    ASSERT_EQ(have, static_cast<int>(head.size()));
    const std::string piece = pattern('p', 4096);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(sendAll(mPeer.get(), piece));
        have += static_cast<int>(piece.size());
        int got = deliver(5.0);
        // The piece may come in two reads.
        while (got >= 0 && got < have)
            got = deliver(5.0);
        ASSERT_EQ(got, have) << "round " << round;
    }
}

TEST_F(PortTCPPushBackTest, AFrameThatNeverCompletesStillMeetsTheBoundOnHeldBytes)
{
    mClient->setMaxPushBack(3u * 1024u * 1024u);
    const std::string data = pattern('B', 8u * 1024u * 1024u);
    std::thread sender = sendInPieces(data, 65536);
    SorvekTest::StderrCapture err;
    const Reading r = readFrame(*mClient, data.size() + 1, 20, 30.0);
    const std::string out = err.stop();
    mPeer.reset(); // ends the sender should it still be blocked
    sender.join();
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(mClient->isConnected());
    EXPECT_NE(out.find("exceed the limit of <3145728> bytes"), std::string::npos) << out;
    EXPECT_EQ(mClient->getPushBackSize(), 0);
}
