// The communicator's records and set-up, its network sending and its delayed
// messages, with the process's one handler on the loopback interface and peers on
// real sockets (a TCP server peer in a child process).

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CommTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

using CommTest::CommFixture;
using CommTest::TestCommunicator;
using CommTest::UdpPeer;
using Framework::Communicator;
using namespace HostTest::Levels;

namespace {

using Proto = Com::PortBase::PortProtocol;

// The body is empty because mHandler and mReporter come from CommFixture, and gtest builds a new
// fixture object for each test, so reports do not carry over. Tests that need the process to have
// no handler yet, or one on another interface, use plain TEST under suite names of their own.
class CommunicatorTest : public CommFixture
{
};

// ---- construction ----

TEST_F(CommunicatorTest, ACommunicatorUsesTheProcessHandlerAndNamesItsInterface)
{
    // mHandler already exists at this point, so the constructor has to take it up instead of
    // making a second one. The notice checked below therefore names lo, the handler's interface.
    TestCommunicator comm(nullptr, &mReporter);
    EXPECT_EQ(comm.handler(), &mHandler);
    EXPECT_EQ(Communicator::sInstance, &comm);
    EXPECT_EQ(comm.getCheckFrequency(), 100u);
    EXPECT_DOUBLE_EQ(comm.getShmTimeout(), Communicator::sDefaultShmTimeout);
    EXPECT_TRUE(mReporter.has(kNotice, "Framework::Communicator::Communicator: working on interface <lo>"));
}

// A plain TEST, since the fixture's mHandler would already occupy Com::ComHandler::sInstance and
// the branch that creates a handler would not run.
TEST(CommunicatorHandlerTest, WithoutAHandlerTheCommunicatorCreatesTheProcessHandler)
{
    HostTest::PlainLevels levels;
    HostTest::RecordingReporter reporter;
    // A precondition rather than a result: a handler left over from an earlier test would simply
    // be adopted, and the checks below would then prove nothing about creation.
    ASSERT_EQ(Com::ComHandler::sInstance, nullptr);
    {
        TestCommunicator comm(nullptr, &reporter);
        ASSERT_NE(Com::ComHandler::sInstance, nullptr);
        EXPECT_EQ(comm.handler(), Com::ComHandler::sInstance);
        EXPECT_EQ(comm.handler()->getName(), "Module");
        EXPECT_EQ(comm.handler()->getErrorBase(), &reporter);
    }
    // The handler belongs to the process and outlives the communicator.
    ASSERT_NE(Com::ComHandler::sInstance, nullptr);
    // As the communicator does not delete the handler, the test must. The next test asserts at its
    // start that sInstance is null, so this delete has to clear the pointer too.
    delete Com::ComHandler::sInstance;
}

TEST(CommunicatorHandlerTest, AHandlerMadeForACommunicatorWithoutReporterKeepsAReporterOfItsOwn)
{
    HostTest::PlainLevels levels;
    ASSERT_EQ(Com::ComHandler::sInstance, nullptr);
    {
        // The null reporter makes the communicator create one of its own. That is the case where
        // sharing would hurt, because the handler lives on after this block.
        TestCommunicator comm(nullptr, nullptr);
        ASSERT_NE(Com::ComHandler::sInstance, nullptr);
        // The communicator deletes its own reporter; the handler must not be left with it.
        EXPECT_NE(comm.handler()->getErrorBase(), comm.reporter());
    }
    ASSERT_NE(Com::ComHandler::sInstance, nullptr);
    // Both calls go through the handler's reporter after the communicator and its reporter are
    // gone. Had the handler kept the communicator's pointer, they would touch freed memory here.
    Com::ComHandler::sInstance->setNotifyLevel(Util::ErrorBase::WARN);
    EXPECT_EQ(Com::ComHandler::sInstance->getErrorBase()->getFacility(), "Module");
    delete Com::ComHandler::sInstance;
}

TEST_F(CommunicatorTest, TheInstanceIsClearedWhenItsCommunicatorGoes)
{
    {
        // The two lifetimes are nested: second takes over sInstance while first is still alive.
        // When second goes, the pointer becomes null and does not fall back to first, so code
        // using sInstance must expect null even while a communicator exists.
        TestCommunicator first(nullptr, &mReporter);
        {
            TestCommunicator second(nullptr, &mReporter);
            EXPECT_EQ(Communicator::sInstance, &second);
        }
        // The most recent one is gone; no pointer to it stays behind.
        EXPECT_EQ(Communicator::sInstance, nullptr);
    }
    EXPECT_EQ(Communicator::sInstance, nullptr);
}

TEST_F(CommunicatorTest, InitEstablishesTheConnectionsOnce)
{
    // The second init() also answers true but must not establish anything again, or connections
    // would be created twice. The established counter of TestCommunicator shows this by staying at
    // 1.
    TestCommunicator comm(nullptr, &mReporter);
    EXPECT_FALSE(comm.isInitialized());
    EXPECT_TRUE(comm.init());
    EXPECT_TRUE(comm.init());
    EXPECT_EQ(comm.established, 1);
    EXPECT_TRUE(comm.isInitialized());

    // The base class is used directly here, so its own establishConnections() runs. It only
    // reports the notice, and init() still succeeds.
    Communicator base("Base", nullptr, &mReporter, "lo");
    EXPECT_TRUE(base.init());
    EXPECT_TRUE(mReporter.has(
        kNotice,
        "Framework::Communicator::establishConnections: you should have re-implemented this method"));
}

// ---- settings ----

TEST_F(CommunicatorTest, TheCheckIntervalIsNeverZero)
{
    // The interval counts calls of update(), and anything below 1 is raised to 1. The setter takes
    // an int while the kept value is unsigned: without the lower limit, -3 would turn into
    // 4294967293 and checks would practically stop.
    TestCommunicator comm(nullptr, &mReporter);
    const struct
    {
        int given;
        unsigned int kept;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}};
    for (const auto& c : cases) {
        comm.setCheckFrequency(c.given);
        EXPECT_EQ(comm.getCheckFrequency(), c.kept) << c.given;
    }
}

TEST_F(CommunicatorTest, PortNumbersAreReadFromTheNamedEnvironmentVariable)
{
    TestCommunicator comm(nullptr, &mReporter);
    // The default 48190 is returned only for the unset variable. A text that is set gets read as
    // atoi() would read it: "12abc" gives 12, "abc" gives 0 and not the default, and "-5" comes
    // back negative, so the result is not limited to valid port numbers.
    const struct
    {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 48190}, {"4711", 4711}, {"12abc", 12}, {"abc", 0}, {"-5", -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        SorvekTest::EnvGuard env("SORVEK_TEST_COMM_PORT", c.value);
        EXPECT_EQ(comm.getPortFromEnv(48190, "SORVEK_TEST_COMM_PORT"), c.expected);
    }
    // Without a variable name there is nothing to look up, so the default comes straight back. It
    // differs from the 48190 used above, which rules out a value remembered from there.
    EXPECT_EQ(comm.getPortFromEnv(48191, nullptr), 48191);
}

TEST_F(CommunicatorTest, ConnectionTypesHaveTheirNames)
{
    TestCommunicator comm(nullptr, &mReporter);
    // Codes 2 to 5 have names of their own and everything else answers "UDP", including 0 and the
    // unknown 1000. The name alone therefore does not prove that a code is valid.
    const struct
    {
        unsigned int type;
        const char* name;
    } cases[] = {{1, "UDP"},           {2, "TCP server"}, {3, "loopback"}, {4, "TCP client"},
                 {5, "Shared Memory"}, {6, "UDP"},        {7, "UDP"},      {8, "UDP"},
                 {9, "UDP"},           {0, "UDP"},        {1000, "UDP"}};
    for (const auto& c : cases)
        EXPECT_EQ(comm.connType2string(c.type), c.name) << c.type;
}

// ---- records ----

TEST_F(CommunicatorTest, ARecordNameIsTakenOnceAndItsRegistrationIsNoted)
{
    TestCommunicator comm(nullptr, &mReporter);
    // The registration note goes to stderr and not to mReporter, so the capture has to start
    // before the first call. The exact comparison below also proves that the refused second call
    // prints nothing.
    SorvekTest::StderrCapture err;
    EXPECT_TRUE(comm.registerConnection("A", 10, 1, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr,
                                        0, false, false));
    // Number, type and protocol all differ from the first call, so only the name can be the reason
    // for the refusal.
    EXPECT_FALSE(comm.registerConnection("A", 11, 2, true, Com::PortBase::protoRDB, "127.0.0.1", 0, 0,
                                         nullptr, 0, false, false));
    EXPECT_EQ(err.stop(), "Communicator::registerConnection: registered connection <A>\n");
    ASSERT_EQ(comm.getConnections().size(), 1u);
    const Communicator::ConnStruct& a = comm.getConnections()[0];
    // Still 10 and type 1, the values of the first call: a refused registration leaves the
    // existing record as it was.
    EXPECT_EQ(a.mPortNo, 10u);
    EXPECT_EQ(a.mType, 1u);
    EXPECT_EQ(a.mShmCurrentBuffer, 0u);

    // The return value tells whether a record was really removed, so repeating the call gives
    // false, and a lookup then gives null.
    EXPECT_TRUE(comm.removeConnection("A"));
    EXPECT_FALSE(comm.removeConnection("A"));
    EXPECT_EQ(comm.getConnection("A"), nullptr);
}

TEST_F(CommunicatorTest, TheGeneralEntryCreatesByTypeCodeAndAppliesTheProtocol)
{
    TestCommunicator comm(nullptr, &mReporter);
    // The held sockets reserve port numbers for the test. The communicator later binds the numbers
    // of server and udpIn itself, while refusing only provides a number on which nobody listens,
    // so that the client's connect attempt fails.
    SorvekTest::HeldPort server(SorvekTest::HeldPort::tcp, true);
    SorvekTest::HeldPort refusing(SorvekTest::HeldPort::tcp);
    SorvekTest::HeldPort udpIn(SorvekTest::HeldPort::udp, true);
    UdpPeer peer;
    ASSERT_TRUE(server.valid() && refusing.valid() && udpIn.valid() && peer.port() > 0);

    // The first five fields are the input and the last three the expected record. Codes 6 and 7
    // ask for a UDP receiver and a UDP sender, yet both are recorded as type 1, so the record does
    // not keep the direction. An empty server is recorded as 127.0.0.1.
    const struct
    {
        const char* name;
        int port;
        unsigned int type;
        Proto protocol;
        const char* server;
        unsigned int recorded;
        bool connected;
        const char* recordedServer;
    } cases[] = {
        {"Server", server.port(), 2, Com::PortBase::protoRDB, "", 2, true, "127.0.0.1"},
        {"Client", refusing.port(), 4, Com::PortBase::protoSCP, "127.0.0.1", 4, false, "127.0.0.1"},
        {"Loop", peer.port(), 3, Com::PortBase::protoRDB, "", 3, true, "127.0.0.1"},
        {"In", udpIn.port(), 6, Com::PortBase::protoRDB, "", 1, true, "127.0.0.1"},
        {"Out", peer.port(), 7, Com::PortBase::protoRDB, "127.0.0.1", 1, true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Creation succeeds even for the client that cannot connect: the record is made and
        // mConnected stays false.
        ASSERT_TRUE(comm.createConnection(c.name, c.port, c.type, c.protocol, c.server, 0, 0, false, 0, false,
                                          false));
        const Communicator::ConnStruct* rec = comm.getConnection(c.name);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->mType, c.recorded);
        EXPECT_EQ(rec->mPortNo, static_cast<uint32_t>(c.port));
        EXPECT_EQ(rec->mConnected, c.connected);
        EXPECT_EQ(rec->mServer, c.recordedServer);
        EXPECT_EQ(rec->mProtocol, c.protocol);
        EXPECT_EQ(rec->mpShm, nullptr);
        // The handler looks up send and receive ports separately. "In" has only a receive port, so
        // the send side is asked first and the receive side serves as the fallback.
        Com::PortBase* port = mHandler.getSendPort(c.name, false, false);
        if (!port)
            port = mHandler.getReceivePort(c.name, false, false);
        // The client has a record but no port yet. The continue is needed because the protocol
        // check below would dereference the null pointer.
        if (c.type == 4) {
            EXPECT_EQ(port, nullptr) << "nothing listens: the client waits for its check";
            continue;
        }
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->getProtocol(), c.protocol);
    }
    udpIn.release(); // the receiver keeps the number now

    // The loopback sender and the general UDP sender both reach the peer.
    char loop[] = "loop";
    // A delay of 0.0 sends within the call, so the peer can be read right after it without an
    // update().
    EXPECT_TRUE(comm.sendViaConnection("Loop", loop, 4, 0.0));
    EXPECT_EQ(peer.receive(), "loop");
    char out[] = "out";
    EXPECT_TRUE(comm.sendViaConnection("Out", out, 3, 0.0));
    EXPECT_EQ(peer.receive(), "out");
}

TEST_F(CommunicatorTest, AnExistingPortForNameAndNumberRefusesTheCreation)
{
    // The refusal depends on name and number together. Repeating both fails and leaves one record,
    // whereas the same name with another number succeeds further down.
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    ASSERT_TRUE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));
    EXPECT_FALSE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));
    EXPECT_EQ(comm.getConnections().size(), 1u);

    // Same name, other port: the port is made in the handler, no second record.
    SorvekTest::HeldPort in(SorvekTest::HeldPort::udp, true);
    ASSERT_TRUE(comm.createConnectionUDPReceive("Peer", in.port()));
    EXPECT_NE(mHandler.getReceivePort("Peer", false, false), nullptr);
    ASSERT_EQ(comm.getConnections().size(), 1u);
    // The one record keeps the sender's number although a receive port of the same name now exists
    // too. Whoever needs the receiver has to ask the handler, as the record describes only what
    // was registered first.
    EXPECT_EQ(comm.getConnections()[0].mPortNo, static_cast<uint32_t>(peer.port()));
    EXPECT_EQ(comm.connType2string(comm.getConnections()[0].mType), "UDP");
}

TEST_F(CommunicatorTest, ATCPServerThatCannotOpenIsReportedAndNotRecorded)
{
    TestCommunicator comm(nullptr, &mReporter);
    // A socket that listens on the port keeps any other from binding it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which asks the kernel for a free port.
    // getsockname() then reads the chosen number back, so the test does not depend on a fixed port
    // being free.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const unsigned int port = ntohs(addr.sin_port);

    // The failed open must leave no record behind, otherwise the name would stay taken and a later
    // attempt under it would be refused.
    EXPECT_FALSE(comm.createConnectionTCPServer("Server", port));
    EXPECT_EQ(comm.getConnection("Server"), nullptr);
    EXPECT_TRUE(
        mReporter.has(kWarn, "Communicator::createConnectionTCPServer: could not open TCP server <Server> "
                             "on port " +
                                 std::to_string(port)));
    ::close(fd);
}

TEST_F(CommunicatorTest, AnEmptyUdpTargetWithoutABroadcastAddressIsRefused)
{
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    // An empty target asks for the broadcast address, which lo does not have. The creation must
    // fail completely: neither a record nor a send port may remain, and the warning names both
    // interface and connection.
    EXPECT_FALSE(comm.createConnectionUDPSend("Bcast", peer.port(), ""));
    EXPECT_EQ(comm.getConnection("Bcast"), nullptr);
    EXPECT_EQ(mHandler.getSendPort("Bcast", false, false), nullptr);
    EXPECT_TRUE(mReporter.has(kWarn, "Communicator::createConnectionUDPSend: interface <lo> has no broadcast "
                                     "address, no connection <Bcast>"));
    // Nothing went anywhere in the local host's place.
    EXPECT_EQ(peer.receive(50), "");
}

// A plain TEST, because the fixture's handler works on lo, where this creation is refused.
TEST(CommunicatorBroadcastTest, AnEmptyUdpTargetSendsToTheInterfaceBroadcastAddress)
{
    const std::string iface = SorvekTest::testIface();
    if (iface.empty())
        GTEST_SKIP() << "needs the private test namespace (scripts/netns-run)";
    HostTest::PlainLevels levels;
    HostTest::RecordingReporter reporter;
    // The handler is built before the communicator so that the communicator adopts it, with its
    // interface. Destruction runs in reverse order, so the communicator goes before the handler,
    // and the reporter goes after both.
    Com::ComHandler handler("Module", nullptr, false, false, iface);
    TestCommunicator comm(nullptr, &reporter, iface);

    // A receiver on any address of the namespace takes the broadcast.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // On Linux a socket bound to one unicast address does not receive broadcasts, so the receiver
    // has to bind to the wildcard address.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    ASSERT_TRUE(comm.createConnectionUDPSend("Bcast", port, ""));
    char text[] = "to all";
    EXPECT_TRUE(comm.sendViaConnection("Bcast", text, 6, 0.0));
    // Waiting with a limit of two seconds turns a lost datagram into a failed check. A bare recv()
    // would block the whole run.
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    char buf[16];
    // UDP keeps message boundaries, so a single recv() returns the whole message. Six bytes were
    // sent, without the terminating zero of the array, hence the explicit length when the string
    // is built.
    EXPECT_EQ(recv(fd, buf, sizeof(buf), 0), 6);
    EXPECT_EQ(std::string(buf, 6), "to all");
    ::close(fd);
}

// ---- sending at once ----

TEST_F(CommunicatorTest, ImmediateDataGoesOutThroughTheConnectionsPort)
{
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    ASSERT_TRUE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));
    std::vector<uint32_t> frame = CommTest::rdbFrame(7);
    // The size is counted in bytes while the vector holds 32-bit words, so frame.size() would be
    // wrong here and rdbSize() supplies the length.
    ASSERT_TRUE(comm.sendViaConnection("Peer", frame.data(), CommTest::rdbSize(frame), 0.0));
    const std::string got = peer.receive();
    EXPECT_TRUE(CommTest::isFrame(got.data(), got.size(), 7));

    // Null data is refused even though the connection exists. The line after it covers the
    // opposite case, good data for an unknown name.
    EXPECT_FALSE(comm.sendViaConnection("Peer", nullptr, 4, 0.0));
    EXPECT_FALSE(comm.sendViaConnection("Nobody", frame.data(), 8, 0.0)) << "no port of that name";
}

// ---- delayed messages ----

TEST_F(CommunicatorTest, DelayedMessagesGoOutInTheFirstFrameThatReachesThemInQueueOrder)
{
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    ASSERT_TRUE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));

    // This sets the simulation time from which the delays count: A and B become due at 1.0 + 0.05
    // = 1.05 and C at 1.5.
    comm.update(1.0);
    char a[] = "A", b[] = "B", c[] = "C";
    ASSERT_TRUE(comm.sendViaConnection("Peer", a, 1, 0.05));
    ASSERT_TRUE(comm.sendViaConnection("Peer", b, 1, 0.05));
    ASSERT_TRUE(comm.sendViaConnection("Peer", c, 1, 0.5));
    // The queue holds its own copies.
    a[0] = b[0] = c[0] = 'x';
    EXPECT_EQ(comm.getNoDelayedMessages(), 3u);
    EXPECT_EQ(peer.receive(20), "") << "nothing is sent at once";

    comm.update(1.04);
    EXPECT_EQ(peer.receive(20), "");
    // The due time itself counts as reached, so the messages go out at 1.05 and not one frame
    // later. Two messages with the same due time keep the order in which they were queued.
    comm.update(1.05);
    EXPECT_EQ(peer.receive(), "A");
    EXPECT_EQ(peer.receive(), "B");
    EXPECT_EQ(peer.receive(20), "");
    EXPECT_EQ(comm.getNoDelayedMessages(), 1u);

    // A simulation time set back leaves the rest waiting until it catches up.
    comm.update(0.2);
    // C keeps its due time of 1.5. Stepping back to 0.2 neither sends nor drops it nor moves its
    // time, so at 1.4 it still waits and at 1.5 it leaves.
    comm.update(1.4);
    EXPECT_EQ(peer.receive(20), "");
    EXPECT_EQ(comm.getNoDelayedMessages(), 1u);
    comm.update(1.5);
    EXPECT_EQ(peer.receive(), "C");
    EXPECT_EQ(comm.getNoDelayedMessages(), 0u);
}

/// Queues every message it sends once more, one second later.
class RequeuingCommunicator : public TestCommunicator
{
public:
    using TestCommunicator::TestCommunicator;
    // Holds only the texts of zero-delay sends, in call order. Queued messages appear here once
    // update() hands them out.
    std::vector<std::string> sent;

    bool sendViaConnection(const std::string& name, void* data, unsigned int size,
                           const double& delay) override
    {
        // update() sends due messages through this virtual method with no delay left. A positive
        // delay therefore means that a caller is queuing, which the base class does unchanged and
        // without an entry in sent.
        if (delay > 0.0)
            return TestCommunicator::sendViaConnection(name, data, size, delay);
        const std::string text(static_cast<const char*>(data), size);
        sent.push_back(text);
        // Ends the chain: "a" is queued again as "a+", that as "a++", and a text of three
        // characters is not repeated. Without the limit each round would multiply the queue by
        // eight for ever.
        if (text.size() < 3) {
            // The text lives only until the end of this block, which is enough because the queue
            // copies the bytes. The calls below name the base class to queue directly instead of
            // coming back into this override.
            const std::string again = text + "+";
            // Enough copies to make the queue grow its storage under a running walk.
            for (int i = 0; i < 8; ++i)
                TestCommunicator::sendViaConnection(name, const_cast<char*>(again.data()),
                                                    static_cast<unsigned int>(again.size()), 1.0);
        }
        // Nothing is handed to a port, so the test using this class needs no connection named
        // "Peer".
        return true;
    }
};

TEST_F(CommunicatorTest, ASendThatQueuesAgainDoesNotDisturbTheWalkOverTheDueMessages)
{
    RequeuingCommunicator comm(nullptr, &mReporter);
    // With the time at 1.0 the four messages are due at 1.5, so the step to 2.0 finds them all due
    // in one walk. Their copies are queued during that walk and become due at 2.0 + 1.0 = 3.0.
    comm.update(1.0);
    const char* texts[] = {"a", "b", "c", "d"};
    for (const char* t : texts)
        ASSERT_TRUE(comm.sendViaConnection("Peer", const_cast<char*>(t), 1, 0.5));
    comm.update(2.0);
    EXPECT_EQ(comm.sent, (std::vector<std::string>{"a", "b", "c", "d"}));
    // Four messages times eight copies gives 32. The count also shows that the four sent ones were
    // removed and none of the new ones was lost in that removal.
    EXPECT_EQ(comm.getNoDelayedMessages(), 32u) << "the messages queued again wait for their own time";
    comm.sent.clear();
    comm.update(2.9);
    EXPECT_TRUE(comm.sent.empty());
    comm.update(3.0);
    // Each "a+" queues eight more copies while this walk runs, yet exactly the 32 due ones are
    // sent. From "a+" at the front to "d+" at the back, the order of the first round is kept.
    EXPECT_EQ(comm.sent.size(), 32u);
    EXPECT_EQ(comm.sent.front(), "a+");
    EXPECT_EQ(comm.sent.back(), "d+");
}

// ---- connection checks ----

TEST_F(CommunicatorTest, CheckConnectionReportsWaitingAndANewConnectionOnce)
{
    TestCommunicator comm(nullptr, &mReporter);
    // Nothing of that name: not connected.
    bool connected = false;
    EXPECT_FALSE(comm.checkConnection("Peer", connected, false, Com::PortBase::protoRDB));
    // The single notice is the interface message from the constructor, so the check itself added
    // none.
    EXPECT_TRUE(mReporter.texts(kNotice).size() == 1u) << "silent without showMsg";
    EXPECT_FALSE(comm.checkConnection("Peer", connected, true, Com::PortBase::protoRDB));
    EXPECT_TRUE(mReporter.has(kNotice, "waiting for <Peer>...."));
    // The flag is both input and output: it carries what the caller believed before. Setting it to
    // true without a connection plays the part of a connection that was lost since the last check.
    connected = true;
    // The same "waiting" text was already reported above, so the list must be emptied for the next
    // has() to say anything about the following call.
    mReporter.reports.clear();
    EXPECT_FALSE(comm.checkConnection("Peer", connected, false, Com::PortBase::protoRDB));
    EXPECT_FALSE(connected) << "a lost connection is reported also without showMsg";
    EXPECT_TRUE(mReporter.has(kNotice, "waiting for <Peer>...."));

    // A client connected to a listening socket (the kernel completes the connection).
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 2), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_TRUE(comm.createConnectionTCPClient("Peer", ntohs(addr.sin_port), "127.0.0.1"));

    mReporter.reports.clear();
    // The flag is false from the step before, so this is the change from waiting to connected, and
    // only that change returns true. The caller can use the result to act once per new connection.
    EXPECT_TRUE(comm.checkConnection("Peer", connected, false, Com::PortBase::protoRDB));
    EXPECT_TRUE(connected);
    EXPECT_EQ(mHandler.getSendPort("Peer", false, false)->getProtocol(), Com::PortBase::protoRDB);
    EXPECT_TRUE(mReporter.has(kNotice, "<Peer> connected"));
    // Here showMsg is on and the result is still false: an existing connection is not announced
    // again, which the count of one notice confirms.
    EXPECT_FALSE(comm.checkConnection("Peer", connected, true, Com::PortBase::protoRDB))
        << "connected before";
    EXPECT_EQ(mReporter.texts(kNotice).size(), 1u);
    ::close(fd);
}

/// Accepts one client on 127.0.0.1:`port` (binding with address reuse), reads
/// `expected.size()` bytes from it and compares them; 0 when they match.
int serveOnce(int port, const std::string& expected)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // On Linux, sockets that all set address reuse may share a port as long as none of them
    // listens. This lets the peer bind the number the test is still holding.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Each failing step returns a number of its own, from 10 to 14. The parent sees only this
    // result and can tell from it how far the peer got.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0)
        return 10;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1)
        return 11;
    const int client = accept(fd, nullptr, nullptr);
    std::string got;
    // TCP delivers a stream of bytes without message boundaries, so one frame may arrive in
    // several pieces. The loop collects until enough bytes are there, and the limited poll ends
    // the child if they stop coming.
    while (got.size() < expected.size()) {
        pollfd cfd{client, POLLIN, 0};
        if (poll(&cfd, 1, 10000) != 1)
            return 12;
        char buf[4096];
        const ssize_t n = recv(client, buf, sizeof(buf), 0);
        // Zero means the sender closed before all bytes arrived and a negative value is an error.
        // Both must leave the loop, which would otherwise make no progress.
        if (n <= 0)
            return 13;
        got.append(buf, static_cast<size_t>(n));
    }
    // Surplus bytes in the last read also give 14, since the whole string is compared and not just
    // its beginning.
    return got == expected ? 0 : 14;
}

TEST_F(CommunicatorTest, ATcpClientStartedBeforeItsServerIsConnectedByThePeriodicCheck)
{
    TestCommunicator comm(nullptr, &mReporter);
    comm.setCheckFrequency(3);
    // The number stays reserved; nothing listens on it until the peer starts.
    SorvekTest::HeldPort port(SorvekTest::HeldPort::tcp, true);
    ASSERT_TRUE(port.valid());
    ASSERT_TRUE(comm.createConnectionTCPClient("Server", port.port(), "127.0.0.1"));
    // Creating the client succeeded although the connect failed. The record with mConnected false
    // is what the periodic check works on.
    ASSERT_FALSE(comm.getConnection("Server")->mConnected);

    double t = 0.0;
    // With a check frequency of 3, nine frames run checks in frames 3, 6 and 9. Together with the
    // constructor's notice that makes the four notices expected below.
    for (int frame = 1; frame <= 9; ++frame)
        comm.update(t += 0.01);
    EXPECT_EQ(mReporter.texts(kNotice).size(),
              1u + 3u) // the interface notice, then one "waiting" per check
        << "checks run every third frame";
    EXPECT_TRUE(mReporter.has(kNotice, "waiting for <Server>...."));

    std::vector<uint32_t> frame = CommTest::rdbFrame(42);
    const std::string bytes(reinterpret_cast<const char*>(frame.data()), CommTest::rdbSize(frame));
    // The peer starts only after the notices were counted, because a listening server would let
    // one of those checks connect. The bytes are prepared beforehand so that the child has them to
    // compare with.
    SorvekTest::BackgroundChild peer([&] { return serveOnce(port.port(), bytes); });

    // Bounded: the peer needs a moment to listen; each check re-tries the client.
    for (int frame = 0; frame < 3000 && !comm.getConnection("Server")->mConnected; ++frame) {
        // Only update() drives the check, so time must go on frame by frame. The pause of a
        // millisecond gives the child time to start, and after 3000 frames the loop gives up and
        // leaves the verdict to the assertion.
        comm.update(t += 0.01);
        usleep(1000);
    }
    ASSERT_TRUE(comm.getConnection("Server")->mConnected);
    EXPECT_TRUE(mReporter.has(kNotice, "<Server> connected"));
    EXPECT_EQ(mHandler.getSendPort("Server", false, false)->getProtocol(), Com::PortBase::protoRaw);

    ASSERT_TRUE(comm.sendViaConnection("Server", frame.data(), CommTest::rdbSize(frame), 0.0));
    // A result of 0 from serveOnce() proves that the whole frame arrived unchanged over the
    // connection made by the check.
    EXPECT_EQ(peer.wait(20000), 0);
}

TEST_F(CommunicatorTest, TerminatingAConnectionRemovesItsRecordAndSchedulesItsPorts)
{
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    ASSERT_TRUE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));
    comm.terminateConnection("Peer");
    EXPECT_TRUE(mReporter.has(
        kNotice, "Framework::Communicator::terminateConnection: terminating connections of <Peer>"));
    EXPECT_EQ(comm.getConnection("Peer"), nullptr);
    // The port was closed at once (its only registration went); it leaves the maps at
    // the handler's next update.
    Com::PortBase* port = mHandler.getSendPort("Peer", false, false);
    ASSERT_NE(port, nullptr);
    // The record vanishes at once but the handler can still return the port, now without a
    // descriptor. Code that looks up a port after a termination must therefore not take a non-null
    // result for an open one.
    EXPECT_EQ(port->getDescriptor(), -1);
}

TEST_F(CommunicatorTest, SetProtocolChangesPortAndRecord)
{
    TestCommunicator comm(nullptr, &mReporter);
    UdpPeer peer;
    ASSERT_TRUE(comm.createConnectionUDPSend("Peer", peer.port(), "127.0.0.1"));
    // Record and port each hold a protocol of their own. This one call has to change both,
    // otherwise the record would describe a framing that the port does not use.
    comm.setProtocol("Peer", Com::PortBase::protoSCP);
    EXPECT_EQ(comm.getConnection("Peer")->mProtocol, Com::PortBase::protoSCP);
    EXPECT_EQ(mHandler.getSendPort("Peer", false, false)->getProtocol(), Com::PortBase::protoSCP);
}

} // namespace
