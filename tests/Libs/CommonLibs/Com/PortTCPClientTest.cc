/*
 * Takes the TCP client port through its life: construction, connecting, losing the connection and
 * reconnecting, against either a bare loopback listener or a real server port. A lost connection
 * is noticed by a read, and a later read or write opens it again but transfers nothing itself, so
 * data flows only from the call after that. Since most clients here do not block, the tests poll
 * until a state is reached and free each block that a read hands over. Descriptor counts taken
 * before and after show whether failed or repeated opens leave sockets behind.
 */
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"

#include "TcpTestSupport.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>

using namespace TcpTest;
using Com::PortBase;
using Com::PortTCPClient;
using Com::PortTCPServer;

TEST(PortTCPClientTest, ConstructorsSetKindPortAndAddress)
{
    PortTCPClient text(std::string("127.0.0.1"), 4711, false, false);
    PortTCPClient number(static_cast<unsigned long>(INADDR_LOOPBACK), 4712, true, true);
    EXPECT_EQ(text.getType(), PortBase::tcpClient);
    EXPECT_EQ(text.getId(), 4711);
    EXPECT_EQ(text.getAddress(), static_cast<unsigned long>(INADDR_LOOPBACK));
    EXPECT_EQ(number.address2string(), "127.0.0.1");
    EXPECT_EQ(number.getId(), 4712);
    EXPECT_EQ(text.getDescriptor(), -1);
    EXPECT_FALSE(text.isConnected());
}

TEST(PortTCPClientTest, ConnectsInBothReceiveModes)
{
    int port = 0;
    // The listener picks a free port and writes it back into the variable, which the clients then
    // connect to.
    Fd listener = listenLoopback(port);
    ASSERT_TRUE(listener.valid());
    for (bool blockRcv : {false, true}) {
        SCOPED_TRACE(blockRcv ? "blocking receive" : "non-blocking receive");
        PortTCPClient client(std::string("127.0.0.1"), port, false, blockRcv);
        // This can succeed before anyone accepts, because the kernel completes the handshake for a
        // listening socket and queues the connection.
        EXPECT_TRUE(client.open());
        EXPECT_TRUE(client.isConnected());
        Fd peer = acceptWithin(listener.get());
        ASSERT_TRUE(peer.valid());
        std::string msg = "hi";
        EXPECT_TRUE(client.write(&msg[0], 2, -1));
        EXPECT_EQ(readBytes(peer.get(), 2), "hi");
    }
}

TEST(PortTCPClientTest, ClientWithoutServerFailsAndLeavesNoDescriptor)
{
    // Bound but not listening: every connection to it is refused.
    SorvekTest::HeldPort refusing(SorvekTest::HeldPort::tcp);
    ASSERT_TRUE(refusing.valid());
    const int port = refusing.port();
    // Counted after the port was reserved, so the holder's own descriptor is part of the baseline.
    const int before = SorvekTest::countOpenFds();
    {
        PortTCPClient blocking(std::string("127.0.0.1"), port, false, true);
        SorvekTest::StderrCapture err;
        EXPECT_FALSE(blocking.open());
        const std::string out = err.stop();
        EXPECT_NE(
            out.find(reportLine("FATAL", "PortTCPClient", "PortTCPClient::open: could not connect socket")),
            std::string::npos)
            << out;
        EXPECT_FALSE(blocking.isConnected());
        EXPECT_EQ(blocking.getDescriptor(), -1);

        PortTCPClient polling(std::string("127.0.0.1"), port, false, false);
        // A polling client may be opened again and again, so a single descriptor lost per failed
        // attempt would add up to 20 by the count below.
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE(polling.open());
        EXPECT_FALSE(polling.isConnected());
        EXPECT_EQ(polling.getDescriptor(), -1);
        // Both clients still exist here, so the failed opens must have released their sockets
        // themselves; the count after the block covers the destructors.
        EXPECT_EQ(SorvekTest::countOpenFds(), before);
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), before);
}

TEST(PortTCPClientTest, TextAddressThatIsNotIPv4IsRefusedAndThePortNeverConnects)
{
    SorvekTest::StderrCapture err;
    // Constructed while stderr is captured, so that a refusal reported by the constructor is seen
    // as well.
    PortTCPClient client(std::string("999.1.1.1"), 4711, false, false);
    EXPECT_FALSE(client.hasValidAddress());
    EXPECT_FALSE(client.open());
    std::string out = err.stop();
    EXPECT_NE(out.find("not a dotted IPv4 address <999.1.1.1>"), std::string::npos) << out;
    EXPECT_EQ(client.getDescriptor(), -1);
}

TEST(PortTCPClientTest, LostConnectionIsReopenedByTheNextReadAndTheReadAfterReceives)
{
    int port = 0;
    Fd listener = listenLoopback(port);
    PortTCPClient client(std::string("127.0.0.1"), port, false, false);
    ASSERT_TRUE(client.open());
    Fd peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid());
    // Closing the accepted side ends the connection, but the client learns of it only when it
    // reads, hence the polling below.
    peer.reset();

    SorvekTest::StderrCapture err;
    ASSERT_TRUE(waitUntil([&] {
        void* block = nullptr;
        client.read(block);
        // The block starts as null, so freeing it is harmless when the read delivered nothing.
        free(block);
        return !client.isConnected();
    }));
    const std::string out = err.stop();
    EXPECT_NE(out.find(reportLine("WARNING", "PortTCPClient",
                                  "PortTCPClient::disconnect: disconnecting port #" + std::to_string(port) +
                                      ", auto-reconnect = true")),
              std::string::npos)
        << out;

    void* block = nullptr;
    EXPECT_FALSE(client.read(block)); // this read re-opens
    EXPECT_TRUE(client.isConnected());
    // The listener stayed open all the time, so the new connection is waiting in its queue.
    peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(sendAll(peer.get(), "again"));
    EXPECT_EQ(readPort(client, 5), "again");
}

TEST(PortTCPClientTest, ReconnectsAfterItsServerComesBack)
{
    // The port stays reserved while no server listens on it, so that the server comes
    // back on a number no other test was given meanwhile.
    SorvekTest::HeldPort held(SorvekTest::HeldPort::tcp, true);
    ASSERT_TRUE(held.valid());
    const int port = held.port();
    auto server =
        std::make_unique<PortTCPServer>(static_cast<unsigned long>(INADDR_LOOPBACK), port, false, false, 4);
    ASSERT_TRUE(server->open(0));
    PortTCPClient client(std::string("127.0.0.1"), port, false, false);
    ASSERT_TRUE(client.open());
    // The server must have accepted the connection before it is destroyed, so that the connection
    // ends together with it.
    ASSERT_TRUE(waitUntil([&] { return server->checkForClient(); }));

    server.reset(); // the server goes away with its connection
    ASSERT_TRUE(waitUntil([&] {
        void* block = nullptr;
        client.read(block);
        free(block);
        return !client.isConnected();
    }));
    // While nobody listens every call tries once and fails.
    std::string dropped = "dropped";
    SorvekTest::StderrCapture quiet;
    for (int i = 0; i < 3; ++i) {
        // Each write makes one attempt to connect, returns false and leaves the client closed, so
        // the next round starts from the same state.
        EXPECT_FALSE(client.write(&dropped[0], dropped.size(), -1));
        EXPECT_FALSE(client.isConnected());
    }
    quiet.stop();

    server =
        std::make_unique<PortTCPServer>(static_cast<unsigned long>(INADDR_LOOPBACK), port, false, false, 4);
    ASSERT_TRUE(server->open(0));
    std::string first = "lost on reconnect";
    EXPECT_FALSE(client.write(&first[0], first.size(), -1)); // re-opens, drops these bytes
    ASSERT_TRUE(client.isConnected());
    // The client counts as connected as soon as the handshake is done; the new server still has to
    // accept it before it can read.
    ASSERT_TRUE(waitUntil([&] { return server->checkForClient(); }));
    std::string msg = "welcome back";
    EXPECT_TRUE(client.write(&msg[0], msg.size(), -1));
    // Bytes arrive in order, so had "dropped" or "lost on reconnect" been kept for later, they
    // would come before this text and the comparison would fail.
    EXPECT_EQ(readPort(*server, msg.size()), msg);
}

TEST(PortTCPClientTest, ReopeningAnOpenClientDoesNotLeakItsDescriptor)
{
    int port = 0;
    Fd listener = listenLoopback(port, 64);
    PortTCPClient client(std::string("127.0.0.1"), port, false, false);
    ASSERT_TRUE(client.open());
    // The baseline holds the listener and the client's one socket; ten further opens must not add
    // to it.
    const int before = SorvekTest::countOpenFds();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(client.open());
        Fd peer = acceptWithin(listener.get());
    }
    // If every open connects anew, there are eleven connections: the loop accepts ten, each one
    // closed at the end of its round, and this call takes the eleventh. That one is then the only
    // extra descriptor, which is why the expected count depends on whether it is valid.
    Fd last = acceptWithin(listener.get());
    EXPECT_EQ(SorvekTest::countOpenFds(), before + (last.valid() ? 1 : 0));
}

TEST(PortTCPClientTest, ClientTalksToAServerPortBothWays)
{
    PortTCPServer server(static_cast<unsigned long>(INADDR_LOOPBACK), 0, false, false, 4);
    ASSERT_TRUE(server.open(0));
    // The server was opened on port 0, so its id is read only after open(), when it holds the real
    // port.
    PortTCPClient client(static_cast<unsigned long>(INADDR_LOOPBACK), server.getId(), false, false);
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(waitUntil([&] { return server.checkForClient(); }));
    std::string up = pattern('U', 300000);
    EXPECT_TRUE(client.write(&up[0], up.size(), -1));
    std::string got;
    // Both ends run in this one thread, so each round has to serve both: flush() moves on what the
    // client still holds, and the inner loop empties the server's side to make room for more.
    // Doing only one of the two could stall a transfer of 300000 bytes.
    ASSERT_TRUE(waitUntil(
        [&] {
            client.flush();
            void* block = nullptr;
            while (server.read(block)) {
                got.append(static_cast<char*>(block), static_cast<size_t>(server.getTransmitSize()));
                free(block);
            }
            return got.size() >= up.size();
        },
        5000));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300000-byte strings.
    EXPECT_TRUE(got == up);
    std::string down = "done";
    EXPECT_TRUE(server.write(&down[0], down.size(), -1));
    EXPECT_EQ(readPort(client, 4), "done");
}
