// A module host built on the library, end to end: a derived controller with a real
// plug-in library, a derived communicator that makes its connections in
// establishConnections, and peers in other processes that exchange RDB frames with it
// over a TCP server connection, a TCP client connection started before its server,
// UDP, multicast (in the private test namespace) and shared memory read by another
// process. The frame loop's order is checked against the plug-in call journal.

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CommTestSupport.hh"
#include "Controller.hh"
#include "PortMultiCastSend.hh"
#include "RDBShmReader.hh"
#include "ScpParser.hh"
#include "ShdMem.hh"
#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/Net.hh"

using CommTest::TestCommunicator;
using Framework::Communicator;
using namespace HostTest::Levels;

namespace {

const uint32_t kFrames = 20;       ///< frames sent on each channel, each way
const uint32_t kTcpIn = 1000;      ///< frame numbers the peer sends to the host's TCP server
const uint32_t kUdpIn = 2000;      ///< ... to the host's UDP receiver
const uint32_t kMcastIn = 3000;    ///< ... to the host's multicast group
const uint32_t kTcpOut = 4000;     ///< frame numbers the host sends to the peer's TCP server
const uint32_t kUdpOut = 5000;     ///< ... to the peer's UDP socket
const uint32_t kShmOut = 6000;     ///< ... into shared memory
const uint32_t kDelayedOut = 7000; ///< a delayed frame to the peer's UDP socket
const char kScpText[] = "<Info><Module name=\"peer\"/></Info>";

/// A controller that notes every package it is handed in the plug-in call journal,
/// with the number of the frame whose plug-ins run next, and checks its contents.
class HostController : public Framework::Controller
{
public:
    explicit HostController(Util::ErrorBase* reporter) : Framework::Controller("Host", reporter) {}
    ~HostController() override { deleteWrappers(); }

    using Framework::Controller::loadPlugin;
    using Framework::Controller::setCommunicator;
    using Framework::Controller::setIface;
    uint64_t frameNo() const { return mFrameNo; }

    int badPackages = 0;
    std::string scpText;
    bool skipNextFrame = false;

    void handleMessage(void* data, size_t size, int protocol) override
    {
        HostTest::Call call;
        call.library = "host";
        call.op = "handleMessage";
        call.protocol = protocol;
        call.size = size;
        call.simTime = static_cast<double>(mFrameNo + 1);
        RDB_MSG_HDR_t hdr;
        if (size >= sizeof(hdr) && protocol == Com::PortBase::protoRDB) {
            std::memcpy(&hdr, data, sizeof(hdr));
            call.frameNo = hdr.frameNo;
            if (!CommTest::isFrame(data, size, hdr.frameNo))
                ++badPackages;
        } else {
            ++badPackages;
        }
        if (skipNextFrame) {
            skipNextFrame = false;
            mCalcWrappers = false;
        }
        HostTest::record(call);
    }

    void handleSCPMessage(void* data, size_t size) override
    {
        Framework::ScpParser parser("HostScp", mError);
        scpText = parser.package2string(data, size);
        HostTest::Call call;
        call.library = "host";
        call.op = "handleSCPMessage";
        call.simTime = static_cast<double>(mFrameNo + 1);
        HostTest::record(call);
    }
};

/// The ports and keys the host and its peers agree on.
struct Plan
{
    SorvekTest::HeldPort tcpServer{SorvekTest::HeldPort::tcp, true};  ///< the host's server
    SorvekTest::HeldPort peerServer{SorvekTest::HeldPort::tcp, true}; ///< the peer's server, started late
    SorvekTest::HeldPort udpIn{SorvekTest::HeldPort::udp, true};      ///< the host's UDP receiver
    SorvekTest::HeldPort mcastIn{SorvekTest::HeldPort::udp, true};    ///< the host's multicast port
    CommTest::UdpPeer peerUdp;                                        ///< the peer's UDP socket
    const int udpInPort = udpIn.port(); ///< kept: the host's receiver takes the number over
    const int mcastInPort = mcastIn.port();
    SorvekTest::ShmKeyGuard shmKey{SorvekTest::uniqueIpcKey()};
    std::string iface = SorvekTest::testIface();
    std::string group = SorvekTest::testMcastGroup();
    bool multicast() const { return !iface.empty() && !group.empty(); }
};

/// The host's communicator: its connections, and a journal entry for every delayed
/// message it sends.
class HostCommunicator : public TestCommunicator
{
public:
    HostCommunicator(Framework::Controller* controller, Util::ErrorBase* reporter, const Plan& plan)
        : TestCommunicator(controller, reporter), mPlan(plan)
    {
    }

    bool sendViaConnection(const std::string& name, void* data, unsigned int size,
                           const double& delay) override
    {
        if (delay <= 0.0 && delayedNow) {
            HostTest::Call call;
            call.library = "host";
            call.op = "sendDelayed";
            HostTest::record(call);
        }
        return TestCommunicator::sendViaConnection(name, data, size, delay);
    }
    bool delayedNow = false;

protected:
    void establishConnections() override
    {
        TestCommunicator::establishConnections();
        const Com::PortBase::PortProtocol magic = Com::PortBase::protoMagic;
        createConnection("PeerIn", mPlan.tcpServer.port(), connTCPServer, magic, "", 0, 0, false, 0, false,
                         false);
        createConnection("PeerServer", mPlan.peerServer.port(), connTCPClient, magic, "127.0.0.1", 0, 0,
                         false, 0, false, false);
        createConnection("UdpIn", mPlan.udpInPort, connUDPReceive, magic, "", 0, 0, false, 0, false, false);
        createConnection("UdpOut", mPlan.peerUdp.port(), connUDP, Com::PortBase::protoRaw, "127.0.0.1", 0, 0,
                         false, 0, false, false);
        createConnection("Shm", 0, connShm, Com::PortBase::protoRDB, "", mPlan.shmKey.key(), 1 << 16, true,
                         0x2, true, false);
        if (mPlan.multicast())
            createConnectionMulticastReceive("McIn", mPlan.mcastInPort, mPlan.group, mPlan.iface);
    }

    void checkDelayedMessages() override
    {
        delayedNow = true;
        TestCommunicator::checkDelayedMessages();
        delayedNow = false;
    }

private:
    const Plan& mPlan;
};

// ---- the peer ----

bool sendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) != 1)
            return false;
        const ssize_t n = recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int connectTo(int port)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
            return fd;
        ::close(fd);
        usleep(5000);
    }
    return -1;
}

/// Reads `count` RDB frames numbered from `first` + 1 from the stream `fd`; true when
/// each is whole and in order.
bool readFrames(int fd, uint32_t first, uint32_t count)
{
    for (uint32_t i = 1; i <= count; ++i) {
        std::vector<uint32_t> expected = CommTest::rdbFrame(first + i);
        std::vector<char> got(CommTest::rdbSize(expected));
        if (!recvAll(fd, got.data(), got.size()) || !CommTest::isFrame(got.data(), got.size(), first + i))
            return false;
    }
    return true;
}

/// The peer: sends SCP and RDB frames to the host's server, RDB frames to its UDP
/// receiver and its multicast group, then serves the host's client and takes the
/// host's UDP frames. 0 when everything came as expected.
int runPeer(const Plan& plan)
{
    const int toHost = connectTo(plan.tcpServer.port());
    if (toHost < 0)
        return 10;
    Framework::ScpParser scp("Peer", nullptr);
    size_t scpSize = 0;
    void* scpMsg = scp.text2msg("peer", "Host", kScpText, scpSize);
    const bool scpSent = scpMsg && sendAll(toHost, scpMsg, scpSize);
    std::free(scpMsg);
    if (!scpSent)
        return 11;

    std::unique_ptr<Com::PortMultiCastSend> mcast;
    if (plan.multicast()) {
        mcast = std::make_unique<Com::PortMultiCastSend>(plan.iface, plan.group, plan.mcastInPort, true, 1);
        if (!mcast->open())
            return 12;
    }
    for (uint32_t i = 1; i <= kFrames; ++i) {
        std::vector<uint32_t> tcp = CommTest::rdbFrame(kTcpIn + i);
        std::vector<uint32_t> udp = CommTest::rdbFrame(kUdpIn + i);
        if (!sendAll(toHost, tcp.data(), CommTest::rdbSize(tcp)))
            return 13;
        if (!plan.peerUdp.sendTo(plan.udpInPort, std::string(reinterpret_cast<const char*>(udp.data()),
                                                             CommTest::rdbSize(udp))))
            return 14;
        if (mcast) {
            std::vector<uint32_t> mc = CommTest::rdbFrame(kMcastIn + i);
            if (!mcast->write(mc.data(), CommTest::rdbSize(mc), 0))
                return 15;
        }
        usleep(2000); // a few frames of the host apart
    }

    // Only now the server the host's client has been waiting for.
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(plan.peerServer.port()));
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(server, 1) != 0)
        return 16;
    pollfd pfd{server, POLLIN, 0};
    if (poll(&pfd, 1, 20000) != 1)
        return 17;
    const int fromHost = accept(server, nullptr, nullptr);
    if (!readFrames(fromHost, kTcpOut, kFrames))
        return 18;

    for (uint32_t i = 1; i <= kFrames; ++i) {
        const std::string got = plan.peerUdp.receive(10000);
        if (!CommTest::isFrame(got.data(), got.size(), kUdpOut + i))
            return 19;
    }
    const std::string delayed = plan.peerUdp.receive(10000);
    if (!CommTest::isFrame(delayed.data(), delayed.size(), kDelayedOut))
        return 20;
    ::close(fromHost);
    ::close(server);
    ::close(toHost);
    return 0;
}

/// The second peer: reads the host's shared-memory frames with the reader.
int runShmReader(key_t key)
{
    Framework::ShdMem shm(static_cast<unsigned int>(key), 0, false);
    if (!shm.getStart())
        return 30;
    Framework::RDBShmReader reader(shm.getStart(), shm.getSize(), 0x2);
    uint32_t expected = kShmOut + 1;
    while (expected <= kShmOut + kFrames) {
        bool ok = true;
        const int n = reader.read(
            [&](RDB_MSG_t* msg) {
                const size_t size = msg->hdr.headerSize + msg->hdr.dataSize;
                ok = ok && msg->hdr.frameNo == expected && CommTest::isFrame(msg, size, expected);
                ++expected;
            },
            20.0);
        if (n < 0)
            return 31;
        if (!ok)
            return 32;
    }
    return 0;
}

class ModuleHostTest : public HostTest::HostFixture
{
};

uint32_t count(uint32_t from, const std::vector<HostTest::Call>& calls, std::vector<uint32_t>& order)
{
    uint32_t n = 0;
    for (const HostTest::Call& call : calls)
        if (call.op == "handleMessage" && call.frameNo > from && call.frameNo <= from + kFrames) {
            order.push_back(static_cast<uint32_t>(call.frameNo));
            ++n;
        }
    return n;
}

TEST_F(ModuleHostTest, AModuleExchangesFramesWithItsPeersFrameByFrame)
{
    Plan plan;
    ASSERT_TRUE(plan.tcpServer.valid() && plan.peerServer.valid() && plan.udpInPort > 0 &&
                plan.mcastInPort > 0);
    ASSERT_GT(plan.peerUdp.port(), 0);

    Com::ComHandler handler("Host", nullptr, false, false, "lo");
    HostController controller(&mReporter);
    HostCommunicator comm(&controller, &mReporter, plan);
    controller.setIface(&mIface);
    controller.setCommunicator(&comm);
    ASSERT_TRUE(controller.loadPlugin("Recorder", HOST_PLUGIN_OK, "", 1));
    ASSERT_TRUE(controller.init());
    EXPECT_EQ(comm.established, 1);
    EXPECT_EQ(controller.frameNo(), 0u);
    plan.udpIn.release();
    plan.mcastIn.release();
    comm.setCheckFrequency(5);
    comm.setShmTimeout(20.0);

    SorvekTest::BackgroundChild reader([&] { return runShmReader(plan.shmKey.key()); });
    SorvekTest::BackgroundChild peer([&] { return runPeer(plan); });

    uint32_t tcpOut = 0, udpOut = 0, shmOut = 0;
    bool delayedQueued = false;
    double t = 0.0;
    const uint32_t wanted = 2 * kFrames + (plan.multicast() ? kFrames : 0);
    for (int frame = 0; frame < 20000; ++frame) {
        ASSERT_TRUE(controller.update(t += 0.01));
        std::vector<uint32_t> order;
        const uint32_t received = count(kTcpIn, HostTest::calls(), order) +
                                  count(kUdpIn, HostTest::calls(), order) +
                                  count(kMcastIn, HostTest::calls(), order);
        const Communicator::ConnStruct* client = comm.getConnection("PeerServer");
        if (client && client->mConnected && tcpOut < kFrames) {
            std::vector<uint32_t> msg = CommTest::rdbFrame(kTcpOut + ++tcpOut);
            ASSERT_TRUE(comm.sendViaConnection("PeerServer", msg.data(), CommTest::rdbSize(msg), 0.0));
        }
        if (udpOut < kFrames) {
            std::vector<uint32_t> msg = CommTest::rdbFrame(kUdpOut + ++udpOut);
            ASSERT_TRUE(comm.sendViaConnection("UdpOut", msg.data(), CommTest::rdbSize(msg), 0.0));
        }
        if (shmOut < kFrames) {
            std::vector<uint32_t> msg = CommTest::rdbFrame(kShmOut + ++shmOut);
            ASSERT_TRUE(comm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0));
        }
        if (udpOut == kFrames && !delayedQueued) {
            std::vector<uint32_t> msg = CommTest::rdbFrame(kDelayedOut);
            ASSERT_TRUE(comm.sendViaConnection("UdpOut", msg.data(), CommTest::rdbSize(msg), 0.05));
            delayedQueued = true;
        }
        if (received == wanted && tcpOut == kFrames && comm.getNoDelayedMessages() == 0 && delayedQueued &&
            !controller.scpText.empty())
            break;
        usleep(500);
    }
    EXPECT_EQ(peer.wait(20000), 0);
    EXPECT_EQ(reader.wait(20000), 0);

    // Every frame came whole and in order, on every channel.
    const std::vector<HostTest::Call> calls = HostTest::calls();
    EXPECT_EQ(controller.badPackages, 0);
    for (uint32_t base : {kTcpIn, kUdpIn, kMcastIn}) {
        if (base == kMcastIn && !plan.multicast())
            continue;
        SCOPED_TRACE(base);
        std::vector<uint32_t> order;
        EXPECT_EQ(count(base, calls, order), kFrames);
        for (uint32_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i], base + i + 1);
    }
    EXPECT_EQ(controller.scpText, kScpText);
    EXPECT_TRUE(mReporter.has(kNotice, "<PeerServer> connected"));
    EXPECT_TRUE(mReporter.has(kNotice, "waiting for <PeerServer>...."));

    // Within each frame: the packages, then the delayed messages, then the plug-ins,
    // with the frame number that the packages were handed in.
    bool sawDelayed = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const HostTest::Call& call = calls[i];
        if (call.op != "handleMessage" && call.op != "handleSCPMessage" && call.op != "sendDelayed")
            continue;
        size_t next = i + 1;
        while (next < calls.size() && calls[next].op != "setData")
            ++next;
        if (next == calls.size())
            continue; // handed in the last frame
        if (call.op == "sendDelayed") {
            sawDelayed = true;
            // After this frame's packages: none is handed over before its plug-ins run.
            for (size_t j = i + 1; j < next; ++j)
                EXPECT_NE(calls[j].op, "handleMessage") << "a package after the delayed message";
            continue;
        }
        EXPECT_EQ(calls[next].frameNo, static_cast<unsigned long>(call.simTime))
            << call.op << " " << call.frameNo;
        ASSERT_LT(next + 1, calls.size());
        EXPECT_EQ(calls[next + 1].op, "update");
    }
    EXPECT_TRUE(sawDelayed);
}

// ---- the frame loop ----

TEST_F(ModuleHostTest, WithoutACommunicatorTheLoopRefusesAndCallsNothing)
{
    HostController controller(&mReporter);
    controller.setIface(&mIface);
    ASSERT_TRUE(controller.loadPlugin("Recorder", HOST_PLUGIN_OK, "", 1));
    HostTest::clear();
    EXPECT_FALSE(controller.init());
    EXPECT_FALSE(controller.update(0.01));
    EXPECT_TRUE(mReporter.has(kFatal, "Framework::Controller::init: Communicator is missing!"));
    EXPECT_TRUE(mReporter.has(kFatal, "Framework::Controller::update: Communicator is missing!"));
    EXPECT_TRUE(HostTest::calls().empty());
}

TEST_F(ModuleHostTest, FramesAreCountedFromOneAndAHandlerCanSkipTheirPlugins)
{
    Com::ComHandler handler("Host", nullptr, false, false, "lo");
    HostController controller(&mReporter);
    TestCommunicator comm(&controller, &mReporter);
    controller.setIface(&mIface);
    controller.setCommunicator(&comm);
    ASSERT_TRUE(controller.loadPlugin("Recorder", HOST_PLUGIN_OK, "", 1));
    ASSERT_TRUE(controller.init());
    EXPECT_EQ(HostTest::journal({"reset"}), std::vector<std::string>{"reset:Recorder"});
    EXPECT_EQ(controller.frameNo(), 0u);

    // Packages over UDP into the frame loop: the first frame hands one over and its
    // handler skips the plug-ins of that frame only.
    SorvekTest::HeldPort in(SorvekTest::HeldPort::udp, true);
    const int inPort = in.port();
    ASSERT_TRUE(comm.createConnection("In", inPort, Communicator::connUDPReceive, Com::PortBase::protoMagic,
                                      "", 0, 0, false, 0, false, false));
    in.release();
    CommTest::UdpPeer peer;
    HostTest::clear();
    ASSERT_TRUE(controller.update(0.01)); // the registration takes effect
    EXPECT_EQ(HostTest::journal({"setData"}), std::vector<std::string>{"setData:Recorder"});
    EXPECT_EQ(HostTest::calls().front().frameNo, 1u);

    std::vector<uint32_t> msg = CommTest::rdbFrame(77);
    controller.skipNextFrame = true;
    HostTest::clear();
    ASSERT_TRUE(
        peer.sendTo(inPort, std::string(reinterpret_cast<const char*>(msg.data()), CommTest::rdbSize(msg))));
    // The frame runs once the datagram is there to be read.
    pollfd pfd{handler.getReceivePort("In", false, false)->getDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    ASSERT_TRUE(controller.update(0.02));
    ASSERT_EQ(HostTest::journal(), std::vector<std::string>{"handleMessage:"}) << "no plug-in ran";
    EXPECT_EQ(controller.frameNo(), 1u) << "the skipped frame is not counted";
    ASSERT_TRUE(controller.update(0.03));
    EXPECT_EQ(HostTest::journal({"setData", "update"}),
              (std::vector<std::string>{"setData:Recorder", "update:Recorder"}));
    EXPECT_EQ(controller.frameNo(), 2u);
}

TEST_F(ModuleHostTest, AMulticastSenderReachesTheModulesMulticastReceiver)
{
    const std::string iface = SorvekTest::testIface();
    const std::string group = SorvekTest::testMcastGroup();
    if (iface.empty() || group.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    Com::ComHandler handler("Host", nullptr, false, false, iface);
    HostController controller(&mReporter);
    TestCommunicator comm(&controller, &mReporter, iface);
    controller.setCommunicator(&comm);
    ASSERT_TRUE(controller.init());

    SorvekTest::HeldPort held(SorvekTest::HeldPort::udp, true);
    const int port = held.port();
    ASSERT_TRUE(comm.createConnectionMulticastReceive("McIn", port, group, iface));
    held.release();
    ASSERT_TRUE(comm.createConnectionMulticastSend("McOut", port, group, iface, true, 1));
    const Communicator::ConnStruct* out = comm.getConnection("McOut");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->mType, 8u);
    const Communicator::ConnStruct* in = comm.getConnection("McIn");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->mType, 9u);
    EXPECT_EQ(in->mProtocol, Com::PortBase::protoRaw);
    EXPECT_EQ(handler.getReceivePort("McIn", false, false)->getProtocol(), Com::PortBase::protoMagic);

    ASSERT_TRUE(controller.update(0.01)); // the registration takes effect
    std::vector<uint32_t> msg = CommTest::rdbFrame(88);
    ASSERT_TRUE(comm.sendViaConnection("McOut", msg.data(), CommTest::rdbSize(msg), 0.0));
    pollfd pfd{handler.getReceivePort("McIn", false, false)->getDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    HostTest::clear();
    ASSERT_TRUE(controller.update(0.02));
    ASSERT_EQ(HostTest::journal({"handleMessage"}), std::vector<std::string>{"handleMessage:"});
    EXPECT_EQ(HostTest::calls().front().frameNo, 88u);
    EXPECT_EQ(HostTest::calls().front().protocol, Com::PortBase::protoRDB);
    EXPECT_EQ(controller.badPackages, 0);
}

TEST_F(ModuleHostTest, WithoutAControllerIncomingPackagesAreDroppedSilently)
{
    Com::ComHandler handler("Host", nullptr, false, false, "lo");
    TestCommunicator comm(nullptr, &mReporter);
    SorvekTest::HeldPort held(SorvekTest::HeldPort::udp, true);
    const int port = held.port();
    ASSERT_TRUE(comm.createConnectionUDPReceive("In", port));
    held.release();
    comm.update(0.01);
    CommTest::UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(port, "raw bytes"));
    Com::PortBase* in = handler.getReceivePort("In", false, false);
    ASSERT_NE(in, nullptr);
    pollfd pfd{in->getDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    mReporter.reports.clear();
    comm.update(0.02);
    EXPECT_TRUE(mReporter.reports.empty());
    // The datagram was taken: nothing is left to read.
    pollfd again{in->getDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&again, 1, 0), 0);
}

} // namespace
