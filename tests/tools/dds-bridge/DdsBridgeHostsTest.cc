// sorvek-dds-bridge between simulated hosts: two network namespaces, each joined to a
// bridge by a veth pair on a private subnet, made only inside the private namespace of
// scripts/netns-run. Host A runs a test module (TCP peers for its RDB source and its
// SCP port on A's loopback) and the bridge, with Cyclone DDS on A's link only; host B
// runs a Cyclone DDS participant of the test (C API) on B's link only. Every frame of a
// reliable run arrives at B in order with the object states A sent; an SCP command
// from B reaches the module and its answer comes back. Then B's link is cut with
// nftables (everything dropped) until the bridge has lost B's readers, and restored:
// frames, object states and commands flow again, with the same bridge process.

#include "DdsTestSupport.hh"
#include "SoakSupport.hh"
#include "ToolSupport.hh"
#include "ToolTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/SimulatedHosts.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace DdsTest;
using SorvekTest::inPrivateNamespace;
using SorvekTest::runQuiet;
using SorvekTest::SimulatedHosts;

namespace {

const char kSubnet[] = "10.217.1.";
const char kPrefix[] = "sorvek"; ///< the hosts' own namespaces: the default names are safe
const int kDomain = 3;
const uint32_t kReliableRun = 200; ///< frames of the first, uncut run
const uint32_t kMaxFrames = 20000; ///< bound of all frames A sends
const int kPaceUs = 2000;          ///< between two frames of A

/// What the hosts tell the test, and what the test asks of them.
struct Board
{
    std::atomic<int> phase;    ///< 0 run, 1 stop
    std::atomic<int> ready[2]; ///< 1 set up, -1 failed
    // A
    std::atomic<uint32_t> sendUpTo;    ///< A sends frames 1..sendUpTo
    std::atomic<uint32_t> sent;        ///< last frame A sent
    std::atomic<uint32_t> commandsAtA; ///< well-formed probe commands the module got
    std::atomic<uint32_t> lastCommandAtA;
    std::atomic<uint32_t> badAtA;             ///< anything else on the module's SCP port
    std::atomic<uint32_t> bridgeLostReaders;  ///< times the bridge reported 0 frame subscribers
    std::atomic<uint32_t> bridgeFoundReaders; ///< ... 1 subscriber of frames, object states and answers
    std::atomic<int> bridgeExit;
    std::atomic<int> bridgeInterfaceOk; ///< the bridge named A's link as its interface
    // B
    std::atomic<uint32_t>
        matched; ///< writers B's frame, object and answer readers see, and readers of its command writer
    std::atomic<uint32_t> frames, lastFrame, gaps, outOfOrder, frameMismatch;
    std::atomic<uint32_t> objects, objectMismatch;
    std::atomic<uint32_t> commandToSend; ///< B publishes <Probe n="K"/> for every K up to this
    std::atomic<uint32_t> answers, lastAnswer;
};

/// Number of times `what` occurs in `text`.
uint32_t occurrences(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/// The number K of a text "<Probe n="K"/>" or "<Reply n="K"/>"; 0 for another text.
uint32_t numberOf(const std::string& text, const std::string& element)
{
    const std::string head = "<" + element + " n=\"";
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + 4 ||
        text.compare(text.size() - 3, 3, "\"/>") != 0)
        return 0;
    return uint32_t(std::strtoul(text.c_str() + head.size(), nullptr, 10));
}

/// Host A: the test module and the bridge.
int runModule(Board* board, const std::string& link)
{
    ToolTest::PeerServer rdb, scp;
    if (!rdb.open() || !scp.open())
        return 80;
    SorvekTest::EnvGuard uri("CYCLONEDDS_URI", configFor(link).c_str());
    // --duration bounds the bridge's life should this host be killed before it stops it.
    ToolTest::ToolProcess bridge("sorvek-dds-bridge",
                                 {"--reliable", "--depth", "256", "--duration", "300", "--domain",
                                  std::to_string(kDomain), "--prefix", kPrefix, "--scp",
                                  "127.0.0.1:" + std::to_string(scp.port()),
                                  "tcp:127.0.0.1:" + std::to_string(rdb.port())});
    if (!rdb.accept(20000) || !scp.accept(20000) || !bridge.waitForErr("bridging", 20000)) {
        board->ready[0] = -1;
        return 81;
    }
    board->bridgeInterfaceOk = bridge.err().find("interfaces " + link + "\n") != std::string::npos ? 1 : 0;
    board->ready[0] = 1;

    SorvekTools::StreamFramer framer;
    Framework::ScpParser parser("module", nullptr);
    uint32_t n = 0;
    double nextCheck = 0.0;
    while (board->phase == 0) {
        if (n < board->sendUpTo && n < kMaxFrames) {
            ++n;
            if (!rdb.send(frameBytes(n, n * 0.01)))
                return 82;
            board->sent = n;
        }
        // Commands on the module's SCP port: each probe is answered at once.
        void* block = nullptr;
        while (scp.tcp().read(block)) {
            framer.append(block, size_t(std::max(0, scp.tcp().getTransmitSize())));
            std::free(block);
        }
        SorvekTools::MessageView view;
        std::string why;
        while (framer.next(view, why) == SorvekTools::FrameResult::complete) {
            const uint32_t k = numberOf(parser.package2string(view.data, view.size), "Probe");
            if (view.protocol != SorvekTools::Protocol::scp || k == 0) {
                ++board->badAtA;
                continue;
            }
            ++board->commandsAtA;
            board->lastCommandAtA = k;
            scp.send(ToolTest::scpMessage("TestModule", "Ros", "<Reply n=\"" + std::to_string(k) + "\"/>"));
        }
        if (SorvekTools::monoTime() >= nextCheck) {
            const std::string err = bridge.err();
            board->bridgeLostReaders = occurrences(err, "rt/sorvek/rdb_frames: 0 subscriber(s)");
            // found again only once all three of B's readers are matched again
            board->bridgeFoundReaders =
                std::min({occurrences(err, "rt/sorvek/rdb_frames: 1 subscriber(s)"),
                          occurrences(err, "rt/sorvek/object_states: 1 subscriber(s)"),
                          occurrences(err, "rt/sorvek/scp_answer: 1 subscriber(s)")});
            nextCheck = SorvekTools::monoTime() + 0.02;
        }
        usleep(kPaceUs);
    }
    bridge.signal(SIGINT);
    board->bridgeExit = bridge.wait(20000);
    if (board->bridgeExit != 0)
        std::fprintf(stderr, "bridge on host A:\n%s\n", bridge.err().c_str());
    return 0;
}

/// Host B: a Cyclone DDS participant of the test.
int runSubscriber(Board* board, const std::string& link)
{
    const std::string t = std::string("rt/") + kPrefix + "/";
    // A short lease: once the link is cut, the bridge soon takes B's readers for gone.
    Peer peer(kDomain, configFor(link), DDS_SECS(1));
    if (!peer.ok()) {
        board->ready[1] = -1;
        return 90;
    }
    const dds_entity_t frames = peer.reader(t + "rdb_frames", &sorvek_msgs_msg_dds__RdbFrame__desc, true);
    const dds_entity_t objects =
        peer.reader(t + "object_states", &sorvek_msgs_msg_dds__ObjectState__desc, true);
    const dds_entity_t answers = peer.reader(t + "scp_answer", &sorvek_msgs_msg_dds__ScpText__desc, true);
    const dds_entity_t commands = peer.writer(t + "scp_command", &sorvek_msgs_msg_dds__ScpText__desc);
    if (frames < 0 || objects < 0 || answers < 0 || commands < 0) {
        board->ready[1] = -1;
        return 91;
    }
    board->ready[1] = 1;
    uint32_t published = 0;
    while (board->phase == 0) {
        board->matched = matchedWriters(frames) + matchedWriters(objects) + matchedWriters(answers) +
                         matchedReaders(commands);
        takeAll<sorvek_msgs_msg_dds__RdbFrame_>(frames, [&](const sorvek_msgs_msg_dds__RdbFrame_& s) {
            const uint32_t last = board->lastFrame;
            if (board->frames > 0 && s.frame_no_ <= last)
                ++board->outOfOrder;
            else if (s.frame_no_ != last + 1)
                ++board->gaps;
            if (s.frame_no_ > last)
                board->lastFrame = s.frame_no_;
            ++board->frames;
            const std::vector<uint8_t> want = frameBytes(s.frame_no_, s.frame_no_ * 0.01);
            if (s.sim_time_ != s.frame_no_ * 0.01 || s.data_._length != want.size() ||
                std::memcmp(s.data_._buffer, want.data(), want.size()) != 0)
                ++board->frameMismatch;
        });
        takeAll<sorvek_msgs_msg_dds__ObjectState_>(objects, [&](const sorvek_msgs_msg_dds__ObjectState_& s) {
            std::string diff;
            const unsigned k = s.id_ - 10;
            if (k >= kObjects || !sameObject(s, s.frame_no_, k, s.frame_no_ * 0.01, diff))
                ++board->objectMismatch;
            ++board->objects;
        });
        takeAll<sorvek_msgs_msg_dds__ScpText_>(answers, [&](const sorvek_msgs_msg_dds__ScpText_& s) {
            ++board->answers;
            board->lastAnswer = numberOf(s.text_, "Reply");
        });
        while (published < board->commandToSend) {
            const std::string text = "<Probe n=\"" + std::to_string(++published) + "\"/>";
            sorvek_msgs_msg_dds__ScpText_ s;
            s.sender_ = const_cast<char*>("Ros");
            s.receiver_ = const_cast<char*>("TestModule");
            s.text_ = const_cast<char*>(text.c_str());
            if (dds_write(commands, &s) != DDS_RETCODE_OK)
                return 92;
        }
        usleep(1000);
    }
    return 0;
}

} // namespace

TEST(DdsBridgeHostsTest, FramesObjectStatesAndCommandsCrossTwoHostsAndRecoverFromALinkCut)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "runs only inside the private namespace of scripts/netns-run (hosts are made there); "
                        "DdsBridgeTest covers the same paths on loopback";
    if (runQuiet("ip -V") != 0 || runQuiet("nft --version") != 0)
        GTEST_SKIP() << "needs ip (iproute2) and nft (nftables)";
    SoakTest::SharedPage<Board> board;
    ASSERT_NE(board.get(), nullptr);
    Board& b = *board.get();
    SimulatedHosts links("dd");
    if (!links.makeBridge())
        GTEST_SKIP()
            << "no bridge can be made in this namespace; DdsBridgeTest covers the same paths on loopback";

    // However the test ends, the hosts are asked to stop (and host A stops its bridge)
    // before they are killed.
    struct StopHosts
    {
        Board& b;
        SimulatedHosts& links;
        ~StopHosts()
        {
            b.phase = 1;
            for (int i = 0; i < links.hosts(); ++i)
                links.host(i).wait(30000);
        }
    } stopHosts{b, links};
    for (int i = 0; i < 2; ++i) {
        const SimulatedHosts::Start started = links.start(i, [&, i](const std::string& link) {
            if (!SimulatedHosts::setUpLink(kSubnet, i, link, false)) {
                board->ready[i] = -1;
                return 72;
            }
            return i == 0 ? runModule(board.get(), link) : runSubscriber(board.get(), link);
        });
        if (started == SimulatedHosts::Start::noNamespace)
            GTEST_SKIP() << "no network namespace can be made here (unshare failed)";
        ASSERT_EQ(started, SimulatedHosts::Start::started) << "link of host " << i;
    }
    ASSERT_TRUE(waitFor([&] { return b.ready[0] != 0 && b.ready[1] != 0; }, 30.0));
    ASSERT_EQ(b.ready[0].load(), 1) << "host A (module and bridge) could not be set up";
    ASSERT_EQ(b.ready[1].load(), 1) << "host B (subscriber) could not be set up";
    EXPECT_EQ(b.bridgeInterfaceOk.load(), 1)
        << "the bridge did not name " << links.hostEnd(0) << " as its interface";

    // Discovery across the hosts, then the reliable run.
    ASSERT_TRUE(waitFor([&] { return b.matched == 4 && b.bridgeFoundReaders >= 1; }, 30.0))
        << "matched " << b.matched << ", bridge found readers " << b.bridgeFoundReaders;
    // A sends the frames only now that B's readers are matched.
    b.sendUpTo = kReliableRun;
    ASSERT_TRUE(
        waitFor([&] { return b.lastFrame >= kReliableRun && b.objects >= kReliableRun * kObjects; }, 30.0))
        << "B has " << b.frames << " frames up to " << b.lastFrame << " of " << b.sent << " sent";
    EXPECT_EQ(b.frames.load(), kReliableRun);
    EXPECT_EQ(b.gaps.load(), 0u);
    EXPECT_EQ(b.outOfOrder.load(), 0u);
    EXPECT_EQ(b.frameMismatch.load(), 0u);
    EXPECT_EQ(b.objects.load(), kReliableRun * kObjects);
    EXPECT_EQ(b.objectMismatch.load(), 0u);

    b.commandToSend = 1;
    EXPECT_TRUE(waitFor([&] { return b.lastCommandAtA == 1 && b.lastAnswer == 1; }, 20.0))
        << "command at A " << b.lastCommandAtA << ", answer at B " << b.lastAnswer;

    // The cut: everything of B's dropped, frames going on, until the bridge has lost
    // B's readers (B's lease of 1 s ran out).
    b.sendUpTo = kMaxFrames;
    const uint32_t lostBefore = b.bridgeLostReaders, foundBefore = b.bridgeFoundReaders;
    ASSERT_TRUE(links.cut(1, "ddscut", false));
    EXPECT_TRUE(waitFor([&] { return b.bridgeLostReaders > lostBefore; }, 20.0))
        << "the bridge kept B's readers";
    const uint32_t framesInCut = b.frames, sentInCut = b.sent;
    ASSERT_TRUE(links.restore(1, "ddscut"));

    // Restored: the bridge finds B's readers again and every topic flows again.
    EXPECT_TRUE(waitFor([&] { return b.bridgeFoundReaders > foundBefore; }, 30.0))
        << "B's readers not found again";
    EXPECT_TRUE(waitFor([&] { return b.frames >= framesInCut + 100 && b.lastFrame > sentInCut; }, 30.0))
        << "frames at B " << b.frames << " (" << framesInCut << " at the cut)";
    const uint32_t objectsAfter = b.objects;
    EXPECT_TRUE(waitFor([&] { return b.objects >= objectsAfter + 100 * kObjects; }, 30.0));
    b.commandToSend = 2;
    EXPECT_TRUE(waitFor([&] { return b.lastCommandAtA == 2 && b.lastAnswer == 2; }, 20.0))
        << "command at A " << b.lastCommandAtA << ", answer at B " << b.lastAnswer;

    b.phase = 1;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(links.host(i).wait(30000), 0) << "host " << i;
    EXPECT_EQ(b.bridgeExit.load(), 0) << "the bridge ran through the cut and stopped normally";
    EXPECT_EQ(b.outOfOrder.load(), 0u);
    EXPECT_EQ(b.frameMismatch.load(), 0u);
    EXPECT_EQ(b.objectMismatch.load(), 0u);
    EXPECT_EQ(b.commandsAtA.load(), 2u);
    EXPECT_EQ(b.badAtA.load(), 0u);
    EXPECT_EQ(b.answers.load(), 2u);
    std::printf("dds bridge hosts: %u frames sent, %u at B (%u gaps), %u object states at B\n", b.sent.load(),
                b.frames.load(), b.gaps.load(), b.objects.load());
}
