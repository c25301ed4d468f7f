/*
 * Checks the multicast sender and receiver ports by comparing what each port remembers, returns
 * and reports on stderr with what the kernel says about its socket. The plain tests use a unicast
 * loopback address and stop at construction, open and close. The fixture tests push real datagrams
 * through a group and are skipped when the environment names no interface or group. There the
 * receiver is opened first on port 0, and the port the kernel picked is then handed to the sender.
 * Steps that alter process-wide state, such as the debug level or the supply of descriptors, run
 * in a child process whose exit status and stderr are examined afterwards.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "PortBase.hh"
#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "UdpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

using Com::PortBase;
using Com::PortMultiCastReceive;
using Com::PortMultiCastSend;
using UdpTest::Block;
using UdpTest::boundPort;
using UdpTest::intOption;
using UdpTest::waitReadable;

namespace {

// A loopback unicast address stands in for the group where a test only looks at
// socket settings and never sends or joins.
const char* const kNoGroup = "127.0.0.1";

// Makes the protected settings readable, so that a test can hold the value the port stored against
// the option the kernel reports. The inherited constructors keep construction identical to that of
// the real port.
class InspectableSender : public PortMultiCastSend
{
public:
    using PortMultiCastSend::PortMultiCastSend;
    int ttl() const { return mTTL; }
    bool loop() const { return mLoop; }
    unsigned long ownAddress() const { return mOwnAddress; }
};

// Gives read access to the receiver's membership flag and addresses, which the tests compare with
// the socket's own state.
class InspectableReceiver : public PortMultiCastReceive
{
public:
    using PortMultiCastReceive::PortMultiCastReceive;
    bool hasMembership() const { return mHasMembership; }
    // Despite the member's name, after a read this holds the source of the last datagram: the
    // delivery test compares its port with the sender's own port, not with the port of the group.
    const sockaddr_in& lastSender() const { return mMcGroup; }
    unsigned long ownAddress() const { return mOwnAddress; }
};

/// Opens a receiver of `kNoGroup` on `port` that must fail with the report `fatal`,
/// and checks that it is left without a socket, a membership or another descriptor.
void expectOpenFailsAndLeavesNothing(int port, const std::string& fatal)
{
    // Counted before the receiver is constructed, so a descriptor taken by the constructor would
    // also show up in the comparison at the end.
    const int fdsBefore = SorvekTest::countOpenFds();
    SorvekTest::StderrCapture err;
    InspectableReceiver receiver("lo", kNoGroup, port, false);
    EXPECT_FALSE(receiver.open());
    const std::string out = err.stop();
    EXPECT_NE(out.find(fatal), std::string::npos) << out;
    EXPECT_EQ(receiver.getDescriptor(), -1);
    EXPECT_FALSE(receiver.hasMembership());
    // The receiver is still alive here, so the socket must have been released by the failed open()
    // itself and not by the destructor.
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

} // namespace

// ---- settings, refusals and closing rules (no datagram is sent, no group joined) ----

TEST(PortMultiCastTest, TimeToLiveIsClampedToTheByteRangeAndAppliedToTheSocket)
{
    struct Case
    {
        int requested;
        int used;
    };
    // The values sit on and around both limits: 300 and 256 come down to 255, -5 and -1000000 come
    // up to 0, while 0, 1 and 255 pass unchanged.
    const Case cases[] = {{300, 255}, {-5, 0}, {0, 0}, {1, 1}, {255, 255}, {256, 255}, {-1000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        InspectableSender sender("lo", kNoGroup, 9, false, c.requested);
        // Read before open(), so the stored value must already be clamped by construction; the
        // check after open() then shows that the same number reached the kernel.
        EXPECT_EQ(sender.ttl(), c.used);
        ASSERT_TRUE(sender.open());
        EXPECT_EQ(intOption(sender.getDescriptor(), IPPROTO_IP, IP_MULTICAST_TTL), c.used);
    }
}

TEST(PortMultiCastTest, LoopbackChoiceIsAppliedToTheSenderSocket)
{
    // Both choices are tried because multicast loopback is on by default in the kernel: the true
    // case alone would pass even if the option were never set.
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop);
        InspectableSender sender("lo", kNoGroup, 9, loop, 1);
        EXPECT_EQ(sender.loop(), loop);
        ASSERT_TRUE(sender.open());
        EXPECT_EQ(intOption(sender.getDescriptor(), IPPROTO_IP, IP_MULTICAST_LOOP), loop ? 1 : 0);
    }
}

TEST(PortMultiCastTest, TheSenderAllowsReuseAndLeavesTheOutgoingInterfaceToRouting)
{
    // lo has an address, so applying it to the sender would show.
    InspectableSender sender("lo", kNoGroup, 9, false, 1);
    ASSERT_NE(sender.ownAddress(), 0UL);
    ASSERT_TRUE(sender.open());
    EXPECT_EQ(intOption(sender.getDescriptor(), SOL_SOCKET, SO_REUSEADDR), 1);
    // INADDR_ANY as the multicast interface means that none was chosen, so the kernel picks one by
    // its routes. The check means something only because the sender's own address was found to be
    // non-zero above.
    EXPECT_EQ(UdpTest::multicastIface(sender.getDescriptor()), static_cast<long>(htonl(INADDR_ANY)));
}

TEST(PortMultiCastTest, ASocketThatCannotBeCreatedIsReportedWithTheReasonAndLeavesThePortClosed)
{
    // Runs in a child because using up the descriptors and raising the debug level would disturb
    // the other tests in this process. The lambda's return value becomes the child's status, with
    // 0 for success.
    const SorvekTest::ChildResult child = SorvekTest::runInChild([] {
        SorvekTest::EnvGuard level("DCERRORLEVEL", "DBG");
        PortMultiCastSend sender("lo", kNoGroup, 9, false, 1);
        PortMultiCastReceive receiver("lo", kNoGroup, 9, false);
        return UdpTest::openWithoutFreeDescriptors(sender, receiver);
    });
    ASSERT_EQ(child.status, 0) << child.err;
    // "Too many open files" is the system's text for EMFILE, so the report has to carry the error
    // of the failed socket call and not that of some later call.
    UdpTest::expectDebugThenFatal(
        child.err, "DEBUG (PortMultiCastSend): \"PortMultiCastSend:open() sd=-1\"",
        "FATAL (PortMultiCastSend): \"open: could not open send socket <reason: Too many open files>\"\n");
    UdpTest::expectDebugThenFatal(child.err,
                                  "DEBUG (PortMultiCastReceive): \"PortMultiCastReceive::open: sd=-1\"",
                                  "FATAL (PortMultiCastReceive): \"open: could not open receive socket "
                                  "<reason: Too many open files>\"\n");
}

TEST(PortMultiCastTest, OwnAddressIsTheNamedInterfacesAddressInNetworkOrderOrZero)
{
    InspectableSender onLo("lo", kNoGroup, 9, false, 0);
    InspectableReceiver onNothing("no-such-if0", kNoGroup, 9, false);
    // In network order the address lies in memory as the bytes 127, 0, 0, 1, so on a little-endian
    // host the number is 0x0100007F and not 0x7F000001. An unknown interface gives 0, which is
    // also the value of INADDR_ANY.
    EXPECT_EQ(onLo.ownAddress(), static_cast<unsigned long>(htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(onNothing.ownAddress(), 0UL);
}

TEST(PortMultiCastTest, KindsMakeSendersSendOnlyAndReceiversReceiveOnly)
{
    // Neither port is opened: kind, direction, address and id must be settled by construction
    // alone.
    PortMultiCastSend sender("lo", kNoGroup, 9, false, 0);
    PortMultiCastReceive receiver("lo", kNoGroup, 9, false);
    EXPECT_EQ(sender.getType(), PortBase::mcSend);
    EXPECT_TRUE(sender.canSend());
    EXPECT_FALSE(sender.canReceive());
    EXPECT_EQ(receiver.getType(), PortBase::mcReceive);
    EXPECT_FALSE(receiver.canSend());
    EXPECT_TRUE(receiver.canReceive());
    EXPECT_EQ(sender.address2string(), kNoGroup);
    EXPECT_EQ(sender.getId(), 9);
}

TEST(PortMultiCastTest, GroupTextThatIsNotADottedIPv4AddressIsRefusedAndThePortDoesNotOpen)
{
    const int fdsBefore = SorvekTest::countOpenFds();
    for (const char* text : {"999.0.0.1", "group", "", "127.1"}) {
        SCOPED_TRACE(std::string("group <") + text + ">");
        // Capturing starts before the ports are constructed, so that a refusal reported as early
        // as the constructor is caught too.
        SorvekTest::StderrCapture err;
        PortMultiCastSend sender("lo", text, 9, true, 1);
        PortMultiCastReceive receiver("lo", text, 9, false);
        EXPECT_TRUE(UdpTest::bothRefuseToOpen(sender, receiver));
        const std::string out = err.text();
        EXPECT_NE(out.find("WARNING (PortMultiCastSend): \"init: refused address <"), std::string::npos)
            << out;
        EXPECT_NE(out.find("WARNING (PortMultiCastReceive): \"init: refused address <"), std::string::npos)
            << out;
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(PortMultiCastTest, ClosingAPortThatIsNotOpenReturnsFalse)
{
    PortMultiCastSend sender("lo", kNoGroup, 9, false, 0);
    PortMultiCastReceive receiver("lo", kNoGroup, 9, false);
    // The result of close() tells whether there was something to close: false before the first
    // open, true once after it, and false again on the second call.
    EXPECT_FALSE(sender.close());
    EXPECT_FALSE(receiver.close());
    ASSERT_TRUE(sender.open());
    EXPECT_TRUE(sender.close());
    EXPECT_FALSE(sender.close());
}

TEST(PortMultiCastTest, ClosingAReceiverThatNeverJoinedDoesNotTryToLeaveTheGroup)
{
    const int fdsBefore = SorvekTest::countOpenFds();
    InspectableReceiver receiver("lo", kNoGroup, 9, false);
    // Handing over a plain socket makes the port count as open without running open(), so no join
    // has taken place. The port owns the descriptor from here on, and close() has to release it.
    receiver.setDescriptor(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_GE(receiver.getDescriptor(), 0);
    SorvekTest::StderrCapture err;
    EXPECT_TRUE(receiver.close());
    // The kernel refuses to drop a membership that was never made, so the empty output stands for
    // a leave that was not attempted.
    EXPECT_EQ(err.stop(), "");
    EXPECT_EQ(receiver.getDescriptor(), -1);
    EXPECT_FALSE(receiver.hasMembership());
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(PortMultiCastTest, AReceiverWhoseBindFailsClosesItsSocket)
{
    // The receiver binds to every local address, so a socket on loopback alone is enough to clash
    // with it. Linux lets two UDP sockets share a port only if both set SO_REUSEADDR, so the
    // receiver's own setting does not help here. The holder must live until the receiver has
    // failed.
    UdpTest::Fd holder(socket(AF_INET, SOCK_DGRAM, 0));
    const int taken = UdpTest::bindLoopback(holder.get());
    ASSERT_GT(taken, 0);
    expectOpenFailsAndLeavesNothing(
        taken,
        "FATAL (PortMultiCastReceive): \"open: could not bind socket <reason: Address already in use>\"");
}

// Port 0 lets the bind succeed, so open() gets as far as the membership request. The socket
// already exists and is bound at that point, and it must still be given back.
TEST(PortMultiCastTest, AReceiverThatCannotJoinClosesItsSocket)
{
    // A unicast address is no group: the membership request is refused locally.
    expectOpenFailsAndLeavesNothing(
        0, "FATAL (PortMultiCastReceive): \"open: could not set membership <reason: Invalid argument>\"");
}

TEST(PortMultiCastTest, TimeoutAndBufferSizeSettingsAreNotSupported)
{
    PortMultiCastReceive receiver("lo", kNoGroup, 4713, false);
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(receiver.setTimeout(10));
    EXPECT_FALSE(receiver.setRcvBufferSize(10));
    // The whole output is compared, so each call must print exactly one line, in call order, with
    // the port number as id, and nothing else may appear.
    EXPECT_EQ(err.text(), "ComHandler::setTimeout: not supported by this port! (id = 4713)\n"
                          "ComHandler::setRcvBufferSize: not supported by this port! (id = 4713)\n");
}

// ---- traffic on a group (private namespace only) ------------------------------------

class PortMultiCastGroup : public ::testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running, so every test of this fixture may
    // take both names as non-empty.
    void SetUp() override
    {
        iface = SorvekTest::testIface();
        group = SorvekTest::testMcastGroup();
        if (iface.empty() || group.empty())
            GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    }

    /// Opens `receiver` on an ephemeral port and returns that port.
    int openOnEphemeralPort(std::unique_ptr<InspectableReceiver>& receiver, bool block)
    {
        // Port 0 makes the kernel choose a free port, which keeps tests from colliding. The caller
        // owns the new receiver, and one it held before is destroyed. After a failed open the
        // result is -1, which callers catch by requiring a port above 0.
        receiver = std::make_unique<InspectableReceiver>(iface, group, 0, block);
        if (!receiver->open())
            return -1;
        return boundPort(receiver->getDescriptor());
    }

    std::string iface;
    std::string group;
};

TEST_F(PortMultiCastGroup, DatagramsSentToTheGroupReachAJoinedReceiverWhole)
{
    std::unique_ptr<InspectableReceiver> receiver;
    // The receiver has to join before anything is sent, because a datagram to a group without
    // members is simply lost.
    const int port = openOnEphemeralPort(receiver, false);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(receiver->hasMembership());
    EXPECT_EQ(receiver->ownAddress(),
              static_cast<unsigned long>(htonl(PortBase::getAddrOnIface(iface.c_str()))));
    // Bound to the port on every local address, with reuse, and the named
    // interface chosen for the socket's multicast traffic.
    const int fd = receiver->getDescriptor();
    EXPECT_EQ(UdpTest::boundAddress(fd), static_cast<long>(htonl(INADDR_ANY)));
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(UdpTest::multicastIface(fd), static_cast<long>(receiver->ownAddress()));

    // The second text needs its explicit length of 3: built from the literal alone, the string
    // would end at the leading zero byte and be empty. The third, with 8000 bytes, is larger than
    // an ordinary Ethernet frame can carry in one piece.
    const std::string texts[] = {"frame", std::string("\0\x01\x02", 3), std::string(8000, 'z')};
    // A datagram with a time to live of 0 never leaves the host, so it arrives only through
    // multicast loopback, which is why the sender is opened with loopback on.
    for (int ttl : {0, 1}) {
        PortMultiCastSend sender(iface, group, port, true, ttl);
        ASSERT_TRUE(sender.open());
        for (const std::string& text : texts) {
            SCOPED_TRACE("ttl " + std::to_string(ttl) + ", " + std::to_string(text.size()) + " bytes");
            ASSERT_NO_FATAL_FAILURE(UdpTest::expectDelivered(sender, *receiver, text));
            EXPECT_EQ(receiver->lastSender().sin_family, AF_INET);
            // Checked after the delivery because a UDP socket that was not bound explicitly gets
            // its port only when it first sends.
            EXPECT_EQ(ntohs(receiver->lastSender().sin_port), boundPort(sender.getDescriptor()));
        }
    }
}

TEST_F(PortMultiCastGroup, AReceiverNamingNoKnownInterfaceStillJoinsAndReceives)
{
    InspectableReceiver receiver("no-such-if0", group, 0, false);
    // Zero equals INADDR_ANY, and a membership request with that address leaves the choice of
    // interface to the kernel.
    EXPECT_EQ(receiver.ownAddress(), 0UL);
    ASSERT_TRUE(receiver.open());
    const int port = boundPort(receiver.getDescriptor());
    PortMultiCastSend sender(iface, group, port, true, 0);
    ASSERT_TRUE(sender.open());
    UdpTest::expectDelivered(sender, receiver, "any");
}

TEST_F(PortMultiCastGroup, ANonBlockingReceiverWithNothingWaitingReturnsFalseAtOnce)
{
    std::unique_ptr<InspectableReceiver> receiver;
    ASSERT_GT(openOnEphemeralPort(receiver, false), 0);
    EXPECT_NE(fcntl(receiver->getDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    UdpTest::expectNothingToRead(*receiver);
}

TEST_F(PortMultiCastGroup, ABlockingReceiverWaitsInReadUntilADatagramArrives)
{
    std::unique_ptr<InspectableReceiver> receiver;
    const int port = openOnEphemeralPort(receiver, true);
    ASSERT_GT(port, 0);
    EXPECT_EQ(fcntl(receiver->getDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    // Safety net for the test only: a lost datagram ends the wait after 5 s
    // instead of hanging the suite.
    timeval limit{5, 0};
    // When this limit expires the receive call fails, so read() returns false and the assertion
    // below ends the test.
    ASSERT_EQ(setsockopt(receiver->getDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);

    // Local copies let the lambda capture plain values; naming the members directly would capture
    // the fixture's this pointer.
    const std::string iface_ = iface;
    const std::string group_ = group;
    // The datagrams come only after a pause, so a read that did not wait would
    // find nothing and return false.
    SorvekTest::BackgroundChild sender([iface_, group_, port] {
        usleep(200 * 1000);
        PortMultiCastSend port_(iface_, group_, port, true, 0);
        if (!port_.open())
            return 1;
        // The first datagram leaves after about 0.2 s and the last after about 2.1 s, well inside
        // the 5 s limit, so losing some of them does not fail the test.
        for (int i = 0; i < 20; ++i) {
            port_.write(const_cast<char*>("late"), 4, 0);
            usleep(100 * 1000);
        }
        return 0;
    });
    void* tgt = nullptr;
    ASSERT_TRUE(receiver->read(tgt));
    // A successful read hands its block to the caller. It is wrapped at once, so that it is
    // released however the test ends.
    Block owned(tgt);
    EXPECT_EQ(std::string(static_cast<char*>(tgt), static_cast<size_t>(receiver->getTransmitSize())), "late");
}

TEST_F(PortMultiCastGroup, CloseLeavesTheGroupAndForgetsTheMembership)
{
    std::unique_ptr<InspectableReceiver> receiver;
    ASSERT_GT(openOnEphemeralPort(receiver, false), 0);
    ASSERT_TRUE(receiver->hasMembership());
    // Capturing starts after the open, so the empty output checked below covers just the two close
    // calls: leaving the group must succeed silently, and the second close must not complain.
    SorvekTest::StderrCapture err;
    EXPECT_TRUE(receiver->close());
    EXPECT_FALSE(receiver->hasMembership());
    EXPECT_EQ(receiver->getDescriptor(), -1);
    EXPECT_FALSE(receiver->close());
    EXPECT_EQ(err.stop(), "");
    // Joining again after a close works.
    ASSERT_TRUE(receiver->open());
    EXPECT_TRUE(receiver->hasMembership());
}

TEST_F(PortMultiCastGroup, DestroyingJoinedAndSendingPortsReleasesTheirSockets)
{
    const int fdsBefore = SorvekTest::countOpenFds();
    {
        std::unique_ptr<InspectableReceiver> receiver;
        const int port = openOnEphemeralPort(receiver, false);
        ASSERT_GT(port, 0);
        PortMultiCastSend sender(iface, group, port, true, 1);
        ASSERT_TRUE(sender.open());
        // One socket for each port. The end of this block runs both destructors without any
        // close(), which must bring the count back to the start value.
        EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore + 2);
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST_F(PortMultiCastGroup, DebugReportsShowTheCountAndExactlyTheDeliveredBytes)
{
    const std::string iface_ = iface;
    const std::string group_ = group;
    // The return codes 1, 2 and 3 tell which step failed in the child: opening the receiver,
    // opening the sender, or the transfer.
    const SorvekTest::ChildResult child = SorvekTest::runInChild([iface_, group_] {
        SorvekTest::EnvGuard level("DCERRORLEVEL", "DBG");
        PortMultiCastReceive receiver(iface_, group_, 0, false);
        if (!receiver.open())
            return 1;
        PortMultiCastSend sender(iface_, group_, boundPort(receiver.getDescriptor()), true, 1);
        if (!sender.open())
            return 2;
        // Only the first four bytes are sent: a, zero, b and 0x7F. The zero exposes a report that
        // stops at the end of a C string, and TAIL exposes one that runs past the given count.
        const char bytes[] = "a\0b\x7fTAIL";
        return UdpTest::sendAndRead(sender, receiver, bytes, 4) ? 0 : 3;
    });
    ASSERT_EQ(child.status, 0) << child.err;
    EXPECT_NE(child.err.find("DEBUG (PortMultiCastSend): \"PortMultiCastSend:open() sd="), std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find("DEBUG (PortMultiCastReceive): \"PortMultiCastReceive::open: sd="),
              std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find("\"open: multicast address = " + group_ + "\""), std::string::npos) << child.err;
    // The count, then the received bytes, then the delivered block.
    const size_t count = child.err.find("DEBUG (PortMultiCastReceive): \"read: received 4 bytes\"");
    // Unprintable bytes appear escaped in the report, the zero as \0 and 0x7F as \x7F; the doubled
    // backslashes here stand for single ones in the output.
    const size_t raw = child.err.find("DEBUG (PortMultiCastReceive): \"read: raw message = <a\\0b\\x7F>\"");
    const size_t delivered = child.err.find("DEBUG (PortMultiCastReceive): \"read: tgt = <a\\0b\\x7F>\"");
    ASSERT_NE(count, std::string::npos) << child.err;
    ASSERT_NE(raw, std::string::npos) << child.err;
    ASSERT_NE(delivered, std::string::npos) << child.err;
    EXPECT_LT(count, raw);
    EXPECT_LT(raw, delivered);
    EXPECT_EQ(child.err.find("port 0, received"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("TAIL"), std::string::npos) << child.err;
}
