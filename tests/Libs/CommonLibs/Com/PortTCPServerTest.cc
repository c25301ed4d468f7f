/*
 * Runs a PortTCPServer on the loopback interface against raw sockets and checks how it accepts,
 * serves, addresses and drops clients. The server itself serves the first client; a further one is
 * accepted into the same list and waits until getClone() makes a port for it. Parent and clones
 * share the client entries and their send buffers, so many tests look at one connection from both
 * sides. Nothing runs in the background: a test has to call checkForClient(), read() or flush()
 * itself, usually in a waitUntil() loop, for the server to notice a connection, a loss or free
 * space.
 */
#include "PortTCPServer.hh"
#include "PortTCPClient.hh"

#include "TcpTestSupport.hh"
#include "UdpTestSupport.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

using namespace TcpTest;
using Com::PortBase;
using Com::PortTCPServer;

namespace {

/// A server that lets the tests look at its per-client send buffers.
class ProbeServer : public PortTCPServer
{
public:
    // Port 0 leaves the choice of a free port to the system, so test runs do not collide; the
    // number is known after open().
    explicit ProbeServer(unsigned int maxClients)
        : PortTCPServer(static_cast<unsigned long>(INADDR_LOOPBACK), 0, false, false, maxClients)
    {
    }
    // Gives the number of bytes still waiting for the client with this descriptor. An unknown
    // descriptor also gives 0, so a test that needs to know whether the client exists must check
    // the client count or the send factor too.
    size_t clientBuffered(int fd) const
    {
        for (const ClientStruct_t* c : mClients)
            if (c->mDescriptor == fd)
                return c->mSendBuffer->getSize();
        return 0;
    }
    size_t clientCount() const { return mClients.size(); }
};

// Gives each test a fresh open server for up to eight clients. A test that needs another limit
// calls startServer() again, which replaces the server and mPort.
class PortTCPServerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(startServer(8)); }

    bool startServer(unsigned int maxClients)
    {
        mServer = std::make_unique<ProbeServer>(maxClients);
        if (!mServer->open(0))
            return false;
        mPort = mServer->getId();
        return mPort > 0;
    }

    /// Connects a raw client and lets the server accept it; returns the peer.
    Fd addClient()
    {
        Fd fd = connectLoopback(mPort);
        EXPECT_TRUE(fd.valid());
        // Acceptance is judged by the growing client count, not by the result of checkForClient().
        // The count must therefore be taken before the first check.
        unsigned int before = mServer->getSendFactor();
        EXPECT_TRUE(waitUntil([&] {
            mServer->checkForClient();
            return mServer->getSendFactor() > before;
        }));
        return fd;
    }

    /// Writes tagged 64 KiB blocks through `port` to the client `fd` (desc as
    /// given) until the connection is saturated and bytes wait in the client's
    /// buffer; returns everything written.
    std::string saturate(PortBase& port, int fd, short desc)
    {
        // Small system buffers make the connection fill up early, so that bytes soon collect in
        // the server's own buffer.
        shrinkBuffers(fd);
        std::string written;
        // Stops once more than 131072 bytes wait, or after 400 blocks (25 MiB) if the system keeps
        // taking them.
        for (int i = 0; i < 400 && mServer->clientBuffered(fd) <= 2 * 65536; ++i) {
            // Neighbouring blocks get different letters, so lost, repeated or swapped bytes show
            // up when the stream is compared.
            std::string chunk = pattern(static_cast<char>('A' + i % 26), 65536);
            EXPECT_TRUE(port.write(&chunk[0], chunk.size(), desc));
            written += chunk;
        }
        // The system may still take some bytes after the last write. The connection counts as
        // saturated when the buffer keeps its size over three further flushes, 10 ms apart;
        // without this wait a later write could go straight to the socket and miss the buffered
        // path.
        size_t last = 0;
        for (int i = 0, stable = 0; i < 200 && stable < 3; ++i) {
            port.flush();
            stable = mServer->clientBuffered(fd) == last ? stable + 1 : 0;
            last = mServer->clientBuffered(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(mServer->clientBuffered(fd), 0u);
        return written;
    }

    std::unique_ptr<ProbeServer> mServer;
    int mPort = 0;
};

// Takes ownership of the new port. A null result passes through as an empty pointer, so callers
// check it before use.
std::unique_ptr<PortTCPServer> cloneOf(PortTCPServer& server)
{
    return std::unique_ptr<PortTCPServer>(static_cast<PortTCPServer*>(server.getClone()));
}

} // namespace

TEST_F(PortTCPServerTest, PortNumberZeroChoosesAFreePortAndTheKindIsServer)
{
    EXPECT_GT(mServer->getId(), 0);
    EXPECT_EQ(mServer->getType(), PortBase::tcpServer);
    EXPECT_FALSE(mServer->isConnected());
    EXPECT_EQ(mServer->getSendFactor(), 0u);
    EXPECT_EQ(mServer->getDescriptor(), -1);
}

TEST_F(PortTCPServerTest, CheckWithoutWaitingClientKeepsThePortUnconnected)
{
    EXPECT_FALSE(mServer->checkForClient());
    EXPECT_EQ(mServer->getClientByIndex(0), -1);
}

TEST_F(PortTCPServerTest, FirstClientIsServedByThePortItself)
{
    // Asked once before the client connects, so that the check after addClient() looks at the
    // state the accept has left.
    mServer->hasNewPartner(true);
    SorvekTest::StderrCapture err;
    Fd peer = addClient();
    const std::string out = err.stop();
    EXPECT_NE(out.find(reportLine(
                  "NOTICE", "PortTCPServer",
                  "PortTCPServer::checkForClient: client connected on port " + std::to_string(mPort) +
                      ", desc " + std::to_string(mServer->getDescriptor()) + " from address (127.0.0.1)")),
              std::string::npos)
        << out;
    EXPECT_TRUE(mServer->isConnected());
    EXPECT_TRUE(mServer->hasNewPartner(true));
    EXPECT_EQ(mServer->getSendFactor(), 1u);
    EXPECT_FALSE(mServer->mustClone());
    // The server takes over the descriptor of list entry 0, which is why no clone is needed for
    // this client.
    EXPECT_EQ(mServer->getDescriptor(), mServer->getClientByIndex(0));
    EXPECT_TRUE(mServer->clientListChanged());

    ASSERT_TRUE(sendAll(peer.get(), "ping"));
    EXPECT_EQ(readPort(*mServer, 4), "ping");
    std::string pong = "pong";
    EXPECT_TRUE(mServer->write(&pong[0], 4, -1));
    EXPECT_EQ(readBytes(peer.get(), 4), "pong");
}

TEST_F(PortTCPServerTest, SecondClientAsksForACloneBoundToIt)
{
    Fd first = addClient();
    Fd second = addClient();
    EXPECT_EQ(mServer->getSendFactor(), 2u);
    // The second client is accepted and counted, but no port reads from it until getClone() is
    // called.
    EXPECT_TRUE(mServer->mustClone());

    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    EXPECT_FALSE(mServer->mustClone());
    EXPECT_TRUE(clone->isClone());
    EXPECT_EQ(clone->getParent(), mServer.get());
    EXPECT_EQ(clone->getDescriptor(), mServer->getClientByIndex(1));
    EXPECT_EQ(clone->getId(), mServer->getId());
    EXPECT_EQ(clone->getType(), PortBase::tcpServer);
    EXPECT_TRUE(clone->isConnected());
    // A clone reports its own single client, while the parent counts the whole list, its clones'
    // clients included.
    EXPECT_EQ(clone->getSendFactor(), 1u);
    EXPECT_FALSE(clone->checkForClient());

    // Each port reads its own client's bytes.
    ASSERT_TRUE(sendAll(first.get(), "one"));
    // The clone is read first although the parent's bytes were sent earlier: the two ports read
    // from separate sockets and do not depend on the order.
    ASSERT_TRUE(sendAll(second.get(), "two"));
    EXPECT_EQ(readPort(*clone, 3), "two");
    EXPECT_EQ(readPort(*mServer, 3), "one");
    std::string reply = "back";
    EXPECT_TRUE(clone->write(&reply[0], reply.size(), -1));
    EXPECT_EQ(readBytes(second.get(), 4), "back");
    // A write with -1 on a clone goes to its own client, whereas on the parent it reaches the
    // whole list.
    EXPECT_EQ(readFor(first.get(), 30), "");
}

TEST_F(PortTCPServerTest, CloneOfAServerWithoutClientsIsNullAndClearsTheRequest)
{
    EXPECT_EQ(mServer->getClone(), nullptr);
    EXPECT_FALSE(mServer->mustClone());
}

TEST_F(PortTCPServerTest, CloneServesTheOldestClientThatHasNoPortYet)
{
    Fd a = addClient();
    Fd b = addClient();
    Fd c = addClient();
    ASSERT_EQ(mServer->getSendFactor(), 3u);
    auto first = cloneOf(*mServer);
    // Entry 0 belongs to the server, so the clones get entries 1 and 2 in the order of acceptance.
    // A third request finds nobody left and yields null.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getDescriptor(), mServer->getClientByIndex(1));
    EXPECT_TRUE(mServer->mustClone()); // one more client waits
    auto second = cloneOf(*mServer);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getDescriptor(), mServer->getClientByIndex(2));
    EXPECT_FALSE(mServer->mustClone());
    EXPECT_EQ(mServer->getClone(), nullptr);
}

TEST_F(PortTCPServerTest, MaximumOfOneLeavesTheSecondClientInTheBacklog)
{
    // Replaces the server of SetUp() by one with room for a single client; mPort changes with it,
    // so the clients connect afterwards.
    ASSERT_TRUE(startServer(1));
    Fd first = addClient();
    // Remembered now, because the server reports -1 once the client is gone.
    const int firstFd = mServer->getDescriptor();
    Fd second = connectLoopback(mPort); // completes in the backlog
    ASSERT_TRUE(second.valid());
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(mServer->checkForClient());
    EXPECT_EQ(mServer->getSendFactor(), 1u);
    EXPECT_FALSE(mServer->mustClone());

    // Once the first client is gone the waiting one is accepted.
    first.reset();
    ASSERT_TRUE(waitUntil([&] {
        // The server learns of the lost peer by reading. The block starts as null, so freeing it
        // is harmless when the read delivered nothing.
        void* block = nullptr;
        mServer->read(block);
        free(block);
        return !mServer->isConnected();
    }));
    EXPECT_EQ(mServer->getRemovedDescriptor(true), firstFd);
    // Dropping the first client has made room, so the connection that waited in the backlog is
    // accepted without connecting anew.
    ASSERT_TRUE(waitUntil([&] { return mServer->checkForClient(); }));
    EXPECT_EQ(mServer->getSendFactor(), 1u);
    EXPECT_FALSE(mServer->mustClone());
    ASSERT_TRUE(sendAll(second.get(), "waited"));
    EXPECT_EQ(readPort(*mServer, 6), "waited");
}

TEST_F(PortTCPServerTest, AddressingCodesSelectTheClientsWrittenTo)
{
    Fd a = addClient();
    Fd b = addClient();
    const int fdB = mServer->getClientByIndex(1);
    struct Case
    {
        const char* name;
        short desc;
        bool result;
        const char* atA;
        const char* atB;
    };
    // The rows depend on their order: the first -2 write uses up the newness of both clients, so
    // the second finds nobody. The -1 write before them does not use it up.
    const Case cases[] = {
        {"-1 reaches every client", -1, true, "all", "all"},
        {"-2 reaches each new client once", -2, true, "new1", "new1"},
        {"-2 again reaches nobody", -2, false, "", ""},
        {"-3 reaches the first client", -3, true, "first", ""},
        {"a descriptor reaches that client", static_cast<short>(fdB), true, "", "mine"},
        {"an unknown descriptor reaches nobody", 9999, false, "", ""},
    };
    // Runs parallel to the cases, one payload per row. The texts differ, so bytes that arrive late
    // or at the wrong client cannot pass for those of another row.
    const char* payloads[] = {"all", "new1", "none", "first", "mine", "lost"};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string msg = payloads[i];
        EXPECT_EQ(mServer->write(&msg[0], msg.size(), c.desc), c.result);
        EXPECT_EQ(readExpected(a.get(), c.atA), c.atA);
        EXPECT_EQ(readExpected(b.get(), c.atB), c.atB);
    }
    EXPECT_EQ(mServer->getSendFactor(), 2u); // nobody was dropped for an unmatched code

    // A client accepted later is new for the next -2 write; the others are not.
    Fd late = addClient();
    // The two older clients have had their -2 write in the table above, so just the late one may
    // receive this text.
    std::string msg = "new2";
    EXPECT_TRUE(mServer->write(&msg[0], msg.size(), -2));
    EXPECT_EQ(readBytes(late.get(), 4), "new2");
    EXPECT_EQ(readFor(a.get(), 30), "");
    EXPECT_EQ(readFor(b.get(), 30), "");
}

TEST_F(PortTCPServerTest, WriteWithoutClientsOrDescriptorFails)
{
    std::string msg = "nobody";
    // With no client connected, even the code for everybody reports failure rather than an empty
    // success.
    EXPECT_FALSE(mServer->write(&msg[0], msg.size(), -1));
    EXPECT_EQ(mServer->getClientByIndex(0), -1);
}

TEST_F(PortTCPServerTest, ClientByIndexBeyondTheListIsMinusOne)
{
    Fd a = addClient();
    EXPECT_GE(mServer->getClientByIndex(0), 0);
    EXPECT_EQ(mServer->getClientByIndex(1), -1);
}

TEST_F(PortTCPServerTest, DisconnectOfACloneRemovesItsClientFromTheParent)
{
    Fd a = addClient();
    Fd b = addClient();
    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    // Saved before the disconnect, since the clone forgets its descriptor and the report names it.
    const int fd = clone->getDescriptor();
    SorvekTest::StderrCapture err;
    clone->disconnect();
    std::string out = err.stop();
    EXPECT_NE(out.find(reportLine("NOTICE", "PortTCPServer",
                                  "PortTCPServer::disconnect: disconnecting child socket " +
                                      std::to_string(fd) + ".")),
              std::string::npos)
        << out;
    // The first call hands out the descriptor and clears it, so the second gives -1. A caller thus
    // handles a removal once.
    EXPECT_EQ(clone->getRemovedDescriptor(true), fd);
    EXPECT_EQ(clone->getRemovedDescriptor(true), -1);
    EXPECT_FALSE(clone->isConnected());
    EXPECT_EQ(clone->getDescriptor(), -1);
    EXPECT_EQ(mServer->getSendFactor(), 1u);
    EXPECT_EQ(mServer->getClientByIndex(1), -1);
    EXPECT_TRUE(mServer->isConnected());
    // The connection is closed: the peer sees the end of the stream.
    char byte;
    // A result of 0 means the end of the stream. While the connection is still open and silent,
    // the non-waiting call gives -1 and the loop tries again.
    EXPECT_TRUE(waitUntil([&] { return recv(b.get(), &byte, 1, MSG_DONTWAIT) == 0; }));
}

TEST_F(PortTCPServerTest, LostFirstClientIsDroppedAndTheServerKeepsListening)
{
    Fd a = addClient();
    const int fd = mServer->getDescriptor();
    // Closes the raw peer. The server still counts as connected until one of the reads below meets
    // the end of the stream.
    a.reset();
    SorvekTest::StderrCapture err;
    ASSERT_TRUE(waitUntil([&] {
        void* block = nullptr;
        mServer->read(block);
        free(block);
        return !mServer->isConnected();
    }));
    const std::string out = err.stop();
    EXPECT_NE(out.find(reportLine("NOTICE", "PortTCPServer",
                                  "PortTCPServer::disconnect: disconnecting parent socket " +
                                      std::to_string(fd) + ".")),
              std::string::npos)
        << out;
    EXPECT_EQ(mServer->getRemovedDescriptor(true), fd);
    EXPECT_EQ(mServer->getSendFactor(), 0u);
    EXPECT_EQ(mServer->getDescriptor(), -1);
    // The listening socket has survived the loss, so a new client becomes entry 0 and is served by
    // the server itself again.
    Fd again = addClient();
    EXPECT_TRUE(mServer->isConnected());
    EXPECT_EQ(mServer->getDescriptor(), mServer->getClientByIndex(0));
}

TEST_F(PortTCPServerTest, CloneAndParentWritesToOneClientNeverInterleave)
{
    Fd a = addClient();
    Fd b = addClient();
    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    const int fd = clone->getDescriptor();

    // Saturate the connection, then alternate between the two ports.
    std::string expected = saturate(*clone, fd, -1);
    // With the connection saturated, the six chunks of 5000 bytes must queue behind the waiting
    // bytes in the order of the calls. Separate buffers for parent and clone would let a later
    // chunk overtake an earlier one.
    for (int i = 0; i < 6; ++i) {
        std::string chunk = pattern(static_cast<char>('a' + i), 5000);
        if (i % 2)
            EXPECT_TRUE(mServer->write(&chunk[0], chunk.size(), static_cast<short>(fd)));
        else
            EXPECT_TRUE(clone->write(&chunk[0], chunk.size(), -1));
        expected += chunk;
    }
    std::string received;
    // Flushing and reading alternate, because the buffers empty only as fast as the peer makes
    // room.
    waitUntil(
        [&] {
            mServer->flush();
            clone->flush();
            received += readFor(b.get(), 2);
            return received.size() >= expected.size();
        },
        8000);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes of the two ports interleaved";
    EXPECT_EQ(readFor(a.get(), 20), "");
}

TEST_F(PortTCPServerTest, CloneOutlivingItsParentNeverTouchesItAgain)
{
    Fd a = addClient();
    Fd b = addClient();
    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    // The parent dies while its clone is in use. The clone's parent pointer must be null
    // afterwards, and its connection must go on working in both directions.
    mServer.reset();
    EXPECT_EQ(clone->getParent(), nullptr);
    std::string msg = "orphan";
    EXPECT_TRUE(clone->write(&msg[0], msg.size(), -1));
    EXPECT_EQ(readBytes(b.get(), msg.size()), msg);
    ASSERT_TRUE(sendAll(b.get(), "still"));
    EXPECT_EQ(readPort(*clone, 5), "still");
    clone->flush();
    clone->disconnect(); // the sanitizer build checks that the parent is not touched
    EXPECT_FALSE(clone->isConnected());
    // The parent's own client went with it.
    char byte;
    EXPECT_TRUE(waitUntil([&] { return recv(a.get(), &byte, 1, MSG_DONTWAIT) == 0; }));
}

TEST_F(PortTCPServerTest, ClosedCloneLeavesTheParentsListAndDetaches)
{
    Fd a = addClient();
    Fd b = addClient();
    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    // Closing removes the entry from the parent's list and cuts the link, so the destruction of
    // the clone below has nothing more to do with the parent.
    EXPECT_TRUE(clone->close());
    EXPECT_EQ(clone->getParent(), nullptr);
    EXPECT_EQ(mServer->getSendFactor(), 1u);
    EXPECT_EQ(mServer->clientCount(), 1u);
    clone.reset();
    std::string msg = "still there";
    EXPECT_TRUE(mServer->write(&msg[0], msg.size(), -1));
    EXPECT_EQ(readBytes(a.get(), msg.size()), msg);
}

TEST_F(PortTCPServerTest, ClientWhoseOnlyWriteFailedIsDroppedAsLost)
{
    Fd a = addClient();
    const int fd = mServer->getDescriptor();
    resetPeer(a); // takes nothing any more
    // The reset must have arrived before the first write; otherwise the system could still accept
    // the bytes and nothing would be buffered.
    ASSERT_TRUE(waitForReset(fd));
    // The limit holds the first 80 bytes but not the next 100, since 80 + 100 = 180 exceeds 150.
    ASSERT_TRUE(mServer->setSendBufferSize(150));
    std::string waiting(80, 'w');
    EXPECT_TRUE(mServer->write(&waiting[0], waiting.size(), -1));
    ASSERT_EQ(mServer->clientBuffered(fd), 80u);
    std::string more(100, 'm');
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(mServer->write(&more[0], more.size(), -1));
    std::string out = err.stop();
    EXPECT_NE(out.find("failed buffering 100 bytes"), std::string::npos) << out;
    // No other client took the bytes, so the write as a whole failed and the client is removed
    // from the list.
    EXPECT_EQ(mServer->getSendFactor(), 0u);
    EXPECT_FALSE(mServer->isConnected());
    EXPECT_EQ(mServer->getRemovedDescriptor(true), fd);
    EXPECT_EQ(mServer->clientCount(), 0u);
}

TEST_F(PortTCPServerTest, FlushSendsWhatWaitsInEveryClientBuffer)
{
    Fd a = addClient();
    Fd b = addClient();
    const int fdB = mServer->getClientByIndex(1);
    // Addresses client b by its descriptor, so the first client gets none of these bytes although
    // the server writes them.
    std::string expected = saturate(*mServer, fdB, static_cast<short>(fdB));
    ASSERT_GT(mServer->clientBuffered(fdB), 0u);
    std::string received;
    waitUntil(
        [&] {
            mServer->flush();
            received += readFor(b.get(), 2);
            return received.size() >= expected.size();
        },
        8000);
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(mServer->clientBuffered(fdB), 0u);
}

TEST_F(PortTCPServerTest, SendBufferLimitIsCopiedToClientsAcceptedLater)
{
    // Set while the list is empty: the limit has to reach the buffer that is made when the client
    // is accepted.
    ASSERT_TRUE(mServer->setSendBufferSize(50));
    Fd a = addClient();
    shrinkBuffers(mServer->getDescriptor());
    // Bytes that do not fit the system's buffers overflow the 50-byte limit.
    bool failed = false;
    SorvekTest::StderrCapture err;
    // The first blocks may still fit into the system's buffers, so the loop goes on until a write
    // fails and gives up after 400.
    for (int i = 0; i < 400 && !failed; ++i) {
        std::string chunk(65536, 'l');
        failed = !mServer->write(&chunk[0], chunk.size(), -1);
    }
    err.stop();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(mServer->isConnected());
}

TEST_F(PortTCPServerTest, BindToAPortInUseFailsWithoutLeakingADescriptor)
{
    // Counted before the second server exists. That server is still alive at the final count, so
    // the failed open() itself must have closed the socket, not the destructor.
    const int before = SorvekTest::countOpenFds();
    PortTCPServer other(static_cast<unsigned long>(INADDR_LOOPBACK), mPort, false, false, 4);
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(other.open());
    const std::string out = err.stop();
    EXPECT_NE(out.find(reportLine("FATAL", "PortTCPServer", "open: could not bind socket")),
              std::string::npos)
        << out;
    EXPECT_EQ(SorvekTest::countOpenFds(), before);
}

TEST_F(PortTCPServerTest, OpeningAgainReplacesTheListeningSocketOnTheSamePort)
{
    const int before = SorvekTest::countOpenFds();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // open() without a number keeps the port chosen earlier. The old listening socket has to
        // be closed for this, which the unchanged descriptor count confirms.
        ASSERT_TRUE(mServer->open());
        EXPECT_EQ(mServer->getId(), mPort);
        EXPECT_EQ(SorvekTest::countOpenFds(), before) << "the listening socket of the last open was kept";
    }
    // The new socket listens: clients are accepted and served as before.
    Fd peer = addClient();
    ASSERT_TRUE(sendAll(peer.get(), "after"));
    EXPECT_EQ(readPort(*mServer, 5), "after");
}

TEST_F(PortTCPServerTest, TextAddressThatIsNotIPv4IsRefusedAndThePortNeverOpens)
{
    // The capture covers both construction and opening, so the message is found whichever of the
    // two reports it.
    SorvekTest::StderrCapture err;
    PortTCPServer bad(std::string("not.an.address"), 0, false, false, 4);
    EXPECT_FALSE(bad.hasValidAddress());
    EXPECT_FALSE(bad.open());
    std::string out = err.stop();
    EXPECT_NE(out.find("not a dotted IPv4 address <not.an.address>"), std::string::npos) << out;

    // The same arguments with a dotted address open, so the refusal above is due to the address
    // text alone.
    PortTCPServer good(std::string("127.0.0.1"), 0, false, false, 4);
    EXPECT_TRUE(good.open());
}

TEST_F(PortTCPServerTest, ThousandConnectCyclesLeaveNoDescriptorBehind)
{
    const int before = SorvekTest::countOpenFds();
    for (int i = 0; i < 1000; ++i) {
        Com::PortTCPClient client(std::string("127.0.0.1"), mPort, false, false);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(waitUntil([&] { return mServer->checkForClient(); }));
        client.close();
        // Waits until the server has noticed the loss before the next round. Each client thus
        // meets an empty list, and the limit of eight does not come into play.
        ASSERT_TRUE(waitUntil([&] {
            void* block = nullptr;
            mServer->read(block);
            free(block);
            return !mServer->isConnected();
        }));
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), before);
}

TEST_F(PortTCPServerTest, DestroyingAServerReleasesClientsNotYetCloned)
{
    const int before = SorvekTest::countOpenFds();
    {
        // A server of its own in an inner scope: the fixture's server stays open at both counts
        // and cancels out.
        ProbeServer server(8);
        ASSERT_TRUE(server.open(0));
        std::vector<Fd> peers;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(connectLoopback(server.getId()));
            unsigned int n = server.getSendFactor();
            ASSERT_TRUE(waitUntil([&] {
                server.checkForClient();
                return server.getSendFactor() > n;
            }));
        }
        // Now the three clients stand for three cases: one served by the server, one by the clone
        // and one that still waits for a port.
        auto clone = cloneOf(server);
        ASSERT_TRUE(clone);
    } // the clone goes first (its client), then the server (its own and the waiting one)
    EXPECT_EQ(SorvekTest::countOpenFds(), before);
}

TEST_F(PortTCPServerTest, PeersSendingGarbageAndVanishingNeverBreakTheServer)
{
    Fd a = addClient();
    Fd b = addClient();
    auto clone = cloneOf(*mServer);
    ASSERT_TRUE(clone);
    std::string junk = pattern('\x01', 70000);
    ASSERT_TRUE(sendAll(a.get(), junk));
    ASSERT_TRUE(sendAll(b.get(), junk.substr(0, 1000)));
    // Lingering switched on with a time of zero makes the close send a reset, so b vanishes
    // abruptly while a closes in the normal way.
    struct linger abort = {1, 0};
    setsockopt(b.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    b.reset();
    a.reset();
    EXPECT_TRUE(waitUntil([&] {
        // Both ports keep reading, handing back half of what they got and writing, so that a loss
        // can be noticed in any of these steps. Failing writes are expected here, and their
        // results are not checked.
        for (PortBase* p : {static_cast<PortBase*>(mServer.get()), static_cast<PortBase*>(clone.get())}) {
            void* block = nullptr;
            if (p->read(block))
                p->pushBack(block, p->getTransmitSize() / 2);
            // The block remains the caller's after pushBack(), so it is freed on both paths.
            free(block);
            std::string msg = "x";
            p->write(&msg[0], 1, -1);
        }
        return !mServer->isConnected() && !clone->isConnected();
    }));
    EXPECT_EQ(mServer->getSendFactor(), 0u);
}

TEST_F(PortTCPServerTest, OverflowOfOneClientKeepsTheOthersAndNoBufferedByteIsSentTwice)
{
    Fd a = addClient();
    Fd b = addClient();
    const int fdB = mServer->getClientByIndex(1);
    std::string expected = saturate(*mServer, fdB, static_cast<short>(fdB));
    ASSERT_GT(mServer->clientBuffered(fdB), 0u);
    // Leaves room for ten more bytes in b's buffer, too few for the 100 that follow. The limit
    // must also take effect for clients already accepted.
    ASSERT_TRUE(mServer->setSendBufferSize(static_cast<unsigned int>(mServer->clientBuffered(fdB) + 10)));

    // Client A takes the bytes, client B cannot buffer them: the write succeeds.
    std::string shout(100, 's');
    SorvekTest::StderrCapture err;
    EXPECT_TRUE(mServer->write(&shout[0], shout.size(), -1));
    err.stop();
    EXPECT_EQ(readBytes(a.get(), shout.size()), shout);
    // Client b stays in the list although it missed the bytes, because the write reached a. When
    // nobody takes the bytes, the failing client is dropped.
    EXPECT_EQ(mServer->getSendFactor(), 2u);

    // Further writes to everyone keep succeeding through A while B's peer
    // reads again: B's buffered bytes go out in order and only once, however
    // the sends split them.
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Ends when the old bytes have arrived, when b has been dropped or after eight seconds,
    // whichever comes first.
    while (received.size() < expected.size() && mServer->getClientByIndex(1) != -1 &&
           std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(mServer->write(&shout[0], shout.size(), -1));
        // Client a is emptied as well; otherwise its own connection would fill up and the writes
        // could no longer succeed through it.
        drainNow(a.get());
        received += drainNow(b.get());
    }
    received += readFor(b.get(), 20);
    // Compares just the part that arrived, since b may be dropped before its buffer is empty.
    // Behind the old bytes nothing but the s of later writes may follow.
    const size_t common = std::min(received.size(), expected.size());
    ASSERT_GT(common, 0u);
    EXPECT_TRUE(expected.compare(0, common, received, 0, common) == 0) << "a buffered byte was sent twice";
    EXPECT_EQ(received.find_first_not_of('s', common), std::string::npos);
}

TEST_F(PortTCPServerTest, CloseDropsTheServedConnectionAndKeepsListening)
{
    Fd a = addClient();
    // On a server close() ends the served connection but not the listening, so the second client
    // below can connect to the same port number.
    EXPECT_TRUE(mServer->close());
    EXPECT_EQ(mServer->getDescriptor(), -1);
    EXPECT_FALSE(mServer->isConnected());
    EXPECT_EQ(mServer->clientCount(), 0u);
    char byte;
    EXPECT_TRUE(waitUntil([&] { return recv(a.get(), &byte, 1, MSG_DONTWAIT) == 0; }));

    Fd b = addClient();
    EXPECT_TRUE(mServer->isConnected());
    ASSERT_TRUE(sendAll(b.get(), "next"));
    EXPECT_EQ(readPort(*mServer, 4), "next");
}

TEST_F(PortTCPServerTest, AnAcceptThatFailsForWantOfDescriptorsIsReportedOncePerBurst)
{
    const std::string report =
        "PortTCPServer::checkForClient: could not accept a client on port " + std::to_string(mPort) + ": ";
    // Counts how often the report occurs in the captured text. The search goes on one character
    // behind the last match and ends at npos.
    const auto count = [&](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find(report); at != std::string::npos; at = out.find(report, at + 1))
            ++n;
        return n;
    };
    // The second round shows that a successful accept arms the report again: one line is expected
    // per round, not one for the whole life of the server.
    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        // Connects before the descriptors run out, as the client's socket needs one itself. The
        // connection then waits in the backlog.
        Fd client = connectLoopback(mPort);
        ASSERT_TRUE(client.valid());
        SorvekTest::StderrCapture err;
        bool exhausted = false;
        {
            UdpTest::NoFreeDescriptors none;
            exhausted = none.ok();
            // Five failing checks in a row must produce a single line. The loop is skipped when
            // the descriptors could not be used up, and the assertion below then fails the test.
            for (int i = 0; exhausted && i < 5; ++i)
                mServer->checkForClient();
        }
        const std::string out = err.stop();
        ASSERT_TRUE(exhausted);
        EXPECT_EQ(count(out), 1u) << out;
        // With descriptors again the waiting client is taken.
        const unsigned int before = mServer->getSendFactor();
        ASSERT_TRUE(waitUntil([&] {
            mServer->checkForClient();
            return mServer->getSendFactor() > before;
        }));
    }
}
