/*
 * Drives a communication handler through its public calls and a probe subclass, checking how ports
 * registered under partner names land in a send map and a receive map. A port carries one
 * reference per map entry; removal gives the references back, closes the socket and notes names
 * and descriptors, while the entries stay listed until a later update. One process can hold one
 * handler at a time, so cases that end the process or need a fresh one run in a child and are
 * judged by exit status and stderr. The broadcast cases at the end also need a private test
 * interface and skip themselves without it.
 */
#include "ComHandler.hh"
#include "PortTCPServer.hh"
#include "PortUDPSend.hh"

#include "HandlerTestSupport.hh"
#include "TcpTestSupport.hh"
#include "UdpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

using HandlerTest::ProbeHandler;
using HandlerTest::RecordingPort;

namespace {

unsigned long loopbackHostOrder()
{
    return 0x7F000001UL;
}

/// Local IPv4 address a socket is bound to, host order; 0 if unknown.
unsigned long boundAddress(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    // A descriptor of -1 fails here and yields 0. A socket bound to all interfaces also reads as
    // 0, so 0 alone does not prove a failure.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohl(addr.sin_addr.s_addr);
}

} // namespace

TEST(ComHandlerTest, ASecondHandlerInTheProcessStopsIt)
{
    // The death test runs the block in a process of its own, so the first handler does not stay
    // behind and block the tests that follow. Both handlers must live in the same block for the
    // clash to happen.
    EXPECT_DEATH(
        {
            Com::ComHandler first("One", nullptr, false, false, "lo");
            Com::ComHandler second("Two", nullptr, false, false, "lo");
        },
        "a handler exists in this process already");
}

TEST(ComHandlerTest, IdentityAndTheInstance)
{
    {
        // The inner scope matters: the handler is destroyed at its end, and the check after it
        // needs the instance pointer to be reset by then.
        ProbeHandler h("Module");
        EXPECT_EQ(Com::ComHandler::sInstance, &h);
        EXPECT_EQ(h.getName(), "Module");
        EXPECT_FALSE(h.getAddress().empty());
        ASSERT_NE(h.getErrorBase(), nullptr);
        EXPECT_EQ(h.getErrorBase()->getFacility(), "Module");
        // The name is held in two places, the handler and the facility of its error base, and a
        // rename has to reach both.
        h.setName("Renamed");
        EXPECT_EQ(h.getName(), "Renamed");
        EXPECT_EQ(h.getErrorBase()->getFacility(), "Renamed");
        h.setNotifyLevel(Util::ErrorBase::WARN);
        EXPECT_EQ(h.getErrorBase()->getLevel(), Util::ErrorBase::WARN);
        // -1 is the answer while neither a public nor a master port is registered.
        EXPECT_EQ(h.getPublicPort(), -1);
    }
    EXPECT_EQ(Com::ComHandler::sInstance, nullptr);
    // A new handler may be made once the first is gone.
    ProbeHandler again("Again");
    EXPECT_EQ(Com::ComHandler::sInstance, &again);
}

TEST(ComHandlerTest, PortsAreEnteredIntoTheMapsTheirKindAllowsWithOneCountPerEntry)
{
    ProbeHandler h("Module");
    // Port 0 lets the system pick a free number, so the test reads the real one back with getId()
    // instead of assuming it.
    ASSERT_TRUE(h.createServerPortImmediate("Tcp", 0, false, false));
    ASSERT_TRUE(h.initUDPSendPort("Udp", 0UL, 40000));
    const int rcvPort = SorvekTest::freeUdpPort();
    ASSERT_TRUE(h.initUDPRcvPort("Udp", 0UL, rcvPort));

    Com::PortBase* tcp = h.getSendPort("Tcp", false, false);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp, h.getReceivePort("Tcp", false, false));
    // A TCP port works in both directions and sits in both maps as the same object, hence two
    // references. The two UDP ports are separate objects with one entry each.
    EXPECT_EQ(tcp->getRefCount(), 2);
    Com::PortBase* udpSend = h.getSendPort("Udp", false, false);
    Com::PortBase* udpRcv = h.getReceivePort("Udp", false, false);
    ASSERT_NE(udpSend, nullptr);
    ASSERT_NE(udpRcv, nullptr);
    EXPECT_NE(udpSend, udpRcv);
    EXPECT_EQ(udpSend->getRefCount(), 1);
    EXPECT_EQ(udpRcv->getRefCount(), 1);
    // Two names per map: Tcp and Udp. Tcp is counted in both although there is one port behind it.
    EXPECT_EQ(h.sendMapSize(), 2u);
    EXPECT_EQ(h.receiveMapSize(), 2u);
    // The name Udp is in both maps with different ports; the send map wins.
    EXPECT_EQ(h.getPortFromActiveMaps("Udp"), udpSend);

    EXPECT_TRUE(h.portExists("Tcp"));
    EXPECT_FALSE(h.portExists("Nobody"));
    // With a number given, the name alone is not enough: the id of a port under that name must
    // match as well.
    EXPECT_TRUE(h.portExists("Tcp", tcp->getId()));
    EXPECT_TRUE(h.portExists("Udp", rcvPort)); // the receive port when the send port has another id
    EXPECT_FALSE(h.portExists("Udp", 1));
    EXPECT_TRUE(h.portExists(udpRcv->getDescriptor()));
    // The server port is open, but no client has connected to it, so existing and being connected
    // are different answers.
    EXPECT_FALSE(h.portIsConnected("Tcp"));
    EXPECT_FALSE(h.portIsConnected("Nobody"));

    // A name is unique within a map; a refused port stays the caller's.
    Com::PortUDPSend extra(loopbackHostOrder(), 40001);
    SorvekTest::StderrCapture cap;
    // The name Udp is already taken in the send map, so the port is refused. The port lives on the
    // stack and is destroyed before the handler, so a reference kept by the handler would be left
    // dangling; the count of 0 shows that none was taken.
    EXPECT_FALSE(h.addPort("Udp", &extra));
    EXPECT_NE(cap.stop().find("ComHandler::addPort: could not add port 40001 to <Udp>"), std::string::npos);
    EXPECT_EQ(extra.getRefCount(), 0);
    EXPECT_FALSE(h.addPort("Null", nullptr));
    EXPECT_FALSE(h.addPort(static_cast<const char*>("Null"), nullptr));
}

TEST(ComHandlerTest, LookupFallsBackToThePublicAndThenTheMasterPort)
{
    ProbeHandler h("Module");
    // Both fallbacks are allowed here, but neither port is registered yet, so the result is still
    // null.
    EXPECT_EQ(h.getSendPort("Nobody", true, true), nullptr);
    // The second argument becomes the id, which lets the test tell the ports apart by number: 1 is
    // master, 2 public, 3 the partner's own. The test does not delete these ports once addPort has
    // accepted them.
    RecordingPort* master = new RecordingPort(0, 1);
    ASSERT_TRUE(h.addPort(Com::ComHandler::MASTER_PORT, master));
    EXPECT_EQ(h.getSendPort("Nobody", true, true), master);
    // The first flag allows the public port and the second the master port. With the master port
    // alone registered, allowing just the public one finds nothing.
    EXPECT_EQ(h.getSendPort("Nobody", true, false), nullptr);
    EXPECT_EQ(h.getPublicPort(), 1); // no public port: the master port
    RecordingPort* pub = new RecordingPort(0, 2);
    ASSERT_TRUE(h.addPort(Com::ComHandler::PUBLIC_PORT, pub));
    // With both registered and both allowed, the public port is taken before the master port;
    // switching the first flag off brings the master port back.
    EXPECT_EQ(h.getSendPort("Nobody", true, true), pub);
    EXPECT_EQ(h.getSendPort("Nobody", false, true), master);
    EXPECT_EQ(h.getSendPort("Nobody", false, false), nullptr);
    EXPECT_EQ(h.getSendPort(Com::ComHandler::MASTER_PORT, false, false), master);
    EXPECT_EQ(h.getPublicPort(), 2);
    RecordingPort* own = new RecordingPort(0, 3);
    ASSERT_TRUE(h.addPort("Peer", own));
    // A port registered under the partner's own name wins over both fallbacks, even when they are
    // allowed.
    EXPECT_EQ(h.getSendPort("Peer", true, true), own);
    // Receive lookups use the receive map only: these ports cannot receive.
    EXPECT_EQ(h.getReceivePort("Peer", true, true), nullptr);
}

TEST(ComHandlerTest, LookupReportsAtDebugLevel)
{
    ProbeHandler h("Module");
    h.setNotifyLevel(Util::ErrorBase::DBG);
    SorvekTest::StderrCapture cap;
    // One lookup with both fallbacks allowed passes through several stages, and the texts below
    // belong to the partner miss, the public miss and the final failure. The returned null is left
    // unchecked because the lookup order has its own test.
    h.getSendPort("Nobody", true, true);
    const std::string out = cap.stop();
    EXPECT_NE(out.find("ComHandler::getPort: no port registered for partner <Nobody>."), std::string::npos);
    EXPECT_NE(out.find("ComHandler::getPort: no public port available."), std::string::npos);
    EXPECT_NE(out.find("ComHandler::getPort: no port available for partner <Nobody>"), std::string::npos);
}

TEST(ComHandlerTest, AClientPortToAnUnknownHostNameIsRefused)
{
    ProbeHandler h("Module");
    SorvekTest::StderrCapture cap;
    // The top-level domain .invalid is reserved and never resolves, so the outcome does not depend
    // on the network. Passing a std::string selects the form that takes a host name instead of a
    // numeric address.
    EXPECT_FALSE(h.createClientPort("Peer", std::string("no-such-host.invalid"), 1234, false, false));
    EXPECT_NE(cap.stop().find("ComHandler::createClientPort: could not resolve host <no-such-host.invalid>"),
              std::string::npos);
    EXPECT_FALSE(h.portExists("Peer"));
}

TEST(ComHandlerTest, AClientPortIsKeptForTheSameNumberAndScheduledForAnother)
{
    int port = 0;
    // The call fills in the port number, and the listener has to stay open for the whole test so
    // that the client port can connect.
    TcpTest::Fd listener = TcpTest::listenLoopback(port);
    ASSERT_TRUE(listener.valid());
    ProbeHandler h("Module");
    ASSERT_TRUE(h.createClientPort("Peer", std::string("127.0.0.1"), port, false, false));
    Com::PortBase* first = h.getSendPort("Peer", false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(h.portIsConnected("Peer"));
    // Clears the flag so that the checks below speak about the second request and not about the
    // first.
    h.clearReHandling();

    // False means here that no new port was made, not that the partner is lost: the number is
    // unchanged, so the connected port stays as it is and nothing is scheduled.
    EXPECT_FALSE(h.createClientPort("Peer", std::string("127.0.0.1"), port, false, false));
    EXPECT_EQ(h.getSendPort("Peer", false, false), first);
    EXPECT_TRUE(h.scheduled().empty());
    EXPECT_FALSE(h.reHandling());

    // Another number, say 45001 after 45000, makes the existing port obsolete. It is scheduled
    // once for each of its two map entries, and the request itself still returns false because the
    // name is occupied.
    EXPECT_FALSE(h.createClientPort("Peer", loopbackHostOrder(), port + 1, false, false));
    EXPECT_EQ(h.scheduled(), (std::vector<std::string>{"Peer", "Peer"}));
    EXPECT_TRUE(h.reHandling());
    EXPECT_EQ(first->getDescriptor(), -1); // closed at once, still listed
    EXPECT_EQ(h.getSendPort("Peer", false, false), first);
}

TEST(ComHandlerTest, AClientPortThatCannotConnectIsReportedAndDeleted)
{
    int port = 0;
    {
        // Opening and closing a listener yields a number that was free a moment ago, so the
        // connection attempt below is refused.
        TcpTest::Fd gone = TcpTest::listenLoopback(port);
    } // nobody listens there any more
    ProbeHandler h("Module");
    h.clearReHandling();
    SorvekTest::StderrCapture cap;
    EXPECT_FALSE(h.createClientPort("Peer", loopbackHostOrder(), port, false, false));
    EXPECT_NE(cap.stop().find("ComHandler::createClientPort: could not open client port " +
                              std::to_string(port) + " to <Peer>"),
              std::string::npos);
    // The flag was cleared before the attempt, so the failed connection itself raised it. The port
    // never stays in a map, yet the handler remembers that there is work to do.
    EXPECT_TRUE(h.reHandling());
    EXPECT_FALSE(h.portExists("Peer"));
}

TEST(ComHandlerTest, AServerPortMadeTwiceIsScheduledForRemoval)
{
    ProbeHandler h("Module");
    ASSERT_TRUE(h.createMultiServerPort("Srv", 0, 4));
    Com::PortBase* srv = h.getSendPort("Srv", false, false);
    ASSERT_NE(srv, nullptr);
    EXPECT_GT(srv->getId(), 0);
    h.clearReHandling();
    // The same number is requested again, and unlike a client port the server port is not kept: it
    // is scheduled for removal, once per map.
    EXPECT_FALSE(h.createServerPort("Srv", srv->getId(), false, false, false));
    EXPECT_EQ(h.scheduled(), (std::vector<std::string>{"Srv", "Srv"}));
    // A replaced client port raises this flag, a replaced server port does not.
    EXPECT_FALSE(h.reHandling());
    // Both references are gone, but the object can still be read because its entries have not been
    // taken out yet.
    EXPECT_EQ(srv->getRefCount(), 0);
}

TEST(ComHandlerTest, DeletePortsSchedulesAndClosesOnTheLastRegistration)
{
    int port = 0;
    TcpTest::Fd listener = TcpTest::listenLoopback(port);
    ProbeHandler h("Module");
    ASSERT_TRUE(h.createClientPort("Peer", loopbackHostOrder(), port, false, false));
    Com::PortBase* p = h.getSendPort("Peer", false, false);
    // Has to be read before the removal, which closes the socket and sets the descriptor to -1;
    // the number is needed below to check the list of removed descriptors.
    const int fd = p->getDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(h.deletePorts("Nobody"));
    EXPECT_TRUE(h.deletePorts("Peer"));
    EXPECT_EQ(p->getRefCount(), 0);
    EXPECT_EQ(p->getDescriptor(), -1);
    EXPECT_EQ(h.removedDescriptors(), (std::vector<int>{fd, fd})); // one per map entry
    EXPECT_TRUE(h.portExists("Peer"));                             // until the next update takes it out
    // A second request finds the count at 0: listed, nothing scheduled again.
    EXPECT_TRUE(h.deletePorts("Peer"));
    // Still the two entries of the first request. Scheduling again would make the list grow to
    // four.
    EXPECT_EQ(h.scheduled().size(), 2u);
}

TEST(ComHandlerTest, TheDescriptorListIsEmptiedWhenItHoldsMoreThan99)
{
    ProbeHandler h("Module");
    ASSERT_TRUE(h.initUDPSendPort("Udp", 0UL, 40000));
    const int fd = h.getSendPort("Udp", false, false)->getDescriptor();
    // Fills the list with 100 dummy entries, one more than it may hold. The next removal must
    // empty it first and then add its own descriptor: emptying afterwards would leave nothing, and
    // not emptying would leave 101 entries.
    h.removedDescriptors().assign(100, 5);
    EXPECT_TRUE(h.deletePorts("Udp"));
    EXPECT_EQ(h.removedDescriptors(), (std::vector<int>{fd}));
}

TEST(ComHandlerTest, TheNumericUdpFormWithAddressZeroStaysOnTheLocalHost)
{
    ProbeHandler h("Module");
    const int portNo = SorvekTest::freeUdpPort();
    // One call makes both a receive and a send port under the same name, with one entry in each
    // map.
    ASSERT_TRUE(h.initUDPPort("Local", 0UL, portNo, true, true));
    Com::PortBase* rcv = h.getReceivePort("Local", false, false);
    Com::PortBase* snd = h.getSendPort("Local", false, false);
    ASSERT_NE(rcv, nullptr);
    ASSERT_NE(snd, nullptr);
    EXPECT_EQ(boundAddress(rcv->getDescriptor()), loopbackHostOrder());
    EXPECT_EQ(snd->getAddress(), loopbackHostOrder());

    SorvekTest::StderrCapture cap;
    // Both ports exist by now, and the complaint checked is the one about the send port. The
    // receive port's own text is checked through the receive-only call below.
    EXPECT_FALSE(h.initUDPPort("Local", 0UL, portNo, true, true));
    EXPECT_NE(cap.stop().find("ComHandler::initUDPPort: send port to <Local> exists already."),
              std::string::npos);
    SorvekTest::StderrCapture cap2;
    EXPECT_FALSE(h.initUDPRcvPort("Local", 0UL, portNo));
    EXPECT_NE(cap2.stop().find("ComHandler::initUDPPort: receive port to <Local> exists already."),
              std::string::npos);
}

TEST(ComHandlerTest, TheTextUdpFormSwitchesBroadcastingOffOnTheSocketForADottedAddress)
{
    ProbeHandler h("Module");
    ASSERT_TRUE(h.initUDPSendPort("Dotted", std::string("127.0.0.1"), 40000));
    Com::PortBase* dotted = h.getSendPort("Dotted", false, false);
    ASSERT_NE(dotted, nullptr);
    // Asks the socket itself, so the check holds for what the system will do and not just for a
    // flag inside the port.
    EXPECT_EQ(UdpTest::intOption(dotted->getDescriptor(), SOL_SOCKET, SO_BROADCAST), 0);

    // An interface name instead of a dotted address leaves broadcasting switched on.
    ASSERT_TRUE(h.initUDPSendPort("Iface", std::string("lo"), 40000));
    Com::PortBase* iface = h.getSendPort("Iface", false, false);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(UdpTest::intOption(iface->getDescriptor(), SOL_SOCKET, SO_BROADCAST), 1);

    SorvekTest::StderrCapture cap;
    // Three parts are not accepted as an address, although inet_aton would read 1.2.3 as 1.2.0.3.
    // The text must not slip through as some other host.
    EXPECT_FALSE(h.initUDPSendPort("Bad", std::string("1.2.3"), 40000));
    EXPECT_NE(cap.stop().find("ComHandler::initUDPPort: invalid address <1.2.3>"), std::string::npos);
    EXPECT_FALSE(h.portExists("Bad"));
}

TEST(ComHandlerTest, AUdpPortThatCannotBeOpenedOutsideTheConstructionFailsWithoutEndingTheProcess)
{
    ProbeHandler h("Module");
    SorvekTest::StderrCapture cap;
    // 70000 lies above the highest port number, 65535, and -1 below the lowest, so neither port
    // can be opened. During the handler's construction such a failure ends the process; here it
    // must come back as false.
    EXPECT_FALSE(h.initUDPRcvPort("Bad", 0UL, 70000));
    EXPECT_FALSE(h.initUDPSendPort("Bad", 0UL, -1));
    const std::string out = cap.stop();
    EXPECT_NE(out.find("ComHandler::initUDPPort: could not open UDP receive port <Bad>."), std::string::npos);
    EXPECT_NE(out.find("ComHandler::initUDPPort: could not open UDP send port <Bad>."), std::string::npos);
    EXPECT_FALSE(h.portExists("Bad"));
}

TEST(ComHandlerTest, SettingsGoToThePartnersPortsOrReportAMissingPartner)
{
    ProbeHandler h("Module");
    ASSERT_TRUE(h.createServerPortImmediate("Tcp", 0, false, false));
    EXPECT_TRUE(h.setProtocol("Tcp", Com::PortBase::protoRDB));
    EXPECT_EQ(h.getSendPort("Tcp", false, false)->getProtocol(), Com::PortBase::protoRDB);
    EXPECT_TRUE(h.setTimeout("Tcp", 5));
    EXPECT_TRUE(h.setRcvBufferSize("Tcp", 4096));

    h.setNotifyLevel(Util::ErrorBase::DBG);
    SorvekTest::StderrCapture cap;
    EXPECT_FALSE(h.setProtocol("Nobody", Com::PortBase::protoRaw));
    EXPECT_FALSE(h.setTimeout("Nobody", 5));
    EXPECT_FALSE(h.setRcvBufferSize("Nobody", 4096));
    const std::string out = cap.stop();
    EXPECT_NE(out.find("ComHandler::setProtocol: partner <Nobody> not found!"), std::string::npos);
    EXPECT_NE(out.find("ComHandler::setTimeout: partner <Nobody> not found!"), std::string::npos);
    EXPECT_NE(out.find("ComHandler::setRcvBufferSize: partner <Nobody> not found!"), std::string::npos);

    // This port is in the send map alone, and one entry is enough for a setting to find its
    // partner and succeed.
    RecordingPort* sendOnly = new RecordingPort;
    ASSERT_TRUE(h.addPort("SendOnly", sendOnly));
    SorvekTest::StderrCapture cap2;
    EXPECT_TRUE(h.setProtocol("SendOnly", Com::PortBase::protoSCP));
    EXPECT_NE(cap2.stop().find("ComHandler::setProtocol: protocol set for port to <SendOnly>."),
              std::string::npos);
    EXPECT_EQ(sendOnly->getProtocol(), Com::PortBase::protoSCP);
}

TEST(ComHandlerTest, PushMsgQueuesACopy)
{
    ProbeHandler h("Module");
    Com::NetMessage m("Peer", "x()");
    EXPECT_TRUE(h.pushMsg(m));
    // Changing the original after the push shows that the queue holds its own message: a reference
    // would now read changed().
    m.setText("changed()");
    ASSERT_EQ(h.queue().size(), 1u);
    EXPECT_EQ(h.queue()[0].getText(), "x()");
}

// ---- broadcast ports: only inside the private test namespace ----

namespace {

// Kept as a plain question because GTEST_SKIP returns from the function it stands in; inside this
// helper it would leave the helper and let the test run on.
bool inPrivateNamespace()
{
    return !SorvekTest::testIface().empty();
}

} // namespace

TEST(ComHandlerTest, BroadcastPortsTakeTheirNumbersFromTheEnvironment)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    const int master = SorvekTest::freeUdpPort();
    const int pub = SorvekTest::freeUdpPort();
    // Both variables must be set before the handler is made, since its constructor reads them.
    // Being declared first, the guards also outlive it.
    SorvekTest::EnvGuard m("VADOZA_MASTER_PORT", std::to_string(master).c_str());
    SorvekTest::EnvGuard p("VADOZA_PUB_PORT", std::to_string(pub).c_str());
    ProbeHandler h("Module", nullptr, true, true, SorvekTest::testIface());
    ASSERT_NE(h.getSendPort(Com::ComHandler::MASTER_PORT, false, false), nullptr);
    EXPECT_EQ(h.getSendPort(Com::ComHandler::MASTER_PORT, false, false)->getId(), master);
    EXPECT_EQ(h.getReceivePort(Com::ComHandler::MASTER_PORT, false, false)->getId(), master);
    EXPECT_EQ(h.getPublicPort(), pub);
    EXPECT_EQ(h.getReceivePort(Com::ComHandler::PUBLIC_PORT, false, false)->getId(), pub);
    EXPECT_NE(h.getSendPort(Com::ComHandler::PUBLIC_PORT, false, false)->getAddress(), 0UL);
}

TEST(ComHandlerTest, BroadcastPortNumbersOutsideTheRangeAreReportedAndTheDefaultsUsed)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    struct Case
    {
        // The numbers lie just outside or far from the range 1 to 65535, such as 0 and 65536. The
        // text 12ab must be refused as a whole, not read as 12.
        const char* master;
        const char* pub;
    } cases[] = {{"0", "70000"}, {"-5", "65536"}, {"12ab", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.master) + " / " + c.pub);
        // The defaults are fixed numbers and each case needs a new handler, so each runs in a
        // child whose stderr is collected for the checks below.
        SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
            SorvekTest::EnvGuard m("VADOZA_MASTER_PORT", c.master);
            SorvekTest::EnvGuard p("VADOZA_PUB_PORT", c.pub);
            ProbeHandler h("Module", nullptr, true, true, SorvekTest::testIface());
            const bool ok = h.getSendPort(Com::ComHandler::MASTER_PORT, false, false)->getId() == 5211 &&
                            h.getPublicPort() == 5213;
            // The verdict travels as the exit status, because a failed expectation inside the
            // child would not be counted in the parent.
            return ok ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("ComHandler::CTOR: port number <" + std::string(c.master) +
                             "> of VADOZA_MASTER_PORT is not within 1..65535, using <5211>."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("ComHandler::CTOR: port number <" + std::string(c.pub) +
                             "> of VADOZA_PUB_PORT is not within 1..65535, using <5213>."),
                  std::string::npos)
            << r.err;
    }
}

TEST(ComHandlerTest, TheConstructionEndsTheProcessWhenItsBroadcastPortCannotBeOpened)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    // A socket bound without address reuse keeps the port from every later bind.
    TcpTest::Fd blocker(socket(AF_INET, SOCK_DGRAM, 0));
    // Port 0 lets the system choose; the number is read back after the bind and handed to the
    // handler as its public port.
    sockaddr_in a = TcpTest::loopback(0);
    ASSERT_EQ(bind(blocker.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const int port = UdpTest::boundPort(blocker.get());
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        SorvekTest::EnvGuard p("VADOZA_PUB_PORT", std::to_string(port).c_str());
        // The master port is switched off, so the public port is the one that fails.
        ProbeHandler h("Module", nullptr, false, true, "lo");
        return 0;
    });
    // Had the construction returned, the child would have ended with 0; 255 shows that the process
    // was ended inside it.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("ComHandler::initUDPPort: could not open UDP receive port <PUBLIC_PORT>."),
              std::string::npos)
        << r.err;
}
