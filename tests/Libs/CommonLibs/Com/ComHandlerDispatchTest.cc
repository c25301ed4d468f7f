#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "NetCommand.hh"
#include "qzRDBIcd.h"

#include "CallbackTestSupport.hh"
#include "HandlerTestSupport.hh"
#include "TcpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using CallbackTest::incoming;
using CallbackTest::Recorder;
using HandlerTest::ProbeHandler;

namespace {

// Reduces the recorded messages to their commands in order of arrival. Repeats are kept, so a
// comparison covers the number of deliveries as well as their order.
std::vector<std::string> commands(const Recorder& r)
{
    std::vector<std::string> out;
    for (const Com::NetMessage& m : r.messages)
        out.push_back(m.getCommand());
    return out;
}

} // namespace

TEST(ComHandlerDispatchTest, RegistrationsTakeEffectAtTheNextUpdateAndMatchByCommandOrWildcard)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("C");
    r.registerMessage("C"); // once only
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.handleMessage(incoming("Peer", "Me", "C()", "C"));
    EXPECT_TRUE(r.messages.empty()); // not yet effective
    h.update();
    h.handleMessage(incoming("Peer", "Me", "C()", "C"));
    h.handleMessage(incoming("Peer", "Me", "D()", "D"));
    h.handleMessage(incoming("Peer", "Me", "CD()", "CD")); // exact match only, and the wildcard
    // The message sent before the update is lost, not delivered late. After it, C arrives twice,
    // once through the doubled registration that counts as one and once through the wildcard. D
    // and CD come through the wildcard alone.
    EXPECT_EQ(commands(r), (std::vector<std::string>{"C", "C", "D", "CD"}));
}

/// One package as the port's protocol frames it.
struct FramedBytes
{
    Com::PortBase::PortProtocol port;    ///< set on the port
    Com::PortBase::PortProtocol package; ///< the package's label
    std::string bytes;
};

void PrintTo(const FramedBytes& f, std::ostream* os)
{
    *os << "protocol " << f.port;
}

std::string rdbMessage()
{
    std::string m(sizeof(RDB_MSG_HDR_t), '\0');
    RDB_MSG_HDR_t hdr{};
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    std::memcpy(&m[0], &hdr, sizeof(hdr));
    return m;
}

class ComHandlerRegistrationTest : public ::testing::TestWithParam<FramedBytes>
{
};

TEST_P(ComHandlerRegistrationTest, AnInterfaceRegisteredTwiceForAPortInAnyFormsTakesEachPackageOnce)
{
    const FramedBytes& framed = GetParam();
    int port = 0;
    TcpTest::Fd listener = TcpTest::listenLoopback(port);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("P", 0x7F000001UL, port, false, false));
    TcpTest::Fd peer = TcpTest::acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(h.setProtocol("P", framed.port));
    Com::PortBase* object = h.getReceivePort("P", false, false);
    // Every pair of the four forms: by number or by the port object, single or not.
    const std::function<void(Recorder&)> forms[] = {
        [&](Recorder& r) { r.registerPortCallback(port); },
        [&](Recorder& r) { r.registerPortCallback(port, false); },
        [&](Recorder& r) { r.registerPortCallback(object, true); },
        [&](Recorder& r) { r.registerPortCallback(object, false); },
    };
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const auto& first : forms) {
        for (const auto& second : forms) {
            recorders.push_back(std::make_unique<Recorder>());
            recorders.back()->setComHandler(&h);
            first(*recorders.back());
            second(*recorders.back());
        }
    }
    recorders.front()->registerPortCallback(nullptr, true); // nothing
    EXPECT_EQ(recorders.front()->getCommand(), "unknown");
    EXPECT_EQ(recorders.front()->getPortId(), port);
    h.update();
    ASSERT_TRUE(TcpTest::sendAll(peer.get(), framed.bytes));
    ASSERT_TRUE(TcpTest::waitUntil([&] {
        h.update();
        return !recorders.back()->packages.empty();
    }));
    h.update();
    for (size_t i = 0; i < recorders.size(); ++i) {
        SCOPED_TRACE("forms " + std::to_string(i / 4) + " and " + std::to_string(i % 4));
        ASSERT_EQ(recorders[i]->packages.size(), 1u);
        EXPECT_EQ(recorders[i]->packages[0].bytes, framed.bytes);
        EXPECT_EQ(recorders[i]->packages[0].protocol, framed.package);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ComHandlerRegistrationTest,
    ::testing::Values(FramedBytes{Com::PortBase::protoRaw, Com::PortBase::protoRaw, "xy"},
                      FramedBytes{Com::PortBase::protoMagic, Com::PortBase::protoRDB, rdbMessage()}));

TEST(ComHandlerDispatchTest, UnregisteringRemovesAtTheNextUpdateAndReportsOnlyAMissingCommand)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("A");
    r.registerMessage("B");
    h.update();
    r.unRegisterMessage("A");
    h.handleMessage(incoming("Peer", "Me", "A()", "A")); // still registered until the update
    // Started before the update because that is where a removal is carried out, and where a failed
    // one would be reported.
    SorvekTest::StderrCapture cap;
    h.update();
    EXPECT_EQ(cap.stop(), "");
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    h.handleMessage(incoming("Peer", "Me", "B()", "B"));
    // The one A is the message sent between the request and the update. The A sent after the
    // update found no registration.
    EXPECT_EQ(commands(r), (std::vector<std::string>{"A", "B"}));

    r.unRegisterMessage("Z");
    SorvekTest::StderrCapture warn;
    h.update();
    EXPECT_NE(warn.stop().find(
                  "ComHandler::updateCallbackList: request for removing callback <Z> failed. Not registered"),
              std::string::npos);

    // As an argument for removal, the wildcard takes out whatever the interface has registered,
    // here B, although B was registered by name.
    r.unRegisterMessage(Com::NetMessage::ANYCMD);
    SorvekTest::StderrCapture quiet;
    h.update();
    // Unlike the unknown command Z above, a wildcard removal that finds nothing is not an error
    // and stays silent.
    r.unRegisterMessage(Com::NetMessage::ANYCMD); // nothing left: still no report
    h.update();
    EXPECT_EQ(quiet.stop(), "");
    h.handleMessage(incoming("Peer", "Me", "B()", "B"));
    EXPECT_EQ(r.messages.size(), 2u);
}

TEST(ComHandlerDispatchTest, ARegistrationCancelledInTheSameFrameIsNeverCalled)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("A");
    r.unRegisterMessage("A");
    SorvekTest::StderrCapture cap;
    // Addition and removal are both still pending here, and this single update has to settle them
    // against each other.
    h.update();
    EXPECT_EQ(cap.stop(), ""); // the removal found its addition: nothing to report
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_TRUE(r.messages.empty());
}

TEST(ComHandlerDispatchTest, ADestroyedInterfaceIsNeverCalledAgainEvenInTheRunningWalk)
{
    ProbeHandler h("Me");
    Recorder first;
    auto second = std::make_unique<Recorder>();
    first.setComHandler(&h);
    second->setComHandler(&h);
    first.registerMessage("A");
    second->registerMessage("A");
    h.update();
    // The first callback destroys the second interface, which comes later in the walk.
    first.onMessage = [&](const Com::NetMessage&) { second.reset(); };
    // Both interfaces match this message, and the second dies while the first is being served. The
    // walk must notice that at once, as calling the second one would use freed memory.
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_EQ(first.messages.size(), 1u);
    // Proves that the callback really destroyed the object, without which the test would show
    // nothing.
    EXPECT_EQ(second, nullptr);
    h.update();
    first.onMessage = nullptr;
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_EQ(first.messages.size(), 2u);

    // Destroyed before its registration took effect.
    {
        // The pending registration has to vanish with its object. Otherwise the update after this
        // block would put a dangling pointer into the list.
        Recorder gone;
        gone.setComHandler(&h);
        gone.registerMessage("A");
    }
    h.update();
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_EQ(first.messages.size(), 3u);
}

TEST(ComHandlerDispatchTest, AnInterfaceMayOutliveItsHandler)
{
    // Declared outside the block so that the handler is destroyed first.
    Recorder r;
    {
        ProbeHandler h("Me");
        r.setComHandler(&h);
        r.registerMessage("A");
        h.update();
    }
    // The handler must detach itself from its interfaces when it goes, or r would keep a pointer
    // to a destroyed object.
    EXPECT_EQ(r.getComHandler(), nullptr);
}

TEST(ComHandlerDispatchTest, ARegistrationMadeDuringACallbackServesFromTheNextUpdate)
{
    ProbeHandler h("Me");
    Recorder r, late;
    r.setComHandler(&h);
    late.setComHandler(&h);
    r.registerMessage("A");
    h.update();
    // The request comes while the list is being walked for this very message, so the newcomer must
    // not see the message in flight.
    r.onMessage = [&](const Com::NetMessage&) { late.registerMessage("A"); };
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_TRUE(late.messages.empty());
    // Stops further registrations, so that the next message tests the one already made.
    r.onMessage = nullptr;
    h.update();
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_EQ(late.messages.size(), 1u);
}

TEST(ComHandlerDispatchTest, TheFilterDropsMessagesForOtherPartners)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.update();
    h.handleMessage(incoming("Peer", "Other", "A()", "A"));
    EXPECT_TRUE(r.messages.empty());
    // The filter is on by default, as the message dropped above shows. Switched off, it lets
    // messages for other partners through.
    h.filterPublicPort(false);
    h.handleMessage(incoming("Peer", "Other", "A()", "A"));
    // A port command for another partner is an ordinary message and creates nothing.
    h.setPortServer("Peer");
    // The sender is the port server and so would be entitled to create ports. The receiver's name
    // alone keeps the command from being carried out, and the wildcard registration gets it
    // instead.
    h.handleMessage(incoming("Peer", "Other", "PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"X\")",
                             "PROC_EXEC_CREATE_PORT"));
    EXPECT_EQ(commands(r), (std::vector<std::string>{"A", "PROC_EXEC_CREATE_PORT"}));
    EXPECT_FALSE(h.portExists("X"));
}

TEST(ComHandlerDispatchTest, PauseQueuesOtherMessagesAndTheQueueFollowsInOrder)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.update();
    // The pause ends with command C from sender S; both have to match.
    ASSERT_TRUE(h.pauseForCommand("C", "S", true));
    SorvekTest::StderrCapture cap;
    // There can be one pause at a time. The refused request leaves the first in force, as C from S
    // still ends it below.
    EXPECT_FALSE(h.pauseForCommand("X", "Y", true));
    EXPECT_NE(cap.stop().find("ComHandler::pauseForCommand: still waiting for another command."),
              std::string::npos);
    EXPECT_TRUE(h.paused());
    // D has the right sender but the wrong command, and the C that follows has the right command
    // but the wrong sender, so both go to the queue.
    h.handleMessage(incoming("S", "Me", "D()", "D"));
    h.handleMessage(incoming("T", "Me", "C()", "C"));
    EXPECT_TRUE(r.messages.empty());
    h.update(); // paused: the queue waits
    EXPECT_TRUE(r.messages.empty());
    // The awaited message overtakes the older ones: it is delivered directly, not from the queue,
    // and the queued ones follow in their order at the next update.
    h.handleMessage(incoming("S", "Me", "C()", "C"));
    EXPECT_FALSE(h.paused());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_FALSE(r.messages[0].fromQueue());
    h.update();
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[1].getCommand(), "D");
    EXPECT_EQ(r.messages[2].getCommand(), "C");
    EXPECT_EQ(r.messages[2].getSender(), "T");
    EXPECT_TRUE(r.messages[1].fromQueue());
    EXPECT_TRUE(r.messages[2].fromQueue());

    // Without keeping the queue, other messages are dropped.
    ASSERT_TRUE(h.pauseForCommand("C", "S", false));
    h.handleMessage(incoming("S", "Me", "D()", "D"));
    h.handleMessage(incoming("S", "Me", "C()", "C"));
    h.update();
    // Three messages from the first part and the awaited C make four; the D sent during this pause
    // is gone for good.
    EXPECT_EQ(r.messages.size(), 4u);
    EXPECT_TRUE(h.queue().empty());
}

TEST(ComHandlerDispatchTest, APauseThatWaitsBeyondItsBoundEndsWithAReport)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.update();
    // The bound is in seconds: 0.02 is 20 ms. The first update has to fall within it, and the
    // sleep of 30 ms below goes beyond it.
    h.setPauseTimeout(0.02);
    ASSERT_TRUE(h.pauseForCommand("C", "S", true));
    h.handleMessage(incoming("S", "Me", "D()", "D"));
    h.update();
    EXPECT_TRUE(h.paused());
    usleep(30000);
    SorvekTest::StderrCapture cap;
    h.update();
    EXPECT_NE(cap.stop().find("ComHandler::handleQueuedMessages: pause for <C> from <S> ended after"),
              std::string::npos);
    EXPECT_FALSE(h.paused());
    // The update that ends the pause also delivers the queue, so D is there without a further
    // call.
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].getCommand(), "D");
}

TEST(ComHandlerDispatchTest, TheQueueIsBoundedAndClearable)
{
    ProbeHandler h("Me");
    h.setMaxQueueSize(2);
    EXPECT_TRUE(h.pushMsg(Com::NetMessage("Me", "a()")));
    EXPECT_TRUE(h.pushMsg(Com::NetMessage("Me", "b()")));
    SorvekTest::StderrCapture cap;
    // A full queue turns away the newcomer and keeps what it holds; the caller learns of it by the
    // result false.
    EXPECT_FALSE(h.pushMsg(Com::NetMessage("Me", "c()")));
    EXPECT_NE(cap.stop().find("ComHandler::pushMsg: queue holds <2> messages already, dropping <c()>"),
              std::string::npos);
    EXPECT_EQ(h.queue().size(), 2u);
    h.clearMsgQueue();
    EXPECT_TRUE(h.queue().empty());
}

TEST(ComHandlerDispatchTest, APortCommandRunsOncePerMessageWhateverTheRegistrations)
{
    ProbeHandler h("Me");
    Recorder a, b;
    a.setComHandler(&h);
    b.setComHandler(&h);
    a.registerMessage(Com::NetMessage::ANYCMD);
    a.registerMessage("PROC_EXEC_CREATE_PORT");
    b.registerMessage("PROC_EXEC_CREATE_PORT");
    h.update();
    h.setPortServer("Server");
    // Three registrations match this message, two of a and one of b. Carrying out the command for
    // each match would create the port and then run into it again.
    h.handleMessage(incoming("Server", "Me", "PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Srv\")",
                             "PROC_EXEC_CREATE_PORT"));
    // A second run would meet the new port and schedule it for removal.
    EXPECT_TRUE(h.portExists("Srv"));
    EXPECT_TRUE(h.scheduled().empty());
    EXPECT_TRUE(h.queue().empty());
    // A port command addressed to this handler is consumed by it, so not even the wildcard
    // registration sees it.
    EXPECT_TRUE(a.messages.empty());
    EXPECT_TRUE(b.messages.empty());
}

TEST(ComHandlerDispatchTest, PortCommandsFromOtherSendersAreRefused)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.update();
    // Ports carry the name of the partner they belong to, which is what decides below whose port a
    // sender may delete.
    ASSERT_TRUE(h.createServerPortImmediate("Keep", 0, false, false));
    ASSERT_TRUE(h.createServerPortImmediate("Intruder", 0, false, false));
    const std::string create = "PROC_EXEC_CREATE_PORT(TYPE=\"S\", NO=0, TGT=\"Srv\")";

    // No port server known yet: nobody may create.
    SorvekTest::StderrCapture cap;
    // With no port server set, its name is empty, which is why the report expected below ends in
    // an empty pair of brackets.
    h.handleMessage(incoming("Anyone", "Me", create, "PROC_EXEC_CREATE_PORT"));
    h.setPortServer("Server");
    h.handleMessage(incoming("Intruder", "Me", create, "PROC_EXEC_CREATE_PORT"));
    h.handleMessage(
        incoming("Intruder", "Me", "PROC_EXEC_DELETE_PORT(TGT=\"Keep\")", "PROC_EXEC_DELETE_PORT"));
    const std::string out = cap.stop();
    EXPECT_NE(
        out.find("ComHandler::createPort: refused <" + create + "> from <Anyone>: the port server is <>."),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("ComHandler::deletePort: refused <PROC_EXEC_DELETE_PORT(TGT=\"Keep\")> from <Intruder>"),
        std::string::npos);
    EXPECT_FALSE(h.portExists("Srv"));
    EXPECT_TRUE(h.scheduled().empty());
    EXPECT_TRUE(r.messages.empty()); // dropped, not handed to the interface

    // A partner may remove its own ports; the port server any.
    h.handleMessage(
        incoming("Intruder", "Me", "PROC_EXEC_DELETE_PORT(TGT=\"Intruder\")", "PROC_EXEC_DELETE_PORT"));
    // One accepted deletion enters the name twice, so the port server's deletion of Keep below
    // brings the list from two entries to four.
    EXPECT_EQ(h.scheduled(), (std::vector<std::string>{"Intruder", "Intruder"}));
    h.handleMessage(incoming("Server", "Me", "PROC_EXEC_DELETE_PORT(TGT=\"Keep\")", "PROC_EXEC_DELETE_PORT"));
    EXPECT_EQ(h.scheduled().size(), 4u);
    // The same text was refused twice above. It works now because the sender is the port server.
    h.handleMessage(incoming("Server", "Me", create, "PROC_EXEC_CREATE_PORT"));
    EXPECT_TRUE(h.portExists("Srv"));
}

TEST(ComHandlerDispatchTest, APortRequestThatKeepsFailingIsRetriedUpToItsBound)
{
    int port = 0;
    {
        // Opened just to learn a free port number, and closed at the end of the block so that
        // connecting to it fails.
        TcpTest::Fd gone = TcpTest::listenLoopback(port);
    } // nobody listens there
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("PROC_EXEC_CREATE_PORT");
    h.update();
    h.setPortServer("Server");
    h.setPortRequestRetries(3);
    h.getErrorBase()->setLevel(Util::ErrorBase::WARN);
    const std::string text = "PROC_EXEC_CREATE_PORT(TYPE=\"C\", NO=" + std::to_string(port) +
                             ", TGT=\"Peer\", ADDRESS=\"127.0.0.1\")";
    SorvekTest::StderrCapture cap;
    h.handleMessage(incoming("Server", "Me", text, "PROC_EXEC_CREATE_PORT"));
    // The first try fails inside handleMessage(), and the request is put in the queue instead of
    // being lost.
    EXPECT_EQ(h.queue().size(), 1u);
    // Five updates are more than three tries need, so a request that ignored the bound would still
    // be queued afterwards.
    for (int i = 0; i < 5; ++i)
        h.update();
    EXPECT_TRUE(h.queue().empty());
    EXPECT_NE(
        cap.stop().find("ComHandler::createPort: giving up <" + text + "> from <Server> after <3> tries."),
        std::string::npos);
}

TEST(ComHandlerDispatchTest, APortRequestIsRetriedFromTheQueueUntilThePortOpens)
{
    int port = 0;
    TcpTest::Fd listener;
    {
        TcpTest::Fd probe = TcpTest::listenLoopback(port);
    }
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("PROC_EXEC_CREATE_PORT");
    h.update();
    h.setPortServer("Server");
    h.getErrorBase()->setLevel(Util::ErrorBase::NONE);
    const std::string text = "PROC_EXEC_CREATE_PORT(TYPE=\"C\", NO=" + std::to_string(port) +
                             ", TGT=\"Peer\", ADDRESS=\"127.0.0.1\")";
    h.handleMessage(incoming("Server", "Me", text, "PROC_EXEC_CREATE_PORT"));
    h.update();
    EXPECT_FALSE(h.portExists("Peer"));
    // Two tries have failed by now, one in handleMessage() and one in update(), yet there is one
    // entry: a retry puts the same request back and does not add another.
    EXPECT_EQ(h.queue().size(), 1u);
    // Listen on that number now (it was free a moment ago; skip if it was taken).
    listener = TcpTest::Fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = TcpTest::loopback(port);
    int one = 1;
    // Lets the bind succeed even if the system still holds remains of the probe's use of this
    // number.
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(listener.get(), 4) != 0)
        GTEST_SKIP() << "the port number was taken in the meantime";
    // The third try connects. Nobody has to call accept(), because the system completes
    // connections to a listening socket by itself up to its backlog.
    h.update();
    EXPECT_TRUE(h.portExists("Peer"));
    EXPECT_TRUE(h.queue().empty());
}

TEST(ComHandlerDispatchTest, AnUnclearPortTypeIsReportedAndDropped)
{
    ProbeHandler h("Me");
    Com::NetMessage msg = incoming("Server", "Me", "PROC_EXEC_CREATE_PORT(TYPE=\"Q\", NO=1, TGT=\"X\")",
                                   "PROC_EXEC_CREATE_PORT");
    SorvekTest::StderrCapture cap;
    // Called directly to see the result. Trying again cannot mend an unknown type, so the request
    // must not be queued, unlike one whose connection failed.
    EXPECT_FALSE(h.createPort(msg));
    EXPECT_NE(cap.stop().find(
                  "ComHandler::createPort: unclear message content in <PROC_EXEC_CREATE_PORT(TYPE=\"Q\", "
                  "NO=1, TGT=\"X\")>. Ignoring"),
              std::string::npos);
    EXPECT_TRUE(h.queue().empty());
}

TEST(ComHandlerDispatchTest, ImmediateUpdateIsRefusedFromTheTextWalk)
{
    ProbeHandler h("Me");
    Recorder r, late;
    r.setComHandler(&h);
    late.setComHandler(&h);
    r.registerMessage("A");
    h.update();
    // Applying the pending registration here would change the list while it is being walked, which
    // is why the handler has to refuse.
    r.onMessage = [&](const Com::NetMessage&) {
        late.registerMessage("A");
        h.immediateUpdate();
    };
    SorvekTest::StderrCapture cap;
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_NE(cap.stop().find("ComHandler::immediateUpdate: refused during the dispatch of a text message"),
              std::string::npos);
    EXPECT_TRUE(late.messages.empty());
    // Outside a walk it applies the change at once.
    r.onMessage = nullptr;
    // The refused update left this registration pending. Cancelling it and updating gives a clean
    // start, so that what follows depends on immediateUpdate() alone.
    late.unRegisterMessage("A");
    h.update();
    late.registerMessage("A");
    h.immediateUpdate();
    h.handleMessage(incoming("Peer", "Me", "A()", "A"));
    EXPECT_EQ(late.messages.size(), 1u);
}

TEST(ComHandlerDispatchTest, ASecondHandlerAttachmentIsIgnored)
{
    ProbeHandler h("Me");
    Recorder r;
    r.setComHandler(&h);
    SorvekTest::StderrCapture cap;
    // Not a handler at all, just a non-null pointer that differs from the first. The request has
    // to be turned down without using what it points to.
    r.setComHandler(reinterpret_cast<Com::ComHandler*>(&r));
    EXPECT_NE(cap.stop().find("CallbackIface::setComHandler: handler already initialized. Ignoring request."),
              std::string::npos);
    EXPECT_EQ(r.getComHandler(), &h);
}

TEST(ComHandlerDispatchTest, RegisteringBeforeAttachingStopsTheProcess)
{
    Recorder r;
    // Each of these statements runs in a child process, so the parent's r stays as it was and
    // serves all three checks.
    EXPECT_DEATH(r.registerMessage("A"), "CallbackIface::registerMessage: ComHandler not initialized");
    EXPECT_DEATH(r.registerPortCallback(5),
                 "CallbackIface::registerPortCallback: ComHandler not initialized");
    EXPECT_DEATH(r.incomingMessageBasic(Com::NetMessage()),
                 "CallbackIface::incomingMessageBasic: ComHandler not initialized");
}
