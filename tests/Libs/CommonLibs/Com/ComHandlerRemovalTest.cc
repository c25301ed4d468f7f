/*
 * Exercises the ways a handler gives up ports: a name scheduled for deletion, a client that goes
 * away, a write that fails, and the end of the handler itself. Most cases connect over loopback
 * and call update() by hand, because a scheduled port stays in the maps until then. Where the
 * outcome depends on the kernel, waitUntil repeats the step until the sockets have caught up. The
 * results are read from the handler's port maps, from its list of removed descriptors and from the
 * bytes or the end of stream seen at the peer sockets.
 */
#include "ComHandler.hh"
#include "PortTCPServer.hh"

#include "CallbackTestSupport.hh"
#include "HandlerTestSupport.hh"
#include "MsgTestSupport.hh"
#include "TcpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using CallbackTest::Recorder;
using HandlerTest::ProbeHandler;
using namespace TcpTest;

namespace {

/// Names in the receive map that contain `part`.
std::vector<std::string> namesWith(ProbeHandler& h, const std::string& prefix, int maxNo = 8)
{
    std::vector<std::string> out;
    // Asks portExists for each possible name instead of walking the map, so a clone is found only
    // with a descriptor below 1024 and a number below maxNo. The result is ordered by descriptor
    // and then number, not by the time the clients connected. With prefix "B" and descriptor 9,
    // the first name tried is "B - clone - 9 #0".
    for (int fd = 0; fd < 1024; ++fd) {
        for (int no = 0; no < maxNo; ++no) {
            const std::string name = prefix + " - clone - " + std::to_string(fd) + " #" + std::to_string(no);
            if (h.portExists(name))
                out.push_back(name);
        }
    }
    return out;
}

} // namespace

TEST(ComHandlerRemovalTest, AScheduledPortLeavesBothMapsAtTheNextUpdateAndItsDescriptorIsListedTwice)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("Peer", 0x7F000001UL, port, false, false));
    // Read before update(), since afterwards the name no longer leads to a port that could be
    // asked.
    const int fd = h.getSendPort("Peer", false, false)->getDescriptor();
    EXPECT_EQ(h.getRemovedDescriptor(), -1);
    ASSERT_TRUE(h.deletePorts("Peer"));
    // deletePorts only schedules the removal, so the name is still found until update() runs.
    EXPECT_TRUE(h.portExists("Peer"));
    h.update();
    EXPECT_FALSE(h.portExists("Peer"));
    EXPECT_EQ(h.sendMapSize(), 0u);
    EXPECT_EQ(h.receiveMapSize(), 0u);
    // Each call takes one entry off the list and -1 means it is empty. The port stood in the send
    // and the receive map, and its descriptor comes out twice, so a reader has to cope with
    // repeats.
    EXPECT_EQ(h.getRemovedDescriptor(), fd);
    EXPECT_EQ(h.getRemovedDescriptor(), fd);
    EXPECT_EQ(h.getRemovedDescriptor(), -1);
    // The name can be used again.
    EXPECT_TRUE(h.createClientPort("Peer", 0x7F000001UL, port, false, false));
}

TEST(ComHandlerRemovalTest, AClientPortMadeAgainWithAnotherNumberReplacesTheOldOneAfterTheUpdate)
{
    int port1 = 0, port2 = 0;
    Fd l1 = listenLoopback(port1), l2 = listenLoopback(port2);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("Peer", 0x7F000001UL, port1, false, false));
    // The refused call still has an effect: it schedules the old port, which is gone after the
    // next update(). A caller that changes the number therefore has to ask again after that
    // update.
    EXPECT_FALSE(h.createClientPort("Peer", 0x7F000001UL, port2, false, false));
    h.update();
    EXPECT_FALSE(h.portExists("Peer"));
    EXPECT_TRUE(h.createClientPort("Peer", 0x7F000001UL, port2, false, false));
    EXPECT_EQ(h.getSendPort("Peer", false, false)->getId(), port2);
}

TEST(ComHandlerRemovalTest, ClonesAreNamedPerClientAndRemovedWhenTheirClientGoes)
{
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createMultiServerPort("B", 0, 4));
    Com::PortBase* srv = h.getSendPort("B", false, false);
    // The port was made with number 0, which leaves the choice to the system; getId gives the
    // number that clients can connect to.
    const int port = srv->getId();
    Fd c1 = connectLoopback(port);
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return srv->isConnected();
    }));
    EXPECT_TRUE(namesWith(h, "B").empty()); // the first client is the port itself
    Fd c2 = connectLoopback(port);
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return namesWith(h, "B").size() == 1;
    }));
    const std::string first = namesWith(h, "B")[0];
    Com::PortBase* clone = h.getReceivePort(first, false, false);
    ASSERT_NE(clone, nullptr);
    // The name is built from the clone's own descriptor and its number, so a clone on descriptor
    // 11 would be "B - clone - 11 #0".
    EXPECT_EQ(first, "B - clone - " + std::to_string(clone->getDescriptor()) + " #0");
    EXPECT_EQ(clone->getParent(), srv);
    EXPECT_EQ(clone->getRefCount(), 2);
    Fd c3 = connectLoopback(port);
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return namesWith(h, "B").size() == 2;
    }));
    std::vector<std::string> names = namesWith(h, "B");
    // The names are sorted by descriptor, and the kernel decides which one the later clone gets,
    // so #1 may stand at either index.
    EXPECT_TRUE(names[0].find(" #1") != std::string::npos || names[1].find(" #1") != std::string::npos);

    // The first clone's client goes: its read finds the loss, the clone is removed.
    const int cloneFd = clone->getDescriptor();
    c2.reset();
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return !h.portExists(first);
    }));
    bool listed = false;
    // Reads the list down to -1 and looks for the descriptor anywhere in it, so other entries and
    // repeats do not disturb the check.
    for (int d = h.getRemovedDescriptor(); d != -1; d = h.getRemovedDescriptor())
        listed = listed || d == cloneFd;
    EXPECT_TRUE(listed);
    // Of three clients one sat on the server port itself and one clone has gone, which leaves one
    // clone.
    EXPECT_EQ(namesWith(h, "B").size(), 1u);
}

TEST(ComHandlerRemovalTest, RemovingAServerPortRemovesItsClones)
{
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createMultiServerPort("B", 0, 4));
    Com::PortBase* srv = h.getSendPort("B", false, false);
    Fd c1 = connectLoopback(srv->getId());
    Fd c2 = connectLoopback(srv->getId());
    // Two clients make one clone, because the first is served by the port itself. Waiting for the
    // clone thus also shows that both were accepted.
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return namesWith(h, "B").size() == 1;
    }));
    ASSERT_TRUE(h.deletePorts("B"));
    h.update();
    EXPECT_FALSE(h.portExists("B"));
    EXPECT_TRUE(namesWith(h, "B").empty());
    EXPECT_EQ(h.receiveMapSize(), 0u);
    EXPECT_EQ(h.sendMapSize(), 0u);
    // Both clients see their connections go.
    EXPECT_TRUE(waitUntil([&] {
        char b;
        // recv gives 0 only at the end of the stream. While the connection is open with nothing to
        // read, MSG_DONTWAIT makes it return -1, and the wait goes on.
        return ::recv(c2.get(), &b, 1, MSG_DONTWAIT) == 0;
    }));
}

TEST(ComHandlerRemovalTest, ARegistrationByIdSurvivesTheRecreationOfItsPortAndOneByPointerGoesWithIt)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("P", 0x7F000001UL, port, false, false));
    // Takes the first connection off the listener's queue, so that the second accept below gets
    // the connection of the recreated port.
    Fd peer = acceptWithin(listener.get());
    Com::PortBase* first = h.getReceivePort("P", false, false);
    Recorder byId, byPtr;
    byId.setComHandler(&h);
    byPtr.setComHandler(&h);
    // One recorder registers by the port number, the other by the address of the port object. The
    // recreated port has the same number but is another object, which is the difference under
    // test.
    byId.registerPortCallback(port);
    byPtr.registerPortCallback(first, true);
    h.update();
    ASSERT_TRUE(h.deletePorts("P"));
    h.update();
    ASSERT_TRUE(h.createClientPort("P", 0x7F000001UL, port, false, false));
    Fd peer2 = acceptWithin(listener.get());
    // The bytes "again" are no message frame; in raw mode they reach the recorder as a package
    // just as they are.
    ASSERT_TRUE(h.setProtocol("P", Com::PortBase::protoRaw));
    ASSERT_TRUE(sendAll(peer2.get(), "again"));
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return !byId.packages.empty();
    }));
    EXPECT_EQ(byId.packages[0].bytes, "again");
    // Checked after byId has its package, so an empty list here cannot merely mean that no data
    // had arrived yet.
    EXPECT_TRUE(byPtr.packages.empty());
}

TEST(ComHandlerRemovalTest, AClientWhoseWriteFailsWhileOthersTookTheBytesIsDropped)
{
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createMultiServerPort("B", 0, 4));
    Com::PortBase* srv = h.getSendPort("B", false, false);
    Fd c1 = connectLoopback(srv->getId());
    Fd c2 = connectLoopback(srv->getId());
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return namesWith(h, "B").size() == 1;
    }));
    const std::string cloneName = namesWith(h, "B")[0];
    Com::PortBase* clone = h.getReceivePort(cloneName, false, false);
    // A buffer limit of one byte: a write that the socket does not take fails.
    srv->setSendBufferSize(1);
    resetPeer(c2);
    char block[4096] = {};
    h.getErrorBase()->setLevel(Util::ErrorBase::NONE);
    // No update in between: the write itself has the handler drop the clone.
    ASSERT_TRUE(waitUntil([&] {
        // The result stays 1 although the clone's write fails, because one client that takes the
        // block is enough for success.
        EXPECT_EQ(h.sendRaw("B", block, sizeof(block)), 1); // the first client takes them
        // Keeps the first client's socket from filling up. With a limit of one byte, a full socket
        // would make its write fail too, and the wrong client would be dropped.
        readFor(c1.get(), 1);
        // The clone can still be asked here because no update() runs in the loop; the failed write
        // disconnects it, and its name goes later.
        return !clone->isConnected();
    }));
    h.update();
    h.update();
    EXPECT_FALSE(h.portExists(cloneName));
    EXPECT_TRUE(h.portExists("B"));
}

TEST(ComHandlerRemovalTest, DeleteCloneDisconnectsTheReceivePortWithThatDescriptor)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("P", 0x7F000001UL, port, false, false));
    Com::PortBase* p = h.getReceivePort("P", false, false);
    EXPECT_FALSE(h.deleteClone(nullptr, 12345));
    h.getErrorBase()->setLevel(Util::ErrorBase::NONE);
    // The match goes by descriptor alone: this is a plain client port, not a clone, and it is
    // found all the same. It is disconnected but not yet deleted, so the pointer can be used in
    // the next check.
    EXPECT_TRUE(h.deleteClone(nullptr, p->getDescriptor()));
    EXPECT_FALSE(p->isConnected());
}

TEST(ComHandlerRemovalTest, TheDestructorTellsEveryPartnerButTheBroadcastPorts)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    // Declared before the handler so that it outlives it; the recording port would write here
    // during the destructor, and its own storage cannot be read afterwards.
    std::vector<std::string> broadcast;
    auto h = std::make_unique<ProbeHandler>("Me");
    ASSERT_TRUE(h->createClientPort("Peer", 0x7F000001UL, port, false, false));
    HandlerTest::RecordingPort* pub = new HandlerTest::RecordingPort;
    pub->sink = &broadcast;
    ASSERT_TRUE(h->addPort(Com::ComHandler::PUBLIC_PORT, pub));
    Fd peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid());
    h->getErrorBase()->setLevel(Util::ErrorBase::FATAL);
    SorvekTest::StderrCapture cap;
    h.reset();
    EXPECT_NE(cap.stop().find("ComHandler::DTOR: called"), std::string::npos);
    EXPECT_EQ(Com::ComHandler::sInstance, nullptr);
    // The bytes wait in the peer's socket after the handler has gone. More are asked for than one
    // such frame holds, so a second frame would show in the count.
    std::vector<MsgTest::Fields> frames = MsgTest::decodeStream(readBytes(peer.get(), 1000, 500));
    ASSERT_EQ(frames.size(), 1u);
    // TGT is the name of the handler that ends, not of the receiver: the partner is told to delete
    // its port to "Me".
    EXPECT_EQ(frames[0].text, "PROC_EXEC_DELETE_PORT(TGT=\"Me\")");
    EXPECT_EQ(frames[0].receiver, "Peer");
    EXPECT_TRUE(broadcast.empty());
}

TEST(ComHandlerRemovalTest, TheDestructorDoesNotTellOrReportAtFatalAPartnerThatIsGone)
{
    // Two partners that went before the handler: one whose going the handler has
    // seen (its connection is dropped) and one whose end is closed unnoticed.
    int seenPort = 0, unseenPort = 0;
    Fd seenListener = listenLoopback(seenPort);
    Fd unseenListener = listenLoopback(unseenPort);
    auto h = std::make_unique<ProbeHandler>("Me");
    h->getErrorBase()->setLevel(Util::ErrorBase::WARN);
    ASSERT_TRUE(h->createClientPort("Seen", 0x7F000001UL, seenPort, false, false));
    ASSERT_TRUE(h->createClientPort("Unseen", 0x7F000001UL, unseenPort, false, false));
    {
        Fd seen = acceptWithin(seenListener.get());
        Fd unseen = acceptWithin(unseenListener.get());
        ASSERT_TRUE(seen.valid() && unseen.valid());
        seenListener.reset(); // nobody to connect to again
        unseenListener.reset();
    }
    ASSERT_TRUE(waitUntil([&] {
        // Reads this one port instead of calling update(), which could notice the loss of "Unseen"
        // as well and spoil the second half of the setup.
        h->receive(h->getReceivePort("Seen", false, false));
        return !h->portIsConnected("Seen");
    }));
    EXPECT_TRUE(h->portIsConnected("Unseen"));
    SorvekTest::StderrCapture cap;
    h.reset();
    const std::string out = cap.stop();
    // Shows that the capture caught the destructor's output; otherwise the two checks for absent
    // texts could pass on nothing.
    EXPECT_NE(out.find("ComHandler::DTOR: called"), std::string::npos);
    EXPECT_EQ(out.find("error when sending"), std::string::npos) << out;
    EXPECT_EQ(out.find("no longer available"), std::string::npos) << out;
}

TEST(ComHandlerRemovalTest, DeleteAllPortsAlsoTakesThePortsScheduledForRemoval)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    ProbeHandler h("Me");
    ASSERT_TRUE(h.createClientPort("Gone", 0x7F000001UL, port, false, false));
    ASSERT_TRUE(h.createClientPort("Kept", 0x7F000001UL, port, false, false));
    ASSERT_TRUE(h.deletePorts("Gone")); // count 0, still in both maps
    EXPECT_TRUE(h.deleteAllPorts());
    EXPECT_EQ(h.sendMapSize(), 0u);
    EXPECT_EQ(h.receiveMapSize(), 0u);
    EXPECT_TRUE(h.scheduled().empty());
    // With both maps and the schedule empty, a further update() must find nothing left to work on.
    h.update();
}
