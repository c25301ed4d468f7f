// Modules on simulated hosts: three network namespaces, each joined to a bridge by a
// veth pair on a private subnet, each running a module process (the process's handler
// on its veth end, a communicator, a controller). Host A serves RDB frames and text
// commands over TCP and sends RDB frames by UDP broadcast and by multicast; hosts B and
// C connect to it as TCP clients, send their own RDB frames and text commands, and
// receive A's broadcast and multicast frames. Then C's link is cut (nftables in C's
// namespace: outgoing TCP answered with resets, everything else dropped; or, without
// nft, C's end of the bridge set down) and restored: C's TCP clients re-connect,
// nothing is delivered twice on any channel, B sees no gap at all, and no frame of any
// module takes longer than its bound. The namespaces are made only inside the private
// namespace of scripts/netns-run, so that all the traffic stays in there; the bridge
// and the links go when the test ends, passed or failed. One cut in the suite, ten
// with SORVEK_SOAK=1.

#include "BoundedWait.hh"
#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "CommTestSupport.hh"
#include "Controller.hh"
#include "MessageParser.hh"
#include "NetMessage.hh"

#include "SoakSupport.hh"
#include "support/ChildProcess.hh"
#include "support/Net.hh"
#include "support/SimulatedHosts.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace SorvekTest;

namespace {

const int kHosts = 3;         ///< A (0) serves, B (1) and C (2) connect
const int kChannels = 3;      ///< RDB frames by TCP, UDP broadcast, multicast
const int kRdbPort = 47101;   ///< A's RDB server (the hosts' own namespaces: no other user)
const int kTextPort = 47102;  ///< A's text command server
const int kBcastPort = 47103; ///< A's broadcast frames
const int kMcastPort = 47104; ///< A's multicast frames
const char kSubnet[] = "10.216.1.";
const char kGroup[] = "239.255.216.1";
const double kFrameBound = 1.0; ///< no frame of a module may take longer (seconds)
const uint32_t kSeqRange = 10000000u;

enum Channel
{
    chTcp = 0,
    chBcast = 1,
    chMcast = 2
};

/// The frame number of frame `seq` from `src` on `channel`.
uint32_t frameNo(int src, int channel, uint32_t seq)
{
    return uint32_t(src * 4 + channel) * kSeqRange + seq;
}

/// What one sender's frames on one channel looked like at one receiver.
struct Stream
{
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> last;
    std::atomic<uint32_t> repeated; ///< a number not above the last: delivered twice or out of order
    std::atomic<uint32_t> gaps;     ///< a number beyond the one after the last
};

/// What each host tells the test, and the test's phase.
struct Board
{
    std::atomic<int> phase;                    ///< 0 run, 1 stop
    std::atomic<int> ready[kHosts];            ///< 1 set up, -1 setup failed
    Stream rdb[kHosts][kHosts][kChannels];     ///< [receiver][source][channel]
    Stream text[kHosts][kHosts];               ///< [receiver][source]
    std::atomic<uint32_t> bad[kHosts];         ///< frames not whole, texts not understood
    std::atomic<uint32_t> connects[kHosts];    ///< TCP client records found connected anew
    std::atomic<uint32_t> disconnects[kHosts]; ///< ... found unconnected after being connected
    std::atomic<uint64_t> longestFrameUs[kHosts];
    std::atomic<uint64_t> frames[kHosts];
    std::atomic<int> fdsLate[kHosts]; ///< open descriptors at the module's last frame
    std::atomic<int> fdsNow[kHosts];  ///< ... now (every 20th frame)
};

void note(Stream& s, uint32_t seq)
{
    if (s.count > 0 && seq <= s.last)
        ++s.repeated;
    else if (s.count > 0 && seq != s.last + 1)
        ++s.gaps;
    if (s.count == 0 || seq > s.last)
        s.last = seq;
    ++s.count;
}

/// The module's controller: notes every RDB frame by source and channel.
class HostController : public Framework::Controller
{
public:
    HostController(Board* board, int self)
        : Framework::Controller("Host", nullptr), mBoard(board), mSelf(self)
    {
    }
    ~HostController() override { deleteWrappers(); }
    using Framework::Controller::setCommunicator;
    using Framework::Controller::setIface;

    void handleMessage(void* data, size_t size, int protocol) override
    {
        RDB_MSG_HDR_t hdr;
        if (protocol != Com::PortBase::protoRDB || size < sizeof(hdr)) {
            // Once the test stops the hosts, a handler going away tells its partners
            // on every port (a text notice, also where RDB flows); only the run counts.
            if (mBoard->phase == 0)
                ++mBoard->bad[mSelf];
            return;
        }
        std::memcpy(&hdr, data, sizeof(hdr));
        const uint32_t stream = hdr.frameNo / kSeqRange;
        const int src = int(stream / 4), channel = int(stream % 4);
        if (!CommTest::isFrame(data, size, hdr.frameNo) || src >= kHosts || channel >= kChannels) {
            ++mBoard->bad[mSelf];
            return;
        }
        note(mBoard->rdb[mSelf][src][channel], hdr.frameNo % kSeqRange);
    }

private:
    Board* mBoard;
    int mSelf;
};

/// Takes the text commands "Count(src=<host>, seq=<n>)".
class TextSink : public Com::CallbackIface
{
public:
    TextSink(Board* board, int self) : mBoard(board), mSelf(self) {}
    void incomingMessage(const Com::NetMessage& msg) override
    {
        Com::MessageParser parser(msg);
        int src = -1;
        unsigned seq = 0;
        if (parser.getCommand() != "Count" || !parser.getArg("src", src, -1) ||
            !parser.getArg("seq", seq, 0u) || src < 0 || src >= kHosts) {
            ++mBoard->bad[mSelf];
            return;
        }
        note(mBoard->text[mSelf][src], seq);
    }

private:
    Board* mBoard;
    int mSelf;
};

/// The hosts' communicator: A serves, B and C connect.
class HostComm : public Framework::Communicator
{
public:
    HostComm(Framework::Controller* c, const std::string& name, const std::string& iface, int self)
        : Framework::Communicator(name, c, nullptr, iface), mSelf(self), mIfaceName(iface)
    {
    }

protected:
    void establishConnections() override
    {
        const std::string a = std::string(kSubnet) + "1";
        if (mSelf == 0) {
            createConnectionTCPServer("Rdb", kRdbPort);
            setProtocol("Rdb", Com::PortBase::protoMagic);
            createConnectionTCPServer("Text", kTextPort);
            setProtocol("Text", Com::PortBase::protoVadoza);
            createConnectionUDPSend("Bcast", kBcastPort, "");
            createConnectionMulticastSend("Mcast", kMcastPort, kGroup, mIfaceName, false, 1);
        } else {
            createConnection("Rdb", kRdbPort, connTCPClient, Com::PortBase::protoMagic, a, 0, 0, false, 0,
                             false, false);
            // Named after A's handler, so that text commands sent to "HostA" go through it.
            createConnection("HostA", kTextPort, connTCPClient, Com::PortBase::protoVadoza, a, 0, 0, false, 0,
                             false, false);
            createConnectionUDPReceive("Bcast", kBcastPort);
            setProtocol("Bcast", Com::PortBase::protoMagic);
            createConnectionMulticastReceive("Mcast", kMcastPort, kGroup, mIfaceName);
        }
    }

private:
    int mSelf;
    std::string mIfaceName;
};

/// One host (in its own namespace, its link end there): sets up its addresses, then
/// runs its module until the test says stop. Exit code 0, or the step that failed.
int runHost(Board* board, int self, const std::string& link)
{
    if (!SimulatedHosts::setUpLink(kSubnet, self, link, true)) {
        board->ready[self] = -1;
        return 72;
    }
    const char* names[kHosts] = {"HostA", "HostB", "HostC"};
    Com::ComHandler handler(names[self], nullptr, false, false, link);
    HostController controller(board, self);
    Framework::Iface iface("HostIface");
    HostComm comm(&controller, names[self], link, self);
    comm.setCheckFrequency(5);
    controller.setIface(&iface);
    controller.setCommunicator(&comm);
    TextSink sink(board, self);
    sink.setComHandler(&handler);
    // Only the test's own command: the handlers' port notices at shutdown
    // ("PROC_EXEC_DELETE_PORT") are not the sink's.
    sink.registerMessage("Count");
    if (!controller.init()) {
        board->ready[self] = -1;
        return 73;
    }
    board->ready[self] = 1;

    uint32_t seqRdb[kChannels] = {0, 0, 0};
    uint32_t seqText = 0;
    bool connected[2] = {false, false};
    double t = 0.0;
    auto sendFrame = [&](const char* conn, int channel) {
        const std::vector<uint32_t> msg = CommTest::rdbFrame(frameNo(self, channel, seqRdb[channel] + 1));
        if (comm.sendViaConnection(conn, const_cast<uint32_t*>(msg.data()), CommTest::rdbSize(msg), 0.0))
            ++seqRdb[channel];
    };
    while (board->phase == 0) {
        const double before = Util::monotonicTime();
        controller.update(t += 0.01);
        if (self == 0) {
            sendFrame("Rdb", chTcp);
            sendFrame("Bcast", chBcast);
            sendFrame("Mcast", chMcast);
        } else {
            const char* clients[2] = {"Rdb", "HostA"};
            for (int k = 0; k < 2; ++k) {
                const Framework::Communicator::ConnStruct* rec = comm.getConnection(clients[k]);
                const bool now = rec && rec->mConnected;
                if (now && !connected[k])
                    ++board->connects[self];
                if (!now && connected[k])
                    ++board->disconnects[self];
                connected[k] = now;
            }
            if (connected[0])
                sendFrame("Rdb", chTcp);
            if (connected[1] && board->frames[self] % 5 == 0) {
                const std::string text =
                    "Count(src=" + std::to_string(self) + ", seq=" + std::to_string(seqText + 1) + ")";
                if (handler.send("HostA", text, false) > 0)
                    ++seqText;
            }
        }
        const uint64_t us = uint64_t((Util::monotonicTime() - before) * 1e6);
        if (us > board->longestFrameUs[self])
            board->longestFrameUs[self] = us;
        if (++board->frames[self] % 20 == 0)
            board->fdsNow[self] = countOpenFds();
        usleep(1000);
    }
    board->fdsLate[self] = countOpenFds();
    controller.setCommunicator(nullptr);
    return 0;
}

/// Waits at most `seconds` for `done`, polling every 5 ms.
template <typename Done> bool waitFor(Done done, double seconds)
{
    return Util::BoundedWait(seconds, 0.0, 5000).until(done);
}

} // namespace

TEST(SoakHostsTest, ModulesOnSimulatedHostsKeepTheirFramesThroughALinkCutAndRestored)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "runs only inside the private namespace of scripts/netns-run (bridges and "
                        "namespaces are made there)";
    if (runQuiet("ip -V") != 0)
        GTEST_SKIP() << "no ip command (iproute2)";
    SoakTest::SharedPage<Board> board;
    ASSERT_NE(board.get(), nullptr);
    SimulatedHosts net("sk");
    if (!net.makeBridge())
        GTEST_SKIP() << "no bridge can be made in this namespace";
    const bool haveNft = runQuiet("nft --version") == 0;

    for (int i = 0; i < kHosts; ++i) {
        const SimulatedHosts::Start started =
            net.start(i, [&, i](const std::string& link) { return runHost(board.get(), i, link); });
        if (started == SimulatedHosts::Start::noNamespace)
            GTEST_SKIP() << "no network namespace can be made here (unshare failed)";
        ASSERT_EQ(started, SimulatedHosts::Start::started) << "link of host " << i;
    }
    ASSERT_TRUE(waitFor([&] { return board->ready[0] && board->ready[1] && board->ready[2]; }, 20.0));
    for (int i = 0; i < kHosts; ++i)
        ASSERT_EQ(board->ready[i].load(), 1) << "host " << i << " could not be set up";

    Board& b = *board.get();
    // Every channel carries frames: A's three to B and C, B's and C's TCP frames and
    // texts to A.
    auto flowing = [&](uint32_t atLeast, const uint32_t(*from)[6]) {
        uint32_t now[6] = {b.rdb[1][0][chTcp].count, b.rdb[1][0][chBcast].count, b.rdb[1][0][chMcast].count,
                           b.rdb[2][0][chTcp].count, b.rdb[2][0][chBcast].count, b.rdb[2][0][chMcast].count};
        for (int k = 0; k < 6; ++k)
            if (now[k] < (from ? (*from)[k] : 0) + atLeast)
                return false;
        return true;
    };
    auto toA = [&](int src, uint32_t rdbAtLeast, uint32_t textAtLeast) {
        return b.rdb[0][src][chTcp].count >= rdbAtLeast && b.text[0][src].count >= textAtLeast;
    };
    ASSERT_TRUE(waitFor([&] { return flowing(50, nullptr) && toA(1, 50, 10) && toA(2, 50, 10); }, 30.0))
        << "B from A: " << b.rdb[1][0][chTcp].count << "/" << b.rdb[1][0][chBcast].count << "/"
        << b.rdb[1][0][chMcast].count << ", A from B: " << b.rdb[0][1][chTcp].count << "/"
        << b.text[0][1].count;

    // Odd cuts answer C's outgoing TCP with resets (its connections break at once and
    // its re-connections are refused until the link is back); even cuts drop every
    // packet silently (connections hang, connection attempts time out).
    const unsigned cuts = SoakTest::count(2, 10);
    unsigned resetCuts = 0;
    const int fdsFirst[kHosts] = {b.fdsNow[0], b.fdsNow[1], b.fdsNow[2]};
    for (unsigned cut = 1; cut <= cuts; ++cut) {
        SCOPED_TRACE(cut);
        const bool reset = haveNft && cut % 2 == 1;
        resetCuts += reset;
        const uint32_t connectsBefore = b.connects[2], disconnectsBefore = b.disconnects[2];
        const int fdsBefore[kHosts] = {b.fdsNow[0], b.fdsNow[1], b.fdsNow[2]};
        if (haveNft) {
            ASSERT_TRUE(net.cut(2, "sorvekcut", reset)) << "nft rules in C's namespace";
        } else {
            ASSERT_TRUE(net.setBridgeEnd(2, false));
        }
        // C's clients see their connections go (with nft: reset at C's next send);
        // meanwhile B keeps receiving.
        const uint32_t bBefore = b.rdb[1][0][chTcp].count;
        if (reset) {
            EXPECT_TRUE(waitFor([&] { return b.disconnects[2] >= disconnectsBefore + 2; }, 10.0))
                << "C's TCP clients did not notice the cut";
        }
        EXPECT_TRUE(waitFor([&] { return b.rdb[1][0][chTcp].count >= bBefore + 200; }, 10.0));
        const uint32_t cFrom[6] = {b.rdb[1][0][chTcp].count,   b.rdb[1][0][chBcast].count,
                                   b.rdb[1][0][chMcast].count, b.rdb[2][0][chTcp].count,
                                   b.rdb[2][0][chBcast].count, b.rdb[2][0][chMcast].count};
        const uint32_t aFromC = b.rdb[0][2][chTcp].count, textFromC = b.text[0][2].count;
        if (haveNft) {
            ASSERT_TRUE(net.restore(2, "sorvekcut"));
        } else {
            ASSERT_TRUE(net.setBridgeEnd(2, true));
        }
        // Restored: C's clients connect again and every channel flows again.
        EXPECT_TRUE(waitFor(
            [&] {
                return (!reset || b.connects[2] >= connectsBefore + 2) && flowing(50, &cFrom) &&
                       toA(2, aFromC + 50, textFromC + 10);
            },
            30.0))
            << "C from A: " << b.rdb[2][0][chTcp].count - cFrom[3] << "/"
            << b.rdb[2][0][chBcast].count - cFrom[4] << "/" << b.rdb[2][0][chMcast].count - cFrom[5]
            << ", A from C: " << b.rdb[0][2][chTcp].count - aFromC << "/" << b.text[0][2].count - textFromC
            << ", connects " << b.connects[2] - connectsBefore;
        // The connections that the cut broke go on both sides (A finds C's old ones
        // lost when it writes to them or when C answers a keep-alive probe with a
        // reset): no host keeps more descriptors than before the cut.
        EXPECT_TRUE(waitFor(
            [&] {
                return b.fdsNow[0] <= fdsBefore[0] && b.fdsNow[1] <= fdsBefore[1] &&
                       b.fdsNow[2] <= fdsBefore[2];
            },
            20.0))
            << "descriptors A " << fdsBefore[0] << " -> " << b.fdsNow[0] << ", B " << fdsBefore[1] << " -> "
            << b.fdsNow[1] << ", C " << fdsBefore[2] << " -> " << b.fdsNow[2];
    }
    b.phase = 1;
    for (int i = 0; i < kHosts; ++i)
        EXPECT_EQ(net.host(i).wait(20000), 0) << "host " << i;

    for (int r = 0; r < kHosts; ++r) {
        SCOPED_TRACE(r);
        EXPECT_LE(b.fdsLate[r].load(), fdsFirst[r]) << "descriptors before the first cut and at the end";
        EXPECT_EQ(b.bad[r].load(), 0u);
        EXPECT_LT(b.longestFrameUs[r].load(), uint64_t(kFrameBound * 1e6)) << "a frame loop stalled";
        for (int s = 0; s < kHosts; ++s) {
            for (int ch = 0; ch < kChannels; ++ch)
                EXPECT_EQ(b.rdb[r][s][ch].repeated.load(), 0u) << "from " << s << " channel " << ch;
            EXPECT_EQ(b.text[r][s].repeated.load(), 0u) << "texts from " << s;
        }
    }
    // B's connection to A never broke: B got every TCP frame of A, A every one of B's.
    EXPECT_EQ(b.rdb[1][0][chTcp].gaps.load(), 0u);
    EXPECT_EQ(b.rdb[0][1][chTcp].gaps.load(), 0u);
    EXPECT_EQ(b.text[0][1].gaps.load(), 0u);
    EXPECT_EQ(b.connects[1].load(), 2u) << "B's clients connected once each";
    if (haveNft) {
        EXPECT_EQ(b.connects[2].load(), 2u * (resetCuts + 1)) << "C's clients re-connected after every reset";
    }
    std::printf(
        "soak hosts (%s): %u cuts (%u with resets); fds A %d -> %d, B %d -> %d, C %d -> %d; frames A %llu, B "
        "%llu, C %llu; longest frame A %.4f s, B %.4f s, "
        "C %.4f s; C connects %u, disconnects %u; B from A tcp/bcast/mcast %u/%u/%u, C from A %u/%u/%u, "
        "A from B %u (+%u texts), from C %u (+%u texts)\n",
        haveNft ? "nftables" : "link down", cuts, resetCuts, fdsFirst[0], b.fdsLate[0].load(), fdsFirst[1],
        b.fdsLate[1].load(), fdsFirst[2], b.fdsLate[2].load(), (unsigned long long)b.frames[0].load(),
        (unsigned long long)b.frames[1].load(), (unsigned long long)b.frames[2].load(),
        b.longestFrameUs[0] / 1e6, b.longestFrameUs[1] / 1e6, b.longestFrameUs[2] / 1e6, b.connects[2].load(),
        b.disconnects[2].load(), b.rdb[1][0][0].count.load(), b.rdb[1][0][1].count.load(),
        b.rdb[1][0][2].count.load(), b.rdb[2][0][0].count.load(), b.rdb[2][0][1].count.load(),
        b.rdb[2][0][2].count.load(), b.rdb[0][1][0].count.load(), b.text[0][1].count.load(),
        b.rdb[0][2][0].count.load(), b.text[0][2].count.load());
}
