// TCP faults, many times over, against a module built on the library (the process's
// handler on "lo", a communicator and a controller): peers killed and started again
// against the module's server, and the module's client re-connecting to a server that
// is killed and started again. Every complete message is numbered and must arrive once
// and in order; the module's descriptors and resident size must not grow. Counts: 100
// peers and 20 server restarts in the suite, 2000 and 200 with SORVEK_SOAK=1.

#include "BoundedWait.hh"
#include "CommTestSupport.hh"
#include "Controller.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"

#include "SoakSupport.hh"
#include "TcpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/Net.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using CommTest::TestCommunicator;
using namespace SorvekTest;

namespace {

const uint32_t kPerPeer = 5;   ///< complete frames each peer or server sends before it is killed
const uint32_t kStride = 1000; ///< frame numbers of peer i: i * kStride + 1 ...

/// A reporter that keeps nothing (a soak run makes thousands of reports) but counts
/// the "connected" notices.
class CountingReporter : public Util::ErrorBase
{
public:
    CountingReporter() : Util::ErrorBase("Soak", Util::ErrorBase::NOTICE) {}
    unsigned connected = 0;

protected:
    void processMsgStrg(const char* str, int) override
    {
        if (std::strstr(str, "> connected"))
            ++connected;
        ++mNo;
    }
};

/// The module's controller: takes every RDB frame, checks it is whole and notes its
/// number, counting duplicates. Its tables are made before the run (sized by
/// `expect`), so that they do not grow while the test watches the resident size.
class SoakController : public Framework::Controller
{
public:
    explicit SoakController(Util::ErrorBase* reporter) : Framework::Controller("Soak", reporter) {}
    ~SoakController() override { deleteWrappers(); }
    using Framework::Controller::setCommunicator;
    using Framework::Controller::setIface;

    /// Frames of sources 0 .. sources - 1 (frame numbers source * kStride + k).
    void expect(uint32_t sources)
    {
        seen.assign(size_t(sources + 1) * kStride, 0);
        perSource.assign(sources + 1, 0);
    }

    std::vector<uint8_t> seen;       ///< frame number -> received
    std::vector<unsigned> perSource; ///< frames received from each source
    unsigned received = 0;
    unsigned bad = 0;
    unsigned duplicates = 0;

    void handleMessage(void* data, size_t size, int protocol) override
    {
        RDB_MSG_HDR_t hdr;
        if (protocol != Com::PortBase::protoRDB || size < sizeof(hdr)) {
            ++bad;
            return;
        }
        std::memcpy(&hdr, data, sizeof(hdr));
        if (!CommTest::isFrame(data, size, hdr.frameNo) || hdr.frameNo >= seen.size()) {
            ++bad;
            return;
        }
        if (seen[hdr.frameNo]++)
            ++duplicates;
        ++perSource[hdr.frameNo / kStride];
        ++received;
    }
    unsigned countFrom(uint32_t source) const { return source < perSource.size() ? perSource[source] : 0; }
};

std::string frameBytes(uint32_t frame)
{
    const std::vector<uint32_t> words = CommTest::rdbFrame(frame);
    return std::string(reinterpret_cast<const char*>(words.data()), CommTest::rdbSize(words));
}

/// Closes every descriptor of a forked child but `keep`: the module's sockets stay the
/// module's alone.
void closeInherited(int keep)
{
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep)
            close(fd);
}

/// Waits at most `ms` for one byte on `fd`.
bool waitByte(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

struct SoakTcpTest : public ::testing::Test
{
    HostTest::PlainLevels levels;
    CountingReporter reporter;
    Com::ComHandler handler{"Module", nullptr, false, false, "lo"};
    SoakController controller{&reporter};
    Framework::Iface iface{"SoakIface"};
    TestCommunicator comm{&controller, &reporter};
    double simTime = 0.0;

    SoakTcpTest()
    {
        controller.setIface(&iface);
        controller.setCommunicator(&comm);
    }
    ~SoakTcpTest() override { controller.setCommunicator(nullptr); }

    /// Runs frames of the module (with `each` after every frame) until `done` holds,
    /// for at most `seconds`; the longest frame goes to `longestFrame`.
    template <typename Done, typename Each> bool runUntil(Done done, double seconds, Each each)
    {
        Util::BoundedWait bound(seconds);
        while (!done()) {
            const double before = Util::monotonicTime();
            if (!controller.update(simTime += 0.01))
                return false;
            longestFrame = std::max(longestFrame, Util::monotonicTime() - before);
            each();
            if (bound.expired())
                return done();
            usleep(100);
        }
        return true;
    }
    template <typename Done> bool runUntil(Done done, double seconds)
    {
        return runUntil(done, seconds, [] {});
    }
    double longestFrame = 0.0;
};

} // namespace

TEST_F(SoakTcpTest, PeersKilledAndStartedAgainAgainstTheModulesServerLoseNoCompleteFrameAndLeakNothing)
{
    HeldPort port(HeldPort::tcp, true);
    ASSERT_TRUE(port.valid());
    ASSERT_TRUE(controller.init());
    ASSERT_TRUE(comm.createConnectionTCPServer("Peers", port.port()));
    comm.setProtocol("Peers", Com::PortBase::protoMagic);

    const uint32_t peers = SoakTest::count(100, 2000);
    controller.expect(peers);
    const uint32_t warmUp = std::max(10u, peers / 20); // the first connections warm up buffers
    int fdsBefore = -1;
    long rssBefore = -1;
    for (uint32_t peer = 1; peer <= peers; ++peer) {
        if (peer == warmUp + 1) {
            fdsBefore = countOpenFds();
            rssBefore = SoakTest::residentKiB();
        }
        int sent[2];
        ASSERT_EQ(pipe(sent), 0);
        // The peer sends its frames in pieces, then half of one more (which must never
        // be delivered), tells the test, and waits to be killed.
        BackgroundChild child([&, peer] {
            closeInherited(sent[1]);
            TcpTest::Fd fd = TcpTest::connectLoopback(port.port());
            if (!fd.valid())
                return 91;
            std::string bytes;
            for (uint32_t k = 1; k <= kPerPeer; ++k)
                bytes += frameBytes(peer * kStride + k);
            const std::string extra = frameBytes(peer * kStride + kPerPeer + 1);
            bytes += extra.substr(0, extra.size() / 2);
            const size_t cut = (peer * 37u) % bytes.size();
            if (!TcpTest::sendAll(fd.get(), bytes.substr(0, cut)) ||
                !TcpTest::sendAll(fd.get(), bytes.substr(cut)))
                return 92;
            (void)!write(sent[1], "s", 1);
            pause();
            return 0;
        });
        close(sent[1]);
        const bool told = waitByte(sent[0], 10000);
        close(sent[0]);
        ASSERT_TRUE(told) << "peer " << peer << " did not send";
        child.kill();
        ASSERT_TRUE(runUntil([&] { return controller.countFrom(peer) >= kPerPeer; }, 10.0))
            << "peer " << peer << ": " << controller.countFrom(peer) << " frames";
    }
    // The clones of the killed peers go within a few frames.
    const bool settled = runUntil([&] { return countOpenFds() <= fdsBefore; }, 5.0);
    const int fdsAfter = countOpenFds();
    const long rssAfter = SoakTest::residentKiB();
    EXPECT_TRUE(settled);
    EXPECT_LE(fdsAfter, fdsBefore);
    EXPECT_LE(rssAfter - rssBefore, SoakTest::rssToleranceKiB());
    EXPECT_EQ(controller.bad, 0u);
    EXPECT_EQ(controller.duplicates, 0u);
    EXPECT_EQ(controller.received, peers * kPerPeer) << "a half frame was delivered";
    std::printf("soak tcp server: %u peers killed, %u frames, fds %d -> %d, rss %ld -> %ld KiB, "
                "longest frame %.4f s\n",
                peers, controller.received, fdsBefore, fdsAfter, rssBefore, rssAfter, longestFrame);
}

namespace {

/// What the servers the module's client connects to tell the test.
struct ServerBoard
{
    std::atomic<uint32_t> accepted[2048];
    std::atomic<uint32_t> first[2048];  ///< first frame number the module sent to server i
    std::atomic<uint32_t> last[2048];   ///< last one
    std::atomic<uint32_t> count[2048];  ///< frames received
    std::atomic<uint32_t> faults[2048]; ///< torn frames, gaps or frames out of order
};

/// Server incarnation `i`: listens on `port`, tells the test, takes one connection,
/// sends its frames to the module, reads the module's frames (whole, each the one
/// after the last) and tells the test when it has at least three; then reads on until
/// it is killed.
int serveIncarnation(int port, uint32_t i, ServerBoard* board, int tell)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0)
        return 81;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1)
        return 82;
    const int c = accept(s, nullptr, nullptr);
    if (c < 0)
        return 83;
    ++board->accepted[i];
    std::string out;
    for (uint32_t k = 1; k <= kPerPeer; ++k)
        out += frameBytes(i * kStride + k);
    if (!TcpTest::sendAll(c, out))
        return 84;
    std::string in;
    bool told = false;
    char buf[8192];
    for (;;) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20000) != 1)
            return 85;
        const ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0)
            return 86;
        in.append(buf, static_cast<size_t>(n));
        while (in.size() >= sizeof(RDB_MSG_HDR_t)) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, in.data(), sizeof(hdr));
            const size_t size = hdr.headerSize + hdr.dataSize;
            if (hdr.magicNo != RDB_MAGIC_NO || size > 4096) {
                ++board->faults[i];
                return 87;
            }
            if (in.size() < size)
                break;
            if (!CommTest::isFrame(in.data(), size, hdr.frameNo) ||
                (board->count[i] > 0 && hdr.frameNo != board->last[i] + 1))
                ++board->faults[i];
            if (board->count[i] == 0)
                board->first[i] = hdr.frameNo;
            board->last[i] = hdr.frameNo;
            ++board->count[i];
            in.erase(0, size);
        }
        if (!told && board->count[i] >= 3) {
            told = true;
            (void)!write(tell, "d", 1);
        }
    }
}

} // namespace

TEST_F(SoakTcpTest, TheModulesClientReconnectsToAServerStartedAgainAndEveryFrameArrivesOnce)
{
    HeldPort port(HeldPort::tcp, true);
    ASSERT_TRUE(port.valid());
    SoakTest::SharedPage<ServerBoard> board;
    ASSERT_NE(board.get(), nullptr);
    ASSERT_TRUE(controller.init());
    comm.setCheckFrequency(1);
    ASSERT_TRUE(comm.createConnection("Server", port.port(), Framework::Communicator::connTCPClient,
                                      Com::PortBase::protoMagic, "127.0.0.1", 0, 0, false, 0, false, false));

    const uint32_t restarts = SoakTest::count(20, 200);
    ASSERT_LT(restarts, 2048u);
    controller.expect(restarts);
    uint32_t nextOut = 1;
    int fdsBefore = -1;
    long rssBefore = -1;
    // Each frame: while connected, one frame from the module to its server.
    auto sendOne = [&] {
        const Framework::Communicator::ConnStruct* rec = comm.getConnection("Server");
        if (!rec || !rec->mConnected)
            return;
        const std::vector<uint32_t> msg = CommTest::rdbFrame(nextOut);
        if (comm.sendViaConnection("Server", const_cast<uint32_t*>(msg.data()), CommTest::rdbSize(msg), 0.0))
            ++nextOut;
    };
    for (uint32_t i = 1; i <= restarts; ++i) {
        if (i == 3) {
            fdsBefore = countOpenFds();
            rssBefore = SoakTest::residentKiB();
        }
        int tell[2];
        ASSERT_EQ(pipe(tell), 0);
        BackgroundChild server([&, i] {
            closeInherited(tell[1]);
            return serveIncarnation(port.port(), i, board.get(), tell[1]);
        });
        close(tell[1]);
        pollfd p{tell[0], POLLIN, 0};
        const bool done = runUntil([&] { return poll(&p, 1, 0) == 1; }, 20.0, sendOne);
        close(tell[0]);
        ASSERT_TRUE(done) << "server " << i << " got " << board->count[i].load() << " frames";
        server.kill();
        // Every frame the server sent before it was killed reaches the module.
        ASSERT_TRUE(runUntil([&] { return controller.countFrom(i) >= kPerPeer; }, 10.0, sendOne))
            << "server " << i << ": " << controller.countFrom(i) << " frames";
    }
    const Framework::Communicator::ConnStruct* rec = comm.getConnection("Server");
    ASSERT_NE(rec, nullptr);
    // Lets the last connection's loss be seen and its port re-made.
    runUntil([&] { return !comm.getConnection("Server")->mConnected; }, 5.0, sendOne);
    runUntil([] { return false; }, 0.05, sendOne);
    const int fdsAfter = countOpenFds();
    const long rssAfter = SoakTest::residentKiB();
    EXPECT_LE(fdsAfter, fdsBefore);
    EXPECT_LE(rssAfter - rssBefore, SoakTest::rssToleranceKiB());
    EXPECT_EQ(controller.bad, 0u);
    EXPECT_EQ(controller.duplicates, 0u);
    EXPECT_EQ(controller.received, restarts * kPerPeer);
    // Each server was connected to once (the check reports "<Server> connected" only
    // when it saw the client unconnected in between: the client port also re-connects
    // by itself between two checks, keeping its protocol).
    EXPECT_GE(reporter.connected, 1u);
    unsigned reconnections = 0;
    uint32_t lastSeen = 0;
    for (uint32_t i = 1; i <= restarts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(board->accepted[i].load(), 1u);
        reconnections += board->accepted[i];
        EXPECT_EQ(board->faults[i].load(), 0u);
        EXPECT_GE(board->count[i].load(), 3u);
        EXPECT_GT(board->first[i].load(), lastSeen) << "a frame delivered twice or out of order";
        lastSeen = board->last[i];
    }
    std::printf("soak tcp client: %u server restarts, %u reconnections, %u frames out, fds %d -> %d, "
                "rss %ld -> %ld KiB, longest frame %.4f s (%u connection notices)\n",
                restarts, reconnections, nextOut - 1, fdsBefore, fdsAfter, rssBefore, rssAfter, longestFrame,
                reporter.connected);
}

TEST(SoakTcpKeepAliveTest, BothEndsOfATcpConnectionProbeAPeerThatFallsSilent)
{
    // A peer whose host is cut off closes nothing: without probes a server would keep
    // its place among the clients for ever (SoakHostsTest shows the full server), and
    // a client that only reads would never re-connect.
    Com::PortTCPServer server("127.0.0.1", 0, false, false, 5);
    ASSERT_TRUE(server.open(100000));
    Com::PortTCPClient client("127.0.0.1", server.getId(), false, false);
    ASSERT_TRUE(client.open());
    for (int i = 0; i < 50 && server.getDescriptor() < 0; ++i)
        server.checkForClient();
    const int ends[2] = {client.getDescriptor(), server.getDescriptor()};
    for (int fd : ends) {
        SCOPED_TRACE(fd);
        ASSERT_GE(fd, 0);
        struct
        {
            int level, name, value;
        } const rows[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                          {IPPROTO_TCP, TCP_KEEPIDLE, 2},
                          {IPPROTO_TCP, TCP_KEEPINTVL, 1},
                          {IPPROTO_TCP, TCP_KEEPCNT, 3}};
        for (const auto& row : rows) {
            int value = -1;
            socklen_t len = sizeof(value);
            ASSERT_EQ(getsockopt(fd, row.level, row.name, &value, &len), 0);
            EXPECT_EQ(value, row.value) << "option " << row.name;
        }
    }
}
