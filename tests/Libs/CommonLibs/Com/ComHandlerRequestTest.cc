/*
 * Exercises port commands that reach a handler as messages, namely PROC_EXEC_CREATE_PORT and
 * PROC_EXEC_DELETE_PORT. In the first case a separate program answers a port request, and the
 * handler connects to the target it names. In the second a forked process sends such commands
 * under other senders' names by TCP and UDP, and the handler refuses them. Both pump update()
 * until a known event shows and then a few times more, so that a wrong effect has time to appear
 * before its absence is checked.
 */
#include "ComHandler.hh"

#include "CallbackTestSupport.hh"
#include "HandlerTestSupport.hh"
#include "MsgTestSupport.hh"
#include "PeerTestSupport.hh"
#include "TcpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using CallbackTest::Recorder;
using HandlerTest::ProbeHandler;
using PeerTest::ForkedPeer;
using namespace TcpTest;

TEST(ComHandlerRequestTest, APortRequestIsAnsweredByThePortServerAndTheClientPortMade)
{
    int target = 0;
    Fd targetListener = listenLoopback(target);
    ProbeHandler h("Module");
    h.getErrorBase()->setLevel(Util::ErrorBase::WARN);
    ASSERT_TRUE(h.createServerPortImmediate("PortServer", 0, false, false));
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("PROC_EXEC_CREATE_PORT");
    // The port number is worked out in the capture list, so the child gets two copied integers and
    // does not touch the handler.
    SorvekTest::BackgroundChild server([port = h.getSendPort("PortServer", false, false)->getId(), target] {
        const std::string a = std::to_string(port), b = std::to_string(target);
        execl(SORVEK_TEST_PORT_SERVER, SORVEK_TEST_PORT_SERVER, a.c_str(), b.c_str(), "intruder",
              static_cast<const char*>(nullptr));
        // Reached only if execl fails, since on success the new program replaces this code. The
        // final wait would then see 127 instead of 0.
        return 127;
    });
    // The request travels over this connection, so it has to stand before requestPort is called.
    ASSERT_TRUE(waitUntil(
        [&] {
            h.update();
            return h.portIsConnected("PortServer");
        },
        5000));
    h.requestPort("Sensor", "PortServer");
    // requestPort also records who the port server is; the refusal further down quotes this name.
    EXPECT_EQ(h.getPortServer(), "PortServer");
    SorvekTest::StderrCapture cap;
    ASSERT_TRUE(waitUntil(
        [&] {
            h.update();
            return h.portExists("Sensor");
        },
        5000));
    EXPECT_EQ(h.getSendPort("Sensor", false, false)->getId(), target);
    // The kernel completes the connection against the listening socket, so it can be accepted
    // here, after the handler has made its port.
    Fd accepted = acceptWithin(targetListener.get());
    EXPECT_TRUE(accepted.valid());
    // The request under another sender's name was refused and opened nothing.
    for (int i = 0; i < 10; ++i)
        h.update();
    EXPECT_NE(cap.stop().find("ComHandler::createPort: refused <PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, "
                              "TGT=\"Evil\")> from <Intruder>: the port server is <PortServer>."),
              std::string::npos);
    EXPECT_FALSE(h.portExists("Evil"));
    // The recorder is registered for the command, yet neither the accepted nor the refused one
    // reaches it: the handler keeps both to itself.
    EXPECT_TRUE(r.messages.empty());
    // Drops the connection before the child is waited for.
    h.deletePorts("PortServer");
    h.update();
    EXPECT_EQ(server.wait(5000), 0);
}

namespace {

std::string frameFrom(const std::string& sender, const std::string& text, int no)
{
    // The sender is plain text within the frame, so one process can write frames under several
    // names.
    MsgTest::Fields f;
    f.sender = sender;
    f.receiver = "Module";
    f.text = text;
    f.no = no;
    f.flags = 2;
    return MsgTest::frame(f);
}

} // namespace

TEST(ComHandlerRequestTest, PortCommandsThatDidNotComeOnAConnectionOfTheirSenderAreRefusedWithPortAndPeer)
{
    // The hostile process writes the port server's name, and the name of the partner
    // whose port it wants gone, as the sender: over a TCP connection to a server port
    // of the module and in a datagram to its receive port.
    SorvekTest::HeldPort udpHeld(SorvekTest::HeldPort::udp, true);
    // Known before the child is set up and copied into it. The TCP number exists only once the
    // handler has its server port, and is passed through start().
    const int udpPort = udpHeld.port();
    ForkedPeer hostile([udpPort](int tcpPort) {
        Fd fd = connectLoopback(tcpPort);
        if (!fd.valid())
            return 91;
        // ping() comes last on the same stream, so once it is delivered the two commands before it
        // have been handled. The exit codes 91, 93 and 94 tell which step of the child failed.
        if (!sendAll(fd.get(),
                     frameFrom("PortServer", "PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Evil\")", 1) +
                         frameFrom("Keep", "PROC_EXEC_DELETE_PORT(TGT=\"Keep\")", 1) +
                         frameFrom("Hostile", "ping()", 1)))
            return 93;
        Fd udp(socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in to = loopback(udpPort);
        for (const std::string& d :
             {frameFrom("PortServer", "PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Evil2\")", 2),
              frameFrom("Hostile", "pong()", 2)}) {
            if (sendto(udp.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof(to)) != static_cast<ssize_t>(d.size()))
                return 94;
        }
        // Holds the connection open while the parent pumps and checks, until it calls go().
        ForkedPeer::waitGo();
        return 0;
    });
    ProbeHandler h("Module");
    h.getErrorBase()->setLevel(Util::ErrorBase::WARN);
    h.setPortServer("PortServer");
    // The port server's own port (nobody on it), a partner that must keep its port,
    // a server port anyone may connect to, and a datagram receive port.
    ASSERT_TRUE(h.createServerPortImmediate("PortServer", 0, false, false));
    ASSERT_TRUE(h.createServerPortImmediate("Keep", 0, false, false));
    ASSERT_TRUE(h.createServerPortImmediate("Clients", 0, false, false));
    ASSERT_TRUE(h.initUDPRcvPort("Udp", 0UL, udpPort));
    const int clients = h.getSendPort("Clients", false, false)->getId();
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("ping");
    r.registerMessage("pong");
    r.registerMessage("PROC_EXEC_CREATE_PORT");
    r.registerMessage("PROC_EXEC_DELETE_PORT");
    SorvekTest::StderrCapture cap;
    hostile.start(clients);
    ASSERT_TRUE(waitUntil(
        [&] {
            h.update();
            // Two messages mean that ping() and pong() are in, one as the end mark of each
            // transport.
            return r.messages.size() >= 2;
        },
        10000));
    // A deletion that was wrongly accepted would only be scheduled at first; these rounds would
    // carry it out and make "Keep" vanish.
    for (int i = 0; i < 3; ++i)
        h.update();
    const std::string out = cap.stop();
    EXPECT_FALSE(h.portExists("Evil"));
    EXPECT_FALSE(h.portExists("Evil2"));
    EXPECT_TRUE(h.portExists("Keep"));
    ASSERT_EQ(r.messages.size(), 2u);
    // The expected text stops before the peer's port number, which the system picks for the child
    // and the test does not know.
    const std::string peer = "peer <127.0.0.1:";
    for (const std::string& refused :
         {"ComHandler::createPort: refused <PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Evil\")> from "
          "<PortServer> on port #" +
              std::to_string(clients) + ", " + peer,
          "ComHandler::deletePort: refused <PROC_EXEC_DELETE_PORT(TGT=\"Keep\")> from <Keep> on port #" +
              std::to_string(clients) + ", " + peer,
          "ComHandler::createPort: refused <PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Evil2\")> from "
          "<PortServer> on port #" +
              std::to_string(udpPort) + ", " + peer}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(out.find(refused), std::string::npos) << out;
    }
    EXPECT_NE(out.find(": not a connection of <PortServer>."), std::string::npos);
    EXPECT_NE(out.find(": not a connection of <Keep>."), std::string::npos);
    hostile.go();
    EXPECT_EQ(hostile.wait(), 0);
}
