/*
 * Runs a TCP client port against a raw loopback listener and checks its byte stream in both
 * directions. Bytes the system does not take wait in a send buffer and go out ahead of later
 * writes; a read returns handed-back bytes first and new bytes behind them, in a block the caller
 * frees. Losing the connection empties both stores, and a later read or write connects again. The
 * fixture supplies a non-blocking client and its accepted peer, while tests of blocking modes
 * build their own client, as those modes are constructor arguments.
 */
#include "PortTCP.hh"
#include "PortTCPClient.hh"

#include "TcpTestSupport.hh"
#include "support/EnvGuard.hh"
#include "support/StderrCapture.hh"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <thread>

using namespace TcpTest;

namespace {

/// A client that lets the tests look at the stream state they arrange.
class ProbeClient : public Com::PortTCPClient
{
public:
    ProbeClient(int port, bool blockSend, bool blockRcv)
        : Com::PortTCPClient(std::string("127.0.0.1"), port, blockSend, blockRcv)
    {
    }
    size_t buffered() const { return mSendBuffer.getSize(); }
    unsigned int rcvAreaSize() const { return mBufferSize; }
    int sendTimeoutUs() const { return mTimeoutSend; }
    // Lowers the bound on handed-back bytes, so that a few kilobytes are enough to reach it.
    void setMaxPushBack(size_t bytes) { mMaxPushBackSize = bytes; }
};

// Seconds from the steady clock, which adjustments of the system time cannot move, so differences
// are true durations.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

class PortTCPTest : public ::testing::Test
{
protected:
    // The listener must exist before open(), and it fills in mPort. The connection then waits in
    // the backlog until it is accepted here.
    void SetUp() override
    {
        mListen = listenLoopback(mPort);
        ASSERT_TRUE(mListen.valid());
        mClient = std::make_unique<ProbeClient>(mPort, false, false);
        ASSERT_TRUE(mClient->open());
        mPeer = acceptWithin(mListen.get());
        ASSERT_TRUE(mPeer.valid());
    }

    /// Writes tagged blocks until the port had to keep bytes in its send buffer;
    /// returns everything written.
    std::string fillUntilBuffered(ProbeClient& client, size_t block = 65536)
    {
        shrinkBuffers(client.getDescriptor());
        std::string written;
        char tag = 'A';
        // With the default block size this ends once more than 131072 bytes are waiting. The bound
        // of 400 blocks keeps a connection that never fills from looping forever.
        for (int i = 0; i < 400 && client.buffered() <= 2 * block; ++i) {
            std::string chunk = pattern(tag, block);
            tag = tag == 'Z' ? 'A' : static_cast<char>(tag + 1);
            EXPECT_TRUE(client.write(&chunk[0], chunk.size(), -1));
            written += chunk;
        }
        EXPECT_GT(client.buffered(), 0u);
        // Let the system take what it still can, until the connection is
        // saturated and the buffered amount stays put.
        size_t last = 0;
        int stable = 0;
        // At most 200 rounds of 10 ms, ended early by three equal amounts in a row.
        for (int i = 0; i < 200 && stable < 3; ++i) {
            client.flush();
            stable = client.buffered() == last ? stable + 1 : 0;
            last = client.buffered();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Checked again, because the flushes could have emptied the buffer and callers rely on
        // waiting bytes.
        EXPECT_GT(client.buffered(), 0u);
        return written;
    }

    int mPort = 0;
    // Stays open for the whole test, so that the client can connect again and further clients can
    // be accepted.
    Fd mListen;
    std::unique_ptr<ProbeClient> mClient;
    Fd mPeer;
};

} // namespace

TEST_F(PortTCPTest, WriteOfNothingOrOfANullBlockSucceedsAndSendsNothing)
{
    char data[4] = "abc";
    EXPECT_TRUE(mClient->write(data, 0, -1));
    // The null block has to be recognised although the length says 3, because there is nothing to
    // copy from.
    EXPECT_TRUE(mClient->write(nullptr, 3, -1));
    EXPECT_EQ(readFor(mPeer.get(), 50), "");
    EXPECT_EQ(mClient->buffered(), 0u);
}

TEST_F(PortTCPTest, WrittenBytesReachThePeer)
{
    std::string msg = "hello over loopback";
    EXPECT_TRUE(mClient->write(&msg[0], msg.size(), -1));
    EXPECT_EQ(readBytes(mPeer.get(), msg.size()), msg);
}

TEST_F(PortTCPTest, BytesWrittenBehindBufferedBytesArriveInOrderOnceThePeerReads)
{
    std::string expected = fillUntilBuffered(*mClient);
    // Further writes are queued behind the buffered bytes, not sent past them.
    for (char tag : {'x', 'y', 'z'}) {
        std::string chunk = pattern(tag, 1000);
        EXPECT_TRUE(mClient->write(&chunk[0], chunk.size(), -1));
        expected += chunk;
    }
    // The three writes alone add 3000 bytes to a buffer that was not empty, so more than 3000 must
    // wait if none of them was sent past the older ones.
    EXPECT_GT(mClient->buffered(), 3000u);

    std::string received;
    // Each round flushes a little and reads a little, since the buffer can drain only as fast as
    // the peer makes room.
    waitUntil(
        [&] {
            mClient->flush();
            received += readFor(mPeer.get(), 2);
            return received.size() >= expected.size();
        },
        5000);
    // A fatal size check comes first; it tells missing bytes apart from bytes in the wrong order.
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes arrived out of order";
    EXPECT_EQ(mClient->buffered(), 0u);
}

TEST_F(PortTCPTest, LimitedSendBufferOverflowReportsOnceThenDisconnects)
{
    // A peer that reset the connection takes nothing: every byte stays buffered.
    const int fd = mClient->getDescriptor();
    resetPeer(mPeer);
    ASSERT_TRUE(waitForReset(fd));
    // With a limit of 100, the first 80 bytes fit, while 30 more would make 110 and overflow.
    ASSERT_TRUE(mClient->setSendBufferSize(100));
    std::string waiting(80, 'w');
    EXPECT_TRUE(mClient->write(&waiting[0], waiting.size(), -1));
    ASSERT_EQ(mClient->buffered(), 80u);

    std::string more(30, 'n');
    SorvekTest::StderrCapture first;
    EXPECT_FALSE(mClient->write(&more[0], more.size(), -1));
    std::string out = first.stop();
    char report[256];
    // The text must match the port's message letter for letter, including its spelling.
    snprintf(
        report, sizeof(report),
        "PortTCP::writeIntern: 1: failed buffering 30 bytes of remaining new data, decriptor = %d, port = %d",
        fd, mPort);
    EXPECT_EQ(countOf(out, report), 1u) << out;
    EXPECT_NE(out.find(reportLine("FATAL", "PortTCPClient", report)), std::string::npos) << out;
    EXPECT_NE(out.find("Package::print: mSize = 80 of 100 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find(reportLine("FATAL", "PortTCPClient",
                                  "write: port #" + std::to_string(mPort) +
                                      " no longer available. Waiting for re-connect.")),
              std::string::npos)
        << out;
    EXPECT_FALSE(mClient->isConnected());
    EXPECT_EQ(mClient->getDescriptor(), -1);
    // The 80 waiting bytes are discarded with the connection, so they cannot reach the next one.
    EXPECT_EQ(mClient->buffered(), 0u);

    // The client re-connects; a second overflow is not reported again.
    std::string none = "x";
    EXPECT_FALSE(mClient->write(&none[0], 1, -1)); // re-opens, drops these bytes
    ASSERT_TRUE(mClient->isConnected());
    mPeer = acceptWithin(mListen.get());
    ASSERT_TRUE(mPeer.valid());
    resetPeer(mPeer);
    ASSERT_TRUE(waitForReset(mClient->getDescriptor()));
    // Again 80 bytes fit and 30 more overflow. The detailed report stays silent this time although
    // the connection is a new one, while the loss itself is still announced.
    EXPECT_TRUE(mClient->write(&waiting[0], waiting.size(), -1));
    SorvekTest::StderrCapture second;
    EXPECT_FALSE(mClient->write(&more[0], more.size(), -1));
    out = second.stop();
    EXPECT_EQ(out.find("failed buffering"), std::string::npos) << out;
    EXPECT_NE(out.find("no longer available"), std::string::npos);
}

TEST_F(PortTCPTest, PushedBackTailIsOfferedTwentyTimesWithoutNewDataThenWaitsForNewBytes)
{
    std::string tail = "0123456789";
    ASSERT_TRUE(mClient->pushBack(&tail[0], 10));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        void* block = nullptr;
        ASSERT_TRUE(mClient->read(block));
        ASSERT_EQ(mClient->getTransmitSize(), 10);
        EXPECT_EQ(std::string(static_cast<char*>(block), 10), tail);
        // The block is freed right after it was handed back, so the port has to keep a copy of its
        // own.
        EXPECT_TRUE(mClient->pushBack(block, 10));
        free(block);
    }
    void* block = nullptr;
    // The 21st read without progress returns false, yet the ten bytes are kept rather than
    // dropped.
    EXPECT_FALSE(mClient->read(block));
    EXPECT_EQ(mClient->getPushBackSize(), 10);

    ASSERT_TRUE(sendAll(mPeer.get(), "abcde"));
    // Five new bytes make the tail worth offering again, and it comes first: 10 old and 5 new
    // bytes give 15.
    std::string got = readPort(*mClient, 15);
    EXPECT_EQ(got, "0123456789abcde");
}

TEST_F(PortTCPTest, CompleteFramesWaitingInThePushBackAreDeliveredWithoutNewData)
{
    // The reader takes one byte (a complete frame) per read and hands the rest
    // back; that is progress, so the limit of twenty idle reads never applies.
    std::string frames = pattern('F', 40);
    ASSERT_TRUE(mClient->pushBack(&frames[0], 40));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        void* block = nullptr;
        ASSERT_TRUE(mClient->read(block));
        // Read i gets 40 - i bytes starting at frames[i]: 40 bytes at first, one byte on the last
        // read.
        ASSERT_EQ(mClient->getTransmitSize(), 40 - i);
        EXPECT_EQ(std::string(static_cast<char*>(block), 40 - i), frames.substr(i));
        // On the last read nothing is left to hand back, and a length of 0 would be refused.
        if (40 - i > 1) {
            EXPECT_TRUE(mClient->pushBack(static_cast<char*>(block) + 1, 40 - i - 1));
        }
        free(block);
    }
    void* block = nullptr;
    EXPECT_FALSE(mClient->read(block));
    EXPECT_EQ(block, nullptr);
}

TEST_F(PortTCPTest, PushBackOfNothingIsRefusedAndKeepsTheOldBytes)
{
    std::string tail = "keep";
    ASSERT_TRUE(mClient->pushBack(&tail[0], 4));
    // Lengths of zero and below return false and leave the four stored bytes in place;
    // clearPushBack() is the way to empty the store.
    EXPECT_FALSE(mClient->pushBack(&tail[0], 0));
    EXPECT_FALSE(mClient->pushBack(&tail[0], -3));
    EXPECT_EQ(mClient->getPushBackSize(), 4);
    mClient->clearPushBack();
    EXPECT_EQ(mClient->getPushBackSize(), 0);
}

TEST_F(PortTCPTest, ReadWithNothingWaitingReturnsFalseAtOnce)
{
    // Starts as a non-null value, so the null found afterwards proves that a read without data
    // resets the pointer. It must never be freed.
    void* block = reinterpret_cast<void*>(this);
    double start = now();
    EXPECT_FALSE(mClient->read(block));
    EXPECT_EQ(block, nullptr);
    EXPECT_LT(now() - start, 1.0);
    // Nothing waiting is not the same as a lost connection, so the port stays connected.
    EXPECT_TRUE(mClient->isConnected());
}

TEST_F(PortTCPTest, ClosedPeerIsDetectedByRead)
{
    // Needed for the expected message, as the descriptor is -1 once the loss is found.
    const int fd = mClient->getDescriptor();
    mPeer.reset();
    SorvekTest::StderrCapture err;
    bool lost = waitUntil([&] {
        void* block = nullptr;
        bool got = mClient->read(block);
        free(block);
        // Both conditions are needed: a false result alone may just mean that no data has come
        // yet.
        return !got && !mClient->isConnected();
    });
    std::string out = err.stop();
    EXPECT_TRUE(lost);
    EXPECT_EQ(mClient->getDescriptor(), -1);
    EXPECT_EQ(mClient->getTransmitSize(), 0); // the count of the read that found the end of the stream
    EXPECT_NE(out.find(reportLine("WARNING", "PortTCPClient",
                                  "PortTCP::read: connection <" + std::to_string(fd) + "> lost on port #" +
                                      std::to_string(mPort) + ". ")),
              std::string::npos)
        << out;
}

TEST_F(PortTCPTest, WriteToAClosedPeerKeepsTheBytesAndTheNextReadReportsTheLoss)
{
    mPeer.reset();
    std::string msg = "into the void";
    // The first bytes may still be taken by the system; the reset that answers
    // them makes later sends fail, and the port keeps those bytes.
    bool buffered = waitUntil([&] {
        // The write reports success even when the send fails, because the bytes find room in the
        // buffer. A caller therefore learns of the loss from the read below, not from this result.
        EXPECT_TRUE(mClient->write(&msg[0], msg.size(), -1));
        return mClient->buffered() > 0;
    });
    EXPECT_TRUE(buffered);
    EXPECT_TRUE(mClient->isConnected());

    SorvekTest::StderrCapture err;
    void* block = nullptr;
    EXPECT_FALSE(mClient->read(block));
    EXPECT_NE(err.stop().find("lost on port #" + std::to_string(mPort)), std::string::npos);
    EXPECT_FALSE(mClient->isConnected());
    EXPECT_EQ(mClient->buffered(), 0u);
}

TEST_F(PortTCPTest, LostConnectionDropsStaleBytesSoTheNextConnectionStartsClean)
{
    std::string stale = "stale tail";
    // Fills the push-back store here and the send buffer in the next step, so that both hold old
    // bytes when the peer goes away.
    ASSERT_TRUE(mClient->pushBack(&stale[0], static_cast<int>(stale.size())));
    fillUntilBuffered(*mClient);
    mPeer.reset();
    ASSERT_TRUE(waitUntil([&] {
        void* block = nullptr;
        bool got = mClient->read(block);
        // Handing everything back keeps the old tail alive up to the loss, so the empty store
        // checked below is the work of the disconnect.
        if (got)
            mClient->pushBack(block, mClient->getTransmitSize());
        free(block);
        return !mClient->isConnected();
    }));
    EXPECT_EQ(mClient->getPushBackSize(), 0);
    EXPECT_EQ(mClient->buffered(), 0u);

    void* block = nullptr;
    // Returns false, since the fresh connection has brought no data yet.
    EXPECT_FALSE(mClient->read(block)); // re-connects
    ASSERT_TRUE(mClient->isConnected());
    mPeer = acceptWithin(mListen.get());
    ASSERT_TRUE(mPeer.valid());
    std::string fresh = "fresh";
    EXPECT_TRUE(mClient->write(&fresh[0], fresh.size(), -1));
    EXPECT_EQ(readBytes(mPeer.get(), 5), "fresh");
    EXPECT_EQ(readFor(mPeer.get(), 30), "") << "nothing old was sent behind the new bytes";
    ASSERT_TRUE(sendAll(mPeer.get(), "new"));
    EXPECT_EQ(readPort(*mClient, 3), "new");
}

TEST_F(PortTCPTest, BlockingSendToAPeerThatDoesNotReadTimesOut)
{
    // Time-out in milliseconds, with the accepted range of the elapsed time in seconds.
    struct Case
    {
        const char* name;
        int timeoutMs;
        double atLeast;
        double atMost;
    };
    // A time-out of 200 ms must last at least 0.2 s. A value of 0 neither fails at once nor waits
    // forever, but ends between 0.9 and 6 seconds.
    const Case cases[] = {
        {"configured time-out", 200, 0.2, 3.0},
        {"no positive time-out: default bound", 0, 0.9, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeClient client(mPort, true, false);
        ASSERT_TRUE(client.open());
        // The fixture already accepted its own client, so the next connection in the backlog is
        // the one just opened.
        Fd peer = acceptWithin(mListen.get());
        ASSERT_TRUE(peer.valid());
        shrinkBuffers(client.getDescriptor());
        ASSERT_TRUE(client.setTimeout(c.timeoutMs));

        // 8 MiB is meant to exceed what the connection can hold, so a peer that never reads stalls
        // the send.
        std::string big(8 * 1024 * 1024, 'b');
        SorvekTest::StderrCapture err;
        double start = now();
        EXPECT_FALSE(client.write(&big[0], big.size(), -1));
        double elapsed = now() - start;
        std::string out = err.stop();
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.atMost);
        EXPECT_NE(out.find(reportLine("FATAL", "PortTCPClient",
                                      "writeIntern: port #" + std::to_string(mPort) +
                                          " timed out during sending.")),
                  std::string::npos)
            << out;
        EXPECT_FALSE(client.isConnected());
    }
}

TEST_F(PortTCPTest, BlockingSendWhoseWaitKeepsFailingEndsAtTheSendTimeOut)
{
    // A descriptor number that names nothing open: every wait fails at once.
    int closedFd = 4000;
    // Searches upwards from 4000 until fcntl() fails, which means that the number is not in use.
    while (fcntl(closedFd, F_GETFD) != -1)
        ++closedFd;
    ProbeClient client(mPort, true, false);
    // The client was never opened; giving it a descriptor makes the write go straight to waiting
    // on it. The port number then matters for the message alone.
    client.setDescriptor(closedFd);
    ASSERT_TRUE(client.setTimeout(20));
    std::string msg = "nowhere";
    SorvekTest::StderrCapture err;
    // The failing waits must count against the 20 ms as well, or the write would retry without
    // end.
    EXPECT_FALSE(client.write(&msg[0], msg.size(), -1));
    std::string out = err.stop();
    EXPECT_NE(out.find("PortTCP::writeIntern: select()"), std::string::npos) << out;
    EXPECT_NE(
        out.find(reportLine("FATAL", "PortTCPClient",
                            "writeIntern: port #" + std::to_string(mPort) + " timed out during sending.")),
        std::string::npos)
        << out;
    EXPECT_EQ(client.getDescriptor(), -1);
}

TEST_F(PortTCPTest, BlockingSendDeliversEveryByteToAReadingPeer)
{
    ProbeClient client(mPort, true, false);
    ASSERT_TRUE(client.open());
    Fd peer = acceptWithin(mListen.get());
    ASSERT_TRUE(peer.valid());
    shrinkBuffers(client.getDescriptor());
    ASSERT_TRUE(client.setTimeout(5000)); // the reading thread may be scheduled late
    std::string big = pattern('B', 512 * 1024);
    std::string received;
    // The write blocks until the peer makes room, so one thread doing both would stall. The
    // received text is read by the main thread only after join().
    std::thread reader([&] { received = readBytes(peer.get(), big.size(), 10000); });
    EXPECT_TRUE(client.write(&big[0], big.size(), -1));
    reader.join();
    EXPECT_TRUE(received == big);
    // In blocking mode the write sends everything itself and leaves nothing for a later flush.
    EXPECT_EQ(client.buffered(), 0u);
}

TEST_F(PortTCPTest, ReceiveAreaHasAMinimumOf1024Bytes)
{
    // The request for 100 bytes is accepted but raised to 1024.
    ASSERT_TRUE(mClient->setRcvBufferSize(100));
    EXPECT_EQ(mClient->rcvAreaSize(), 1024u);
    ASSERT_TRUE(sendAll(mPeer.get(), pattern('R', 3000)));
    // All 3000 bytes must be pending first; otherwise the read could return fewer than 1024 for
    // lack of data and prove nothing about the area.
    ASSERT_TRUE(waitUntil([&] {
        int pending = 0;
        ioctl(mClient->getDescriptor(), FIONREAD, &pending);
        return pending >= 3000;
    }));
    void* block = nullptr;
    ASSERT_TRUE(mClient->read(block));
    EXPECT_EQ(mClient->getTransmitSize(), 1024);
    free(block);
    // The other 1976 bytes stay in the system and come with later reads.
    EXPECT_EQ(readPort(*mClient, 3000 - 1024), pattern('R', 3000).substr(1024));
}

TEST_F(PortTCPTest, SendTimeOutIsGivenInMillisecondsAndKeptInMicroseconds)
{
    // The default is 10 ms before any call to setTimeout().
    EXPECT_EQ(mClient->sendTimeoutUs(), 10000);
    // Milliseconds whose microseconds pass the integer range keep the longest time-out
    // of their sign, never one that wrapped round to the other sign or to a short one.
    const struct
    {
        int ms;
        int us;
    } cases[] = {
        {250, 250000},
        {0, 0},
        {-1, -1000},
        {INT_MAX / 1000, INT_MAX / 1000 * 1000},
        {INT_MAX / 1000 + 1, INT_MAX},
        {INT_MAX, INT_MAX},
        {INT_MIN / 1000 - 1, INT_MIN},
        {INT_MIN, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_TRUE(mClient->setTimeout(c.ms));
        EXPECT_EQ(mClient->sendTimeoutUs(), c.us);
    }
}

TEST_F(PortTCPTest, FrameThatCanNeverCompleteDropsTheConnectionAtTheBound)
{
    mClient->setMaxPushBack(4096);
    std::string part = pattern('P', 3000);
    ASSERT_TRUE(sendAll(mPeer.get(), part));
    std::string first = readPort(*mClient, 3000);
    ASSERT_EQ(first.size(), 3000u);
    // 3000 bytes are within the bound of 4096, so they are offered again together with the next
    // 3000.
    ASSERT_TRUE(mClient->pushBack(&first[0], 3000));
    ASSERT_TRUE(sendAll(mPeer.get(), part));

    SorvekTest::StderrCapture err;
    bool dropped = waitUntil([&] {
        void* block = nullptr;
        bool got = mClient->read(block);
        // Behaves like a reader whose frame is never complete. Once all 6000 bytes are handed
        // back, the next read finds them over the bound and drops the connection.
        if (got)
            mClient->pushBack(block, mClient->getTransmitSize());
        free(block);
        return !mClient->isConnected();
    });
    std::string out = err.stop();
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("exceed the limit of <4096> bytes"), std::string::npos) << out;
    EXPECT_EQ(mClient->getPushBackSize(), 0);
}

TEST_F(PortTCPTest, AHandedBackTailOfExactlyTheBoundIsDeliveredAndOneByteMoreDropsTheConnection)
{
    const size_t kBound = 4096;
    const struct
    {
        size_t tail;
        bool delivered;
    } cases[] = {{kBound - 1, true}, {kBound, true}, {kBound + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // A fresh client for each case, because the last one loses its connection.
        ProbeClient client(mPort, false, false);
        ASSERT_TRUE(client.open());
        Fd peer = acceptWithin(mListen.get());
        ASSERT_TRUE(peer.valid());
        client.setMaxPushBack(kBound);
        std::string tail = pattern('T', c.tail);
        // Succeeds for the oversized tail too, as the bound is applied by the read and not while
        // handing back.
        ASSERT_TRUE(client.pushBack(&tail[0], static_cast<int>(tail.size())));

        SorvekTest::StderrCapture err;
        void* block = nullptr;
        const bool got = client.read(block);
        const std::string out = err.stop();
        EXPECT_EQ(got, c.delivered);
        EXPECT_EQ(client.isConnected(), c.delivered);
        if (c.delivered) {
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(std::string(static_cast<char*>(block),
                                    static_cast<size_t>(client.getTransmitSize())) == tail);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find("<" + std::to_string(c.tail) + "> bytes of an incomplete frame on port #" +
                               std::to_string(mPort) + " exceed the limit of <4096> bytes"),
                      std::string::npos)
                << out;
            EXPECT_EQ(client.getPushBackSize(), 0);
        }
        free(block);
    }
}

TEST_F(PortTCPTest, NewBytesBeyondThePushBackBoundAreDeliveredWhenNothingWasHandedBack)
{
    // The bound is on the handed-back tail, not on what one read of a large
    // receive area brings.
    mClient->setMaxPushBack(1024);
    // An area of 8192 bytes can take all 6000 in a single read, well over the push-back bound of
    // 1024.
    ASSERT_TRUE(mClient->setRcvBufferSize(8192));
    const std::string block = pattern('N', 6000);
    ASSERT_TRUE(sendAll(mPeer.get(), block));
    // Waits for the whole block, so that one read is enough to bring all of it.
    ASSERT_TRUE(waitUntil([&] {
        int pending = 0;
        ioctl(mClient->getDescriptor(), FIONREAD, &pending);
        return pending >= 6000;
    }));
    void* got = nullptr;
    ASSERT_TRUE(mClient->read(got));
    ASSERT_EQ(mClient->getTransmitSize(), 6000);
    EXPECT_TRUE(std::string(static_cast<char*>(got), 6000) == block);
    free(got);
    EXPECT_TRUE(mClient->isConnected());
}

TEST_F(PortTCPTest, DebugReportsShowNonTextBytesEscapedAndOnlyTheBytesReceived)
{
    // Declared first and so destroyed last: the level holds for the whole life of the client.
    SorvekTest::EnvGuard level("DCERRORLEVEL", "DBG");
    ProbeClient client(mPort, false, false);
    ASSERT_TRUE(client.open());
    Fd peer = acceptWithin(mListen.get());
    ASSERT_TRUE(peer.valid());

    std::string one = "Q";
    ASSERT_TRUE(client.pushBack(&one[0], 1));
    // Six bytes: two letters, a control byte, a newline, a backslash and 0xFF. Printable ones
    // appear as they are, the newline and the backslash by their short escapes, the others as two
    // hex digits.
    const std::string wire("ab\x01\n\\\xff", 6);
    ASSERT_TRUE(sendAll(peer.get(), wire));
    SorvekTest::StderrCapture err;
    // One handed-back byte and six new ones.
    std::string got = readPort(client, 7);
    std::string out = err.stop();
    EXPECT_EQ(got, "Q" + wire);
    EXPECT_NE(out.find(reportLine("DEBUG", "PortTCPClient",
                                  "read: port " + std::to_string(mPort) +
                                      " getting <1> bytes from push-back, magicNo = -1")),
              std::string::npos)
        << out;
    // The raw message shows just the six new bytes; the target line below it has the handed-back Q
    // in front.
    EXPECT_NE(out.find(reportLine("DEBUG", "PortTCPClient", "read: raw message = <ab\\x01\\n\\\\\\xFF>")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(reportLine("DEBUG", "PortTCPClient", "read: tgt = <Qab\\x01\\n\\\\\\xFF>")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(reportLine("DEBUG", "PortTCPClient",
                                  "PortTCP::clearPushBack: called for port " + std::to_string(mPort))),
              std::string::npos)
        << out;
}

TEST_F(PortTCPTest, PeerSendingGarbageAndVanishingMidStreamNeverBreaksThePort)
{
    // The fixed seed repeats the same garbage and the same random tails on each run.
    std::mt19937 rng(12345);
    std::string garbage(200000, '\0');
    for (char& c : garbage)
        c = static_cast<char>(rng() & 0xff);
    ASSERT_TRUE(sendAll(mPeer.get(), garbage.substr(0, 150000)));
    // Lingering with zero seconds turns the close below into a reset instead of an orderly end of
    // the stream.
    struct linger abort = {1, 0};
    setsockopt(mPeer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    mPeer.reset(); // reset mid-stream

    size_t total = 0;
    bool lost = waitUntil([&] {
        void* block = nullptr;
        if (mClient->read(block)) {
            total += static_cast<size_t>(mClient->getTransmitSize());
            // hand back a random tail, as a reader waiting for a frame would
            int keep = static_cast<int>(rng() % static_cast<unsigned>(mClient->getTransmitSize() + 1));
            if (keep > 0)
                mClient->pushBack(static_cast<char*>(block) + mClient->getTransmitSize() - keep, keep);
            free(block);
        }
        if (!mClient->isConnected())
            return true;
        // Writing in each round also drives the send side against a connection that is already
        // gone.
        std::string more = "answer";
        mClient->write(&more[0], more.size(), -1);
        return false;
    });
    EXPECT_TRUE(lost);
    // Handed-back bytes are counted again each time they are offered, so the total says only that
    // something was read.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(mClient->getPushBackSize(), 0);
}

TEST_F(PortTCPTest, BlockingReceiveWaitsForData)
{
    ProbeClient client(mPort, false, true);
    ASSERT_TRUE(client.open());
    EXPECT_TRUE(client.isConnected());
    Fd peer = acceptWithin(mListen.get());
    ASSERT_TRUE(peer.valid());
    // Sends after 50 ms, so that the read normally starts with nothing waiting and has to block.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(peer.get(), "late");
    });
    void* block = nullptr;
    EXPECT_TRUE(client.read(block));
    // Joined before the fatal check, because leaving the test with a joinable thread would end the
    // program.
    sender.join();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(block), static_cast<size_t>(client.getTransmitSize())), "late");
    free(block);
}

TEST_F(PortTCPTest, DescriptorsBeyondTheSelectSetCapacityAreWaitedOnCorrectly)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int high = FD_SETSIZE + 476; // 1500 with the usual capacity of 1024
    // The limit is one more than the highest usable number, so descriptor 1500 needs a limit of at
    // least 1501.
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        if (limit.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "the descriptor limit does not allow descriptor " << high;
        limit.rlim_cur = static_cast<rlim_t>(high) + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    const int low = mClient->getDescriptor();
    // The copy refers to the same connection, so closing the low number afterwards does not end
    // it. The port then has to wait on a number that does not fit an fd_set.
    ASSERT_EQ(dup2(low, high), high);
    close(low);
    mClient->setDescriptor(high);

    ASSERT_TRUE(sendAll(mPeer.get(), "far away"));
    EXPECT_EQ(readPort(*mClient, 8), "far away");
    EXPECT_EQ(mClient->getNoReadyWrite(1000, -1), 1);
    // The eight bytes were all read above, so the connection is ready for writing but has nothing
    // to read.
    EXPECT_EQ(mClient->getNoReadyRead(0, -1), 0);
    std::string msg = "and back";
    EXPECT_TRUE(mClient->write(&msg[0], msg.size(), -1));
    EXPECT_EQ(readBytes(mPeer.get(), msg.size()), msg);
}
