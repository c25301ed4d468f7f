/*
 * Checks the conversion between a NetMessage and its byte form, and the cutting of a TCP stream
 * into frames. Wrapping and unwrapping are compared with a hand-written byte array and with a
 * separate encoder, so an error made in both directions still shows. The stream tests write raw
 * bytes at one end of a loopback connection and call receive() on the client port at the other.
 * Bytes that receive() cannot use yet go back into the port's push-back store, so the state
 * between two calls lives in the port and not in the package.
 */
#include "NetPackage.hh"
#include "NetMessage.hh"
#include "PortTCPClient.hh"

#include "MsgTestSupport.hh"
#include "TcpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <thread>

using namespace TcpTest;

namespace {

// Goes by the size and not by a terminator, because a payload holds zero bytes in its middle.
std::string contents(const Com::NetPackage& pkg)
{
    return std::string(static_cast<const char*>(pkg.getData()), pkg.getSize());
}

/// A client port connected to a raw loopback peer that the test writes to.
struct StreamPair
{
    // The listener must exist before open(), which needs its port number and something to connect
    // to. A constructor cannot use the ASSERT macros, so failures are only recorded here and each
    // test must check ok() before it uses the pair.
    StreamPair()
    {
        int port = 0;
        listener = listenLoopback(port);
        client = std::make_unique<Com::PortTCPClient>(std::string("127.0.0.1"), port, false, false);
        opened = client->open();
        peer = acceptWithin(listener.get());
    }
    bool ok() const { return opened && peer.valid(); }

    /// receive() until it yields a package or `timeoutMs` passed.
    bool receiveWithin(Com::NetPackage& pkg, int timeoutMs = 2000)
    {
        // Repeating receive() loses nothing: the bytes of an incomplete frame wait in the client's
        // push-back for the next attempt.
        return waitUntil([&] { return pkg.receive(client.get()); }, timeoutMs);
    }

    Fd listener;
    std::unique_ptr<Com::PortTCPClient> client;
    bool opened = false;
    Fd peer;
};

} // namespace

TEST(NetPackageTest, WrapsTheSmallestExampleByteForByte)
{
    Com::NetMessage msg;
    msg.setSender("s");
    msg.setReceiver("r");
    msg.setText("hi");
    msg.setNo(1);
    msg.setFlag(2);
    Com::NetPackage pkg(msg);
    // Numbers are little-endian: the message number 1 stands at offset 4 and the flags 2 at offset
    // 8. Each name follows its own 4-byte size, which counts the terminator, so "s" has size 2 and
    // the empty original receiver has size 1. The text has no size field and runs to the final
    // zero.
    const unsigned char expected[32] = {29,  0, 0, 0, 1, 0, 0,   0, 2, 0, 0, 0, 2, 0,   0,   0,
                                        's', 0, 2, 0, 0, 0, 'r', 0, 1, 0, 0, 0, 0, 'h', 'i', 0};
    ASSERT_EQ(pkg.getSize(), sizeof(expected));
    EXPECT_EQ(std::memcmp(pkg.getData(), expected, sizeof(expected)), 0);

    StreamPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pkg.send(pair.client.get()));
    const std::string wire = readBytes(pair.peer.get(), 36);
    ASSERT_EQ(wire.size(), 36u);
    // The length in front of a frame counts its own 4 bytes: 4 + 32 = 36.
    EXPECT_EQ(MsgTest::getU32(wire, 0), 36u);
    EXPECT_EQ(wire.substr(4), std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST(NetPackageTest, WrappingMatchesTheTestsOwnEncoder)
{
    MsgTest::Fields f;
    f.no = 77;
    f.flags = 2 | 8;
    f.sender = "Module";
    f.receiver = "GUI";
    f.orig = "ProcMgr";
    f.text = "cmd(a=\"x, y\", b=2)";
    Com::NetMessage msg("GUI", f.text);
    msg.setSender(f.sender);
    // The constructor set the original receiver to "GUI" too; a different value here shows that
    // the two names are written separately.
    msg.setOrigReceiver(f.orig);
    msg.setNo(f.no);
    msg.setFlag(f.flags);
    Com::NetPackage pkg(msg);
    EXPECT_EQ(contents(pkg), MsgTest::payload(f));
}

TEST(NetPackageTest, UnwrapsAFrameOfTheTestsOwnEncoder)
{
    MsgTest::Fields f;
    f.no = -5;
    f.flags = 6;
    f.sender = "A";
    f.receiver = "Bee";
    f.orig = "Cee";
    f.text = "t(x=1)";
    const std::string p = MsgTest::payload(f);
    Com::NetPackage pkg(const_cast<char*>(p.data()), p.size());
    Com::NetMessage msg;
    // The command is not part of the frame, so unwrapping must leave it alone. The flag 8 is
    // preset to show that the frame's 6 replaces it; adding would give 14.
    msg.setCommand("kept");
    msg.setFlag(8);
    ASSERT_TRUE(pkg.unwrapMessage(msg));
    EXPECT_EQ(msg.getNo(), -5);
    EXPECT_EQ(msg.getFlags(), 6); // flags are replaced, not added
    EXPECT_EQ(msg.getSender(), "A");
    EXPECT_EQ(msg.getReceiver(), "Bee");
    EXPECT_EQ(msg.getOrigReceiver(), "Cee");
    EXPECT_EQ(msg.getText(), "t(x=1)");
    EXPECT_EQ(msg.getCommand(), "kept");
}

TEST(NetPackageTest, AnEmptyOrigReceiverLeavesTheMessagesOwn)
{
    MsgTest::Fields f;
    f.sender = "S";
    f.receiver = "R";
    f.text = "x()";
    const std::string p = MsgTest::payload(f);
    Com::NetPackage pkg(const_cast<char*>(p.data()), p.size());
    Com::NetMessage msg;
    // An empty original receiver in the frame means "not given" and must not erase the value
    // already held, whereas the receiver is taken over.
    msg.setOrigReceiver("Before");
    ASSERT_TRUE(pkg.unwrapMessage(msg));
    EXPECT_EQ(msg.getOrigReceiver(), "Before");
    EXPECT_EQ(msg.getReceiver(), "R");
}

TEST(NetPackageTest, MalformedPayloadsAreRefusedWithoutReadingBeyondThem)
{
    MsgTest::Fields f;
    f.sender = "Snd";
    f.receiver = "Rcv";
    f.orig = "";
    f.text = "text";
    const std::string good = MsgTest::payload(f);
    // Offsets within `good`: sender size 12, sender 16..19, receiver size 20,
    // receiver 24..27, orig size 28, orig 32, text 33..37.
    auto withU32 = [&](size_t at, uint32_t v) {
        std::string p = good;
        // Overwrites four bytes of a copy in little-endian order, so `good` stays intact for the
        // other cases and the final check.
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return p;
    };
    // Each case breaks one thing in a payload of 38 bytes. The original receiver starts at 32, so
    // a claimed size of 7 would end at 39, one byte past the payload. Cutting at 33 ends right
    // after its terminator and leaves no text.
    struct Case
    {
        const char* name;
        std::string payload;
    } cases[] = {
        {"empty", ""},
        {"shorter than the fixed part", good.substr(0, 15)},
        {"sender size below 1", withU32(12, 0)},
        {"sender size negative", withU32(12, 0x80000000u)},
        {"sender size past the payload", withU32(12, 1000)},
        {"sender without terminator",
         [&] {
             std::string p = good;
             p[19] = 'X';
             return p;
         }()},
        {"receiver size field cut off", good.substr(0, 22)},
        {"receiver size past the payload", withU32(20, static_cast<uint32_t>(good.size()))},
        {"orig size below 1", withU32(28, 0)},
        {"orig size past the payload", withU32(28, 7)},
        {"no text at all", good.substr(0, 33)},
        {"text without terminator", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that the sanitizers catch any read beyond it.
        std::unique_ptr<char[]> exact(new char[c.payload.size() + 1]);
        std::memcpy(exact.get(), c.payload.data(), c.payload.size());
        Com::NetPackage pkg(c.payload.empty() ? nullptr : exact.get(), c.payload.size());
        Com::NetMessage msg("Old", "old()");
        msg.setSender("OldSender");
        msg.setNo(9);
        // A refusal must leave the message as it was, even when the fault is in the text and the
        // sender before it was readable. So no field may be stored until the whole payload has
        // passed.
        EXPECT_FALSE(pkg.unwrapMessage(msg));
        EXPECT_EQ(msg.getText(), "old()");
        EXPECT_EQ(msg.getSender(), "OldSender");
        EXPECT_EQ(msg.getNo(), 9);
    }
    Com::NetPackage pkg(const_cast<char*>(good.data()), good.size());
    Com::NetMessage msg;
    EXPECT_TRUE(pkg.unwrapMessage(msg));
    EXPECT_EQ(msg.getText(), "text");
}

TEST(NetPackageTest, TwoFramesInOneReadAreTakenOneAfterTheOther)
{
    StreamPair pair;
    ASSERT_TRUE(pair.ok());
    MsgTest::Fields a, b;
    a.sender = b.sender = "P";
    a.receiver = b.receiver = "Q";
    a.text = "first()";
    b.text = "second()";
    ASSERT_TRUE(sendAll(pair.peer.get(), MsgTest::frame(a) + MsgTest::frame(b)));
    Com::NetPackage pkg(nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return pair.client->getNoReadyRead(0, -1) > 0; }));
    // Both frames must be in the first read: wait until the socket holds all bytes.
    ASSERT_TRUE(waitUntil([&] {
        int avail = 0;
        return ioctl(pair.client->getDescriptor(), FIONREAD, &avail) == 0 &&
               avail >= static_cast<int>(MsgTest::frame(a).size() + MsgTest::frame(b).size());
    }));
    // One read brings in both frames. The first is returned and the second goes back whole, with
    // its length field, so that the next call can parse it like fresh data.
    ASSERT_TRUE(pkg.receive(pair.client.get()));
    EXPECT_EQ(contents(pkg), MsgTest::payload(a));
    EXPECT_EQ(pair.client->getPushBackSize(), static_cast<int>(MsgTest::frame(b).size()));
    EXPECT_EQ(pkg.getPortPtr(), pair.client.get());
    EXPECT_EQ(pkg.getPort().getId(), pair.client->getId());
    ASSERT_TRUE(pkg.receive(pair.client.get())); // from the push-back, no new data
    EXPECT_EQ(contents(pkg), MsgTest::payload(b));
    EXPECT_EQ(pair.client->getPushBackSize(), 0);
}

TEST(NetPackageTest, ASplitFrameIsKeptUntilItIsComplete)
{
    StreamPair pair;
    ASSERT_TRUE(pair.ok());
    MsgTest::Fields f;
    f.sender = "P";
    f.receiver = "Q";
    f.text = std::string(500, 'z');
    const std::string wire = MsgTest::frame(f);
    Com::NetPackage pkg(nullptr, 0);

    // Exactly 3 bytes: nothing is returned and they are pushed back.
    ASSERT_TRUE(sendAll(pair.peer.get(), wire.substr(0, 3)));
    // Three bytes do not even complete the 4-byte length field, so the frame size is still
    // unknown.
    ASSERT_TRUE(waitUntil([&] {
        pkg.receive(pair.client.get());
        return pair.client->getPushBackSize() == 3;
    }));
    EXPECT_EQ(pkg.getSize(), 0u);
    ASSERT_TRUE(sendAll(pair.peer.get(), wire.substr(3, 200)));
    // Now the length is known but the frame is not complete. Each attempt takes the stored bytes
    // out and puts them back, so the count must settle at 3 + 200 = 203 and not grow with the
    // number of calls.
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_FALSE(pkg.receive(pair.client.get()));
        return pair.client->getPushBackSize() == 203;
    }));
    ASSERT_TRUE(sendAll(pair.peer.get(), wire.substr(203)));
    ASSERT_TRUE(pair.receiveWithin(pkg));
    EXPECT_EQ(contents(pkg), MsgTest::payload(f));
    EXPECT_EQ(pair.client->getPushBackSize(), 0);
}

TEST(NetPackageTest, AFrameLengthOutsideItsBoundsDropsTheConnection)
{
    struct Case
    {
        const char* name;
        uint32_t total;
    } cases[] = {
        {"zero", 0}, {"below its own field", 3}, {"above the cap", 1024u * 1024u + 1}, {"huge", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamPair pair;
        ASSERT_TRUE(pair.ok());
        std::string wire;
        // A length below 4 cannot even cover its own field, and the cap is 1 MiB, so 1048577 is
        // the first value too large. After a bad length the start of the next frame is unknown,
        // which is why the connection is given up.
        MsgTest::putU32(wire, c.total);
        wire += std::string(60, 'q');
        ASSERT_TRUE(sendAll(pair.peer.get(), wire));
        Com::NetPackage pkg(nullptr, 0);
        SorvekTest::StderrCapture cap;
        // receive() returns false both before the bytes arrive and when it refuses them, so the
        // closed descriptor is the sign to wait for.
        ASSERT_TRUE(waitUntil([&] {
            EXPECT_FALSE(pkg.receive(pair.client.get()));
            return pair.client->getDescriptor() < 0;
        })) << "the stream was kept";
        EXPECT_EQ(pair.client->getPushBackSize(), 0);
        EXPECT_NE(cap.stop().find("NetPackage::receive(): frame length <" + std::to_string(c.total) + ">"),
                  std::string::npos);
        // The peer sees the connection go.
        EXPECT_TRUE(waitUntil([&] {
            char b;
            return ::recv(pair.peer.get(), &b, 1, MSG_DONTWAIT) == 0;
        }));
    }
}

TEST(NetPackageTest, TheLargestFrameWithinTheCapIsTaken)
{
    StreamPair pair;
    ASSERT_TRUE(pair.ok());
    MsgTest::Fields f;
    f.sender = "P";
    f.receiver = "Q";
    // The frame adds 34 bytes to the text: 4 for the length, 28 up to and including the size of
    // the original receiver, and 2 for the last two terminators.
    f.text = std::string(1024u * 1024u - 4 - 28 - 2, 'm');
    const std::string wire = MsgTest::frame(f);
    ASSERT_EQ(wire.size(), 1024u * 1024u);
    // The socket buffers may not hold a whole MiB, so sending has to run beside the receiving or
    // both could wait forever. The join comes before the assertion on `got`, because leaving the
    // test with a joinable thread would terminate the program.
    std::thread writer([&] { sendAll(pair.peer.get(), wire); });
    Com::NetPackage pkg(nullptr, 0);
    const bool got = pair.receiveWithin(pkg, 10000);
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(pkg.getSize(), wire.size() - 4);
}

TEST(NetPackageTest, RawReceiveTakesEverythingAndRecordsThePort)
{
    StreamPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(sendAll(pair.peer.get(), "raw bytes"));
    Com::NetPackage pkg(nullptr, 0);
    EXPECT_FALSE(pkg.receiveRaw(nullptr));
    ASSERT_TRUE(waitUntil([&] { return pkg.receiveRaw(pair.client.get()); }));
    // Raw receiving looks for no length field; the bytes arrive as sent, and the package notes the
    // port, its descriptor and the raw protocol.
    EXPECT_EQ(contents(pkg), "raw bytes");
    EXPECT_EQ(pkg.getPortPtr(), pair.client.get());
    EXPECT_EQ(pkg.getDescriptor(), pair.client->getDescriptor());
    EXPECT_EQ(pkg.getProtocol(), Com::PortBase::protoRaw);
}

TEST(NetPackageTest, SendWithoutAPortFails)
{
    Com::NetPackage pkg(nullptr, 0);
    EXPECT_FALSE(pkg.send(nullptr));
    EXPECT_FALSE(pkg.receive(nullptr));
}
