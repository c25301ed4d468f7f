/*
 * Runs the whole exchange between a handler and a separate port server process. The handler
 * listens, the child connects, and requestPort() leads to a creation message that update() turns
 * into a client port. A second such message under another sender's name must be refused, and
 * neither of them may reach a registered recorder.
 */
#include "ComHandler.hh"

#include "CallbackTestSupport.hh"
#include "HandlerTestSupport.hh"
#include "TcpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using CallbackTest::Recorder;
using HandlerTest::ProbeHandler;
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
    // The port number is worked out in this process before the child starts, so the child needs no
    // access to the handler.
    SorvekTest::BackgroundChild server([port = h.getSendPort("PortServer", false, false)->getId(), target] {
        const std::string a = std::to_string(port), b = std::to_string(target);
        execl(SORVEK_TEST_PORT_SERVER, SORVEK_TEST_PORT_SERVER, a.c_str(), b.c_str(), "intruder",
              static_cast<const char*>(nullptr));
        // Reached only when execl() fails; the exit code then breaks the final check for 0.
        return 127;
    });
    ASSERT_TRUE(waitUntil(
        [&] {
            h.update();
            return h.portIsConnected("PortServer");
        },
        5000));
    h.requestPort("Sensor", "PortServer");
    EXPECT_EQ(h.getPortServer(), "PortServer");
    // Capturing starts before the next update(), so a refusal printed during the waiting is not
    // missed.
    SorvekTest::StderrCapture cap;
    ASSERT_TRUE(waitUntil(
        [&] {
            h.update();
            return h.portExists("Sensor");
        },
        5000));
    EXPECT_EQ(h.getSendPort("Sensor", false, false)->getId(), target);
    Fd accepted = acceptWithin(targetListener.get());
    EXPECT_TRUE(accepted.valid());
    // The request under another sender's name was refused and opened nothing.
    for (int i = 0; i < 10; ++i)
        h.update();
    EXPECT_NE(cap.stop().find("ComHandler::createPort: refused <PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, "
                              "TGT=\"Evil\")> from <Intruder>: the port server is <PortServer>."),
              std::string::npos);
    EXPECT_FALSE(h.portExists("Evil"));
    // The handler deals with creation messages itself, so even a callback registered for that name
    // gets none.
    EXPECT_TRUE(r.messages.empty());
    // Removing the port closes the connection, and the child is then expected to end by itself
    // with code 0.
    h.deletePorts("PortServer");
    h.update();
    EXPECT_EQ(server.wait(5000), 0);
}
