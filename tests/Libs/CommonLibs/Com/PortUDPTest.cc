/*
 * Drives UDP send and receive ports against real sockets, mostly over loopback. The usual path
 * opens a receiver on port 0, asks the kernel which port it bound, aims a sender at that number
 * and compares what arrives with what was written. Other tests provoke refusals and compare stderr
 * text, the descriptor and the process-wide count of open descriptors, so a failed open must leave
 * nothing behind. Tests that use up descriptors or need debug output run in a child process, and
 * those needing a broadcast-capable interface skip themselves when none is configured.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "PortUDP.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "UdpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

using Com::PortBase;
using Com::PortUDP;
using Com::PortUDPReceive;
using Com::PortUDPSend;
using UdpTest::boundPort;
using UdpTest::expectDatagram;
using UdpTest::expectDelivered;
using UdpTest::waitReadable;

namespace {

constexpr unsigned long kLoopbackHostOrder = 0x7F000001UL;

/// A receive port on an ephemeral loopback port and a send port aimed at it.
class PortUDPLoopback : public ::testing::Test
{
protected:
    // The order matters: the port number exists only once the receiver is bound, and the sender
    // needs it at construction. A failed ASSERT here keeps the test body from running with a null
    // or closed port.
    void SetUp() override
    {
        receiver = std::make_unique<PortUDPReceive>("127.0.0.1", 0, false);
        ASSERT_TRUE(receiver->open());
        port = boundPort(receiver->getDescriptor());
        ASSERT_GT(port, 0);
        sender = std::make_unique<PortUDPSend>("127.0.0.1", port);
        ASSERT_TRUE(sender->open());
    }

    // Sends through the fixture's sender and hands back the result of write. The cast is there
    // because write takes a non-const pointer; the size is passed explicitly, so embedded zero
    // bytes are sent too.
    bool send(const std::string& bytes)
    {
        return sender->write(const_cast<char*>(bytes.data()), bytes.size(), 0);
    }

    // Held by pointer so that a test can replace the receiver with one built for a fixed port.
    std::unique_ptr<PortUDPReceive> receiver;
    std::unique_ptr<PortUDPSend> sender;
    int port = -1;
};

} // namespace

TEST_F(PortUDPLoopback, DatagramsOfEverySizeArriveWholeAndExactlySized)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The explicit length of 8 is essential: the literal begins with a zero byte, so without it
    // the string would be empty.
    std::string binary("\0\x01\xff\x7f\n\r\t\\", 8);
    // 1472 is a 1500-byte Ethernet payload less 20 bytes of IPv4 header and 8 of UDP header.
    std::string mtuSized(1472, 'm');
    // 65507 is the IPv4 total length limit of 65535 less the same 20 and 8 header bytes.
    std::string largest(65507, '\0');
    // Gives neighbouring bytes different values (7, 38, 69, ...), so shifted or missing data would
    // show. As 31 is odd, the pattern passes through all 256 byte values before it repeats.
    for (size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<char>(i * 31 + 7);
    const Case cases[] = {
        {"one byte", "x"},
        {"text", "hello"},
        {"binary with zero bytes", binary},
        {"one Ethernet payload", mtuSized},
        {"largest IPv4 datagram", largest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fatal failure inside a helper only returns from that helper; this wrapper ends the
        // test too, so a leftover datagram cannot confuse the next case.
        ASSERT_NO_FATAL_FAILURE(expectDelivered(*sender, *receiver, c.bytes));
    }
}

TEST_F(PortUDPLoopback, EachReadTakesOneDatagramInTheOrderSent)
{
    // All three are queued before the first read, so a read that merged or dropped datagrams would
    // be noticed.
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(send(text));
    expectDatagram(*receiver, "one");
    expectDatagram(*receiver, "two");
    expectDatagram(*receiver, "three");
    UdpTest::expectNothingToRead(*receiver);
}

TEST_F(PortUDPLoopback, ReadWithNothingWaitingReturnsFalseAtOnceWithANullBlock)
{
    // Without O_NONBLOCK the read below would hang on the empty queue instead of returning false.
    EXPECT_NE(fcntl(receiver->getDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    UdpTest::expectNothingToRead(*receiver);
}

TEST_F(PortUDPLoopback, AnEmptyDatagramCountsAsNothingOnBothEnds)
{
    // The write reports false although a datagram does go out: UDP permits an empty payload, and
    // the wait below requires the receiver to become readable.
    EXPECT_FALSE(sender->write(const_cast<char*>(""), 0, 0));
    EXPECT_EQ(sender->getTransmitSize(), 0);
    ASSERT_TRUE(waitReadable(receiver->getDescriptor()));
    // Starts as a valid address, so the null seen afterwards can only have been stored by read.
    void* tgt = &port;
    EXPECT_FALSE(receiver->read(tgt));
    EXPECT_EQ(tgt, nullptr);
    EXPECT_EQ(receiver->getTransmitSize(), 0);
}

TEST_F(PortUDPLoopback, ADatagramTooLargeForIPv4IsRefusedAndNothingArrives)
{
    // One byte more than the 65507 that IPv4 can carry.
    const std::string tooLarge(65508, 'L');
    EXPECT_FALSE(send(tooLarge));
    // Accepts both 0 and a negative count, as either means that nothing was sent.
    EXPECT_LT(sender->getTransmitSize(), 1);
    EXPECT_FALSE(waitReadable(receiver->getDescriptor(), 50));
}

TEST_F(PortUDPLoopback, AClosedPortNeitherReadsNorWritesAndCanBeOpenedAgain)
{
    // The port number stays reserved while the receiver is closed.
    SorvekTest::HeldPort held(SorvekTest::HeldPort::udp, true, port);
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(sender->close());
    EXPECT_TRUE(receiver->close());
    EXPECT_EQ(sender->getDescriptor(), -1);
    EXPECT_EQ(receiver->getDescriptor(), -1);
    // Exercises both closed ports: the write must fail and the read must yield nothing, without
    // either being reopened implicitly.
    EXPECT_FALSE(send("lost"));
    UdpTest::expectNothingToRead(*receiver);

    // The fixture's receiver was built with port 0, which asks for any free port. The replacement
    // names the old number, because the sender still aims there.
    receiver = std::make_unique<PortUDPReceive>("127.0.0.1", port, false);
    ASSERT_TRUE(receiver->open());
    held.release(); // the receiver alone takes the datagrams of its port again
    ASSERT_TRUE(sender->open());
    expectDelivered(*sender, *receiver, "again");
}

TEST_F(PortUDPLoopback, DatagramPortsAreNeverMarkedConnected)
{
    // Holds even though an open sender has a peer set on its socket: the flag does not mirror the
    // socket's own connected state.
    EXPECT_FALSE(sender->isConnected());
    EXPECT_FALSE(receiver->isConnected());
}

TEST(PortUDPTest, NumericAddressesAreTakenInHostOrder)
{
    PortUDPReceive receiver(0UL, 0, false); // every local address
    ASSERT_TRUE(receiver.open());
    const int port = boundPort(receiver.getDescriptor());
    PortUDPSend sender(kLoopbackHostOrder, port);
    // The address comes back in the order it was given. With the bytes swapped, the text below
    // would read 1.0.0.127.
    EXPECT_EQ(sender.getAddress(), kLoopbackHostOrder);
    EXPECT_EQ(sender.address2string(), "127.0.0.1");
    ASSERT_TRUE(sender.open());
    expectDelivered(sender, receiver, "numeric");
}

TEST(PortUDPTest, KindsMakeSendersSendOnlyAndReceiversReceiveOnly)
{
    // Port 1 does no harm here since neither object is opened; type, direction and id are settled
    // by construction alone, and the descriptor stays -1.
    PortUDPSend sender("127.0.0.1", 1);
    PortUDPReceive receiver("127.0.0.1", 1, true);
    EXPECT_EQ(sender.getType(), PortBase::udpSend);
    EXPECT_TRUE(sender.canSend());
    EXPECT_FALSE(sender.canReceive());
    EXPECT_EQ(receiver.getType(), PortBase::udpReceive);
    EXPECT_FALSE(receiver.canSend());
    EXPECT_TRUE(receiver.canReceive());
    EXPECT_EQ(sender.getDescriptor(), -1);
    EXPECT_EQ(receiver.getDescriptor(), -1);
    EXPECT_EQ(sender.getId(), 1);
}

TEST(PortUDPTest, TextThatIsNotADottedIPv4AddressIsRefusedAndThePortDoesNotOpen)
{
    // Besides plain nonsense, the list holds spellings that the lenient inet_aton accepts, such as
    // 127.1 and 0x7f.0.0.1. Only four decimal parts from 0 to 255 with nothing around them may
    // pass, and host names are not looked up.
    const char* const texts[] = {"300.0.0.1",  "localhost",  "127.1",       "",
                                 "127.0.0.1 ", "0x7f.0.0.1", "127.0.0.1.1", "-1.0.0.0"};
    const int fdsBefore = SorvekTest::countOpenFds();
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("address <") + text + ">");
        SorvekTest::StderrCapture err;
        PortUDPSend sender(text, 4000);
        PortUDPReceive receiver(text, 4000, false);
        EXPECT_FALSE(sender.hasValidAddress());
        EXPECT_TRUE(UdpTest::bothRefuseToOpen(sender, receiver));
        // The captured text covers both stages: the init warnings about the address and the later
        // refusals by open.
        const std::string out = err.text();
        EXPECT_NE(out.find("WARNING (PortUDPSend): \"init: refused address <"), std::string::npos) << out;
        EXPECT_NE(out.find("WARNING (PortUDPReceive): \"init: refused address <"), std::string::npos) << out;
        EXPECT_NE(out.find("open: refused: the port has no valid address"), std::string::npos) << out;
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(PortUDPTest, PortNumbersOutsideTheUdpRangeAreRefused)
{
    // -1 and 65536 lie just outside the 16-bit range. Cut down to 16 bits, 65536 would become 0
    // and 70000 would become 4464, so an unchecked number would silently select another port.
    for (int port : {-1, 65536, 70000}) {
        SCOPED_TRACE(port);
        SorvekTest::StderrCapture err;
        PortUDPSend sender("127.0.0.1", port);
        PortUDPReceive receiver("127.0.0.1", port, false);
        EXPECT_FALSE(sender.open());
        EXPECT_FALSE(receiver.open());
        EXPECT_NE(err.text().find("open: refused: invalid port number <" + std::to_string(port) + ">"),
                  std::string::npos);
    }
}

TEST(PortUDPTest, ReceivePortOnAPortTakenWithoutReuseFailsToOpenAndLeavesNoDescriptor)
{
    // This socket is bound without SO_REUSEADDR. Linux lets UDP sockets share a port through that
    // option only if both set it, so the receiver's bind fails even though it sets the option
    // itself.
    UdpTest::Fd holder(socket(AF_INET, SOCK_DGRAM, 0));
    const int taken = UdpTest::bindLoopback(holder.get());
    ASSERT_GT(taken, 0);

    const int fdsBefore = SorvekTest::countOpenFds();
    SorvekTest::StderrCapture err;
    PortUDPReceive receiver("127.0.0.1", taken, false);
    EXPECT_FALSE(receiver.open());
    EXPECT_EQ(receiver.getDescriptor(), -1);
    // Ends the capture before descriptors are counted again, since the first count was also taken
    // without one running.
    const std::string out = err.stop();
    EXPECT_NE(out.find("FATAL (PortUDPReceive): \"open: could not bind socket\""), std::string::npos) << out;
    EXPECT_NE(out.find("reason: : Address already in use"), std::string::npos) << out;
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(PortUDPTest, DestroyingOpenPortsClosesTheirSockets)
{
    const int fdsBefore = SorvekTest::countOpenFds();
    {
        PortUDPReceive receiver("127.0.0.1", 0, false);
        ASSERT_TRUE(receiver.open());
        PortUDPSend sender("127.0.0.1", boundPort(receiver.getDescriptor()));
        ASSERT_TRUE(sender.open());
        ASSERT_TRUE(sender.open()); // opening again replaces the socket
        // One socket per port: had the second open kept the sender's earlier socket, the count
        // would be three higher instead of two.
        EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore + 2);
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(PortUDPTest, AWriteThatTheSystemRefusesReturnsFalse)
{
    // Nothing receives on this port: the port-unreachable answer to the first
    // datagram makes a later send on the connected socket fail.
    SorvekTest::HeldPort dead(SorvekTest::HeldPort::udp);
    ASSERT_TRUE(dead.valid());
    ASSERT_TRUE(dead.refuseDatagrams());
    PortUDPSend sender("127.0.0.1", dead.port());
    ASSERT_TRUE(sender.open());
    bool refused = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The refusal arrives asynchronously, so the first write may well succeed. The loop keeps
    // sending, 5 ms apart, until one fails or two seconds have passed.
    while (!refused && std::chrono::steady_clock::now() < end) {
        refused = !sender.write(const_cast<char*>("ping"), 4, 0);
        if (!refused)
            usleep(5000);
    }
    EXPECT_TRUE(refused);
    EXPECT_LT(sender.getTransmitSize(), 1);
}

TEST(PortUDPTest, OpenSetsBroadcastReuseAndTheDestinationOnSendersAndReuseAndNonBlockingOnReceivers)
{
    PortUDPReceive receiver("127.0.0.1", 0, false);
    ASSERT_TRUE(receiver.open());
    const int fd = receiver.getDescriptor();
    EXPECT_EQ(UdpTest::intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), kLoopbackHostOrder);
    const int port = boundPort(fd);

    // Broadcast is on unless switched off, and setBroadcast is called before open so that the new
    // socket gets the setting.
    for (bool broadcast : {true, false}) {
        SCOPED_TRACE(broadcast ? "broadcast left on" : "broadcast switched off");
        PortUDPSend sender("127.0.0.1", port);
        if (!broadcast)
            sender.setBroadcast(false);
        ASSERT_TRUE(sender.open());
        const int sd = sender.getDescriptor();
        EXPECT_EQ(UdpTest::intOption(sd, SOL_SOCKET, SO_BROADCAST), broadcast ? 1 : 0);
        EXPECT_EQ(UdpTest::intOption(sd, SOL_SOCKET, SO_REUSEADDR), 1);
        sockaddr_in peer{};
        // getpeername overwrites the length, so it is set again on each pass. The call succeeds
        // only on a connected socket, which proves that open fixed the destination.
        len = sizeof(peer);
        ASSERT_EQ(getpeername(sd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
        EXPECT_EQ(ntohl(peer.sin_addr.s_addr), kLoopbackHostOrder);
        EXPECT_EQ(ntohs(peer.sin_port), port);
    }
}

TEST(PortUDPTest, ASocketThatCannotBeCreatedIsReportedAndLeavesThePortClosed)
{
    // Runs in a child so that neither the lack of descriptors nor the changed error level reaches
    // the other tests. The lambda's result is checked through the child's status.
    const SorvekTest::ChildResult child = SorvekTest::runInChild([] {
        SorvekTest::EnvGuard level("DCERRORLEVEL", "DBG");
        PortUDPSend sender("127.0.0.1", 9);
        PortUDPReceive receiver("127.0.0.1", 0, false);
        return UdpTest::openWithoutFreeDescriptors(sender, receiver);
    });
    ASSERT_EQ(child.status, 0) << child.err;
    UdpTest::expectDebugThenFatal(child.err, "DEBUG (PortUDPSend): \"openSend: sd=-1\"",
                                  "FATAL (PortUDPSend): \"open: could not open send socket\"\n");
    UdpTest::expectDebugThenFatal(child.err, "DEBUG (PortUDPReceive): \"open: mDescriptor=-1\"",
                                  "FATAL (PortUDPReceive): \"open: could not open socket\"\n");
}

TEST(PortUDPTest, TimeoutAndBufferSizeSettingsAreNotSupported)
{
    PortUDPSend sender("127.0.0.1", 4711);
    PortUDPReceive receiver("127.0.0.1", 4712, false);
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(sender.setTimeout(100));
    // The id in the message is the port number given at construction. Comparing the whole text
    // also shows that nothing else was printed.
    EXPECT_EQ(err.text(), "ComHandler::setTimeout: not supported by this port! (id = 4711)\n");
    // Drops the first message so that the next comparison sees only the two from the receiver.
    err.clear();
    EXPECT_FALSE(receiver.setRcvBufferSize(1024));
    EXPECT_FALSE(receiver.setSendBufferSize(1024));
    EXPECT_EQ(err.text(), "ComHandler::setRcvBufferSize: not supported by this port! (id = 4712)\n"
                          "ComHandler::setSendBufferSize: not supported by this port! (id = 4712)\n");
}

TEST(PortUDPTest, DebugReportsShowExactlyTheReceivedBytesInReadableForm)
{
    const SorvekTest::ChildResult child = SorvekTest::runInChild([] {
        SorvekTest::EnvGuard level("DCERRORLEVEL", "DBG");
        PortUDPReceive receiver("127.0.0.1", 0, false);
        if (!receiver.open())
            return 1;
        PortUDPSend sender("127.0.0.1", boundPort(receiver.getDescriptor()));
        if (!sender.open())
            return 2;
        // The bytes after the datagram in the sender's buffer must never show up.
        const char bytes[] = "ab\0\x01\nSECRET";
        // The length 5 covers a, b, the zero byte, 0x01 and the newline, and stops just before
        // SECRET. Each failing step returns its own number, so the child's status tells which one
        // broke.
        if (!UdpTest::sendAndRead(sender, receiver, bytes, 5))
            return 3;
        // A datagram longer than a report line: the reporter cuts the line and says so.
        const std::string longText(3000, 'A');
        if (!UdpTest::sendAndRead(sender, receiver, longText.data(), longText.size()))
            return 4;
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.err;
    const std::string& err = child.err;
    EXPECT_NE(err.find("DEBUG (PortUDPSend): \"openSend: sd="), std::string::npos) << err;
    EXPECT_NE(err.find("DEBUG (PortUDPReceive): \"open: mDescriptor="), std::string::npos) << err;
    // The report shows the configured port 0, not the number the kernel chose.
    EXPECT_NE(err.find("\"read: port 0, received 5 bytes\""), std::string::npos) << err;
    // Unprintable bytes must appear as visible escapes: the zero byte as \0, the next as \x01 and
    // the newline as \n, which keeps the report on one line.
    const size_t shortRaw = err.find("DEBUG (PortUDPReceive): \"read: raw message = <ab\\0\\x01\\n>\"");
    EXPECT_NE(shortRaw, std::string::npos) << err;
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
    const size_t longCount = err.find("\"read: port 0, received 3000 bytes\"");
    const size_t notice = err.find("Error::print: Message has been truncated.\n");
    const size_t longRaw = err.find("\"read: raw message = <AAAA");
    ASSERT_NE(longCount, std::string::npos) << err;
    ASSERT_NE(notice, std::string::npos) << err;
    ASSERT_NE(longRaw, std::string::npos) << err;
    // Fixes the order of the output: byte count, truncation notice, then the shortened line
    // itself.
    EXPECT_LT(longCount, notice);
    EXPECT_LT(notice, longRaw);
    // The line keeps the first characters the reporter holds, without an end of its own.
    const size_t lineEnd = err.find('\n', longRaw);
    // A complete report closes with >" after the data; its absence up to the line end shows that
    // the text really was cut.
    EXPECT_EQ(err.substr(longRaw, lineEnd - longRaw).find(">\""), std::string::npos) << err;
}

// ---- broadcast address lookup -------------------------------------------------

TEST(PortUDPTest, BroadcastAddressOfUnknownOrUnusableInterfaceNamesIsZero)
{
    // Longer than the IFNAMSIZ bytes an interface request has for a name, so it cannot fit. The
    // list below adds an empty name, a trailing blank and a null pointer, which must all give 0
    // too.
    const std::string tooLong(IFNAMSIZ + 8, 'x');
    const char* const names[] = {"", "no-such-if0", tooLong.c_str(), "lo ", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(PortUDP::getBcastAddrOnIface(name), 0UL);
    }
}

TEST(PortUDPTest, LoopbackInterfaceHasNoBroadcastAddress)
{
    // lo carries 127.0.0.1/8 without a broadcast address.
    EXPECT_EQ(PortUDP::getBcastAddrOnIface("lo"), 0UL);
}

TEST(PortUDPTest, BroadcastAddressOfTheTestInterfaceMatchesTheSystemsView)
{
    const std::string iface = SorvekTest::testIface();
    if (iface.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    unsigned long expected = 0;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    // Finds the expected value independently through getifaddrs. Entries may lack an address,
    // hence the null check, and the IFF_BROADCAST test matters because ifa_broadaddr shares its
    // storage with the peer address of point-to-point links. With several matches the last one
    // wins.
    for (ifaddrs* it = list; it; it = it->ifa_next)
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET && iface == it->ifa_name &&
            (it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr)
            expected = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr);
    freeifaddrs(list);
    ASSERT_NE(expected, 0UL);
    EXPECT_EQ(PortUDP::getBcastAddrOnIface(iface.c_str()), expected);
}

// ---- broadcast sending (private namespace only) --------------------------------

class PortUDPBroadcast : public ::testing::Test
{
protected:
    // Skipping here also skips the test body, so the tests may rely on bcast being nonzero and the
    // receiver being open.
    void SetUp() override
    {
        const std::string iface = SorvekTest::testIface();
        if (iface.empty())
            GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
        bcast = PortUDP::getBcastAddrOnIface(iface.c_str());
        ASSERT_NE(bcast, 0UL);
        // Bound to every local address, because on Linux a socket bound to one unicast address
        // does not get datagrams sent to the broadcast address.
        receiver = std::make_unique<PortUDPReceive>(0UL, 0, false);
        ASSERT_TRUE(receiver->open());
        port = boundPort(receiver->getDescriptor());
    }

    unsigned long bcast = 0;
    int port = -1;
    std::unique_ptr<PortUDPReceive> receiver;
};

TEST_F(PortUDPBroadcast, ASendPortWithBroadcastLeftOnReachesReceiversOfTheSubnet)
{
    PortUDPSend sender(bcast, port);
    ASSERT_TRUE(sender.open());
    expectDelivered(sender, *receiver, "to all");
}

TEST_F(PortUDPBroadcast, ASendPortWithBroadcastSwitchedOffCannotSendToABroadcastAddress)
{
    const int fdsBefore = SorvekTest::countOpenFds();
    PortUDPSend sender(bcast, port);
    // Must come before open, which is where the socket is aimed at the broadcast address and the
    // refusal occurs.
    sender.setBroadcast(false);
    SorvekTest::StderrCapture err;
    // The system refuses to aim a socket without broadcast at a broadcast address.
    EXPECT_FALSE(sender.open());
    EXPECT_NE(err.stop().find("FATAL (PortUDPSend): \"open: could not connect socket\""), std::string::npos);
    EXPECT_EQ(sender.getDescriptor(), -1);
    // A failed open leaves the port closed, so the write fails as well and the receiver must stay
    // silent.
    EXPECT_FALSE(sender.write(const_cast<char*>("to all"), 6, 0));
    EXPECT_FALSE(waitReadable(receiver->getDescriptor(), 100));
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}
