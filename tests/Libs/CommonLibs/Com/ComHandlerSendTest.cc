/*
 * Exercises the way from send(), sendRaw() and the broadcast forms down to the frames written to a
 * port. The far end is a raw socket whose bytes are decoded, a recording port that collects writes
 * in memory and can be made to fail, or a process of its own. Message numbers count up within a
 * handler, so the expected results depend on the order of the sends before them. The later tests
 * turn on coalescing, where small sends to a stream wait and go out together in one write once
 * something triggers it.
 */
#include "ComHandler.hh"
#include "NetPackage.hh"
#include "PortMultiCastReceive.hh"
#include "PortTCPServer.hh"

#include "HandlerTestSupport.hh"
#include "MsgTestSupport.hh"
#include "TcpTestSupport.hh"
#include "UdpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using HandlerTest::ProbeHandler;
using HandlerTest::RecordingPort;
using namespace TcpTest;

namespace {

/// A handler with a TCP client port "Peer" to a raw loopback socket that the
/// test reads and decodes.
struct RawPeer
{
    explicit RawPeer(ProbeHandler& h, const std::string& partner = "Peer")
    {
        int port = 0;
        listener = listenLoopback(port);
        connected = h.createClientPort(partner, 0x7F000001UL, port, false, false);
        // The connection above completes against the listening socket without an accept, so one
        // thread can play both ends. Either step may fail, and ok() has to be checked before the
        // peer is used.
        peer = acceptWithin(listener.get());
    }
    bool ok() const { return connected && peer.valid(); }

    /// Frames that arrive within the time bound; waits until `count` came.
    std::vector<MsgTest::Fields> frames(size_t count, int timeoutMs = 2000)
    {
        // The bytes gather in a member over all calls and are decoded from the start each time, so
        // a frame that arrives in pieces is completed by a later read. Frames from earlier calls
        // are therefore returned again unless the caller clears `bytes`. When the time runs out,
        // the result holds what has come so far, so callers have to check its size.
        std::vector<MsgTest::Fields> out;
        waitUntil(
            [&] {
                bytes += drainNow(peer.get());
                out = MsgTest::decodeStream(bytes);
                return out.size() >= count;
            },
            timeoutMs);
        return out;
    }

    Fd listener;
    bool connected = false;
    Fd peer;
    std::string bytes;
};

std::string joined(const std::vector<MsgTest::Fields>& frames)
{
    std::string text;
    for (const MsgTest::Fields& f : frames)
        text += f.text;
    return text;
}

} // namespace

TEST(ComHandlerSendTest, TextsAreCutIntoFramesOfAtMost800CharactersWithOneNumber)
{
    ProbeHandler h("Sender");
    RawPeer peer(h);
    ASSERT_TRUE(peer.ok());
    // A text of exactly 800 characters makes one frame without an empty one after it, while 801
    // makes 800 + 1 and 2000 makes 800 + 800 + 400.
    struct Case
    {
        size_t length;
        std::vector<size_t> parts;
    } cases[] = {{2, {2}}, {800, {800}}, {801, {800, 1}}, {2000, {800, 800, 400}}};
    int expectedNo = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The letters change along the text, so that lost or swapped parts show when it is joined
        // again. 800 is no multiple of 26: the second part starts with 'u', not with 'a'.
        std::string text;
        for (size_t i = 0; i < c.length; ++i)
            text.push_back(static_cast<char>('a' + i % 26));
        Com::NetMessage msg("Peer", text);
        EXPECT_EQ(h.send(msg, false), expectedNo);
        std::vector<MsgTest::Fields> frames = peer.frames(c.parts.size());
        // Without this, frames() would hand out the frames of this case again in the next one.
        peer.bytes.clear();
        ASSERT_EQ(frames.size(), c.parts.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].text.size(), c.parts[i]);
            EXPECT_EQ(frames[i].no, expectedNo);
            EXPECT_EQ(frames[i].sender, "Sender");
            EXPECT_EQ(frames[i].receiver, "Peer");
            // Only the last part carries the flag; it is how a receiver can tell that the text has
            // ended.
            EXPECT_EQ(frames[i].flags & Com::NetMessage::FLAG_COMPLETE,
                      i + 1 == frames.size() ? Com::NetMessage::FLAG_COMPLETE : 0);
            // The header length counts 27 fixed bytes and the three names, but not the text.
            // "Sender" and "Peer" give 27 + 6 + 4 = 37, plus the length of the orig receiver.
            EXPECT_EQ(frames[i].hdrLength,
                      static_cast<int32_t>(27 + frames[i].sender.size() + frames[i].receiver.size() +
                                           frames[i].orig.size()));
        }
        EXPECT_EQ(joined(frames), text);
        // The caller's message holds the last part, the number and the flag.
        EXPECT_EQ(msg.getText().size(), c.parts.back());
        EXPECT_EQ(msg.getNo(), expectedNo);
        EXPECT_TRUE(msg.hasFlag(Com::NetMessage::FLAG_COMPLETE));
        ++expectedNo;
    }
}

TEST(ComHandlerSendTest, TheDebugReportsCountTheRemainingCharacters)
{
    ProbeHandler h("Sender");
    // The second argument is the id of the port, which the reports print as portNo.
    RecordingPort* port = new RecordingPort(0, 9);
    ASSERT_TRUE(h.addPort("Peer", port));
    h.setNotifyLevel(Util::ErrorBase::DBG);
    Com::NetMessage msg("Peer", std::string(801, 'x'));
    SorvekTest::StderrCapture cap;
    EXPECT_EQ(h.send(msg, false), 1);
    const std::string out = cap.stop();
    // Of 801 characters one remains after the first frame and none after the second; both reports
    // carry the same message number.
    const size_t first = out.find("ComHandler::send: sent msg no. 1, <" + std::string(800, 'x') +
                                  "> to <Peer>, portNo = 9, remaining chars = 1");
    const size_t second =
        out.find("ComHandler::send: sent msg no. 1, <x> to <Peer>, portNo = 9, remaining chars = 0");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST(ComHandlerSendTest, NumbersGrowPerMessageAndAnEmptyTextUsesNone)
{
    ProbeHandler h("Sender");
    RecordingPort* port = new RecordingPort;
    ASSERT_TRUE(h.addPort("Peer", port));
    EXPECT_EQ(h.send("Peer", "a()", false), 1);
    // 1600 characters take two frames but one number.
    EXPECT_EQ(h.send("Peer", std::string(1600, 'b'), false), 2);
    // An empty text writes no frame and gives 0, the same result as a failed send, so a caller
    // cannot tell the two apart by it.
    EXPECT_EQ(h.send("Peer", "", false), 0);
    EXPECT_EQ(h.send("Peer", "c()", false), 3);
    EXPECT_EQ(h.send("Nobody", "d()", false), 0); // no port: nothing sent, no number used
    EXPECT_EQ(h.send("Peer", "e()", false), 4);
    // One frame each for a(), c() and e() and two for the 1600 characters; the empty text and the
    // unknown receiver add none.
    EXPECT_EQ(port->frames.size(), 5u);
}

TEST(ComHandlerSendTest, AFailedFrameStopsTheMessageAndReturnsZeroButUsesTheNumber)
{
    ProbeHandler h("Sender");
    RecordingPort* port = new RecordingPort(2); // the second write fails
    ASSERT_TRUE(h.addPort("Peer", port));
    Com::NetMessage msg("Peer", std::string(2000, 'x'));
    SorvekTest::StderrCapture cap;
    EXPECT_EQ(h.send(msg, false), 0);
    EXPECT_NE(cap.stop().find("ComHandler::send: error when sending msg no. 1, <"), std::string::npos);
    EXPECT_EQ(port->writes, 2); // the third frame is never tried
    // Number 1 already went out with the first frame, so it counts as used although the message
    // was not completed.
    EXPECT_EQ(h.nextNo(), 2u);

    RecordingPort* last = new RecordingPort(1);
    ASSERT_TRUE(h.addPort("Last", last));
    EXPECT_EQ(h.send("Last", "x()", false), 0);
    // The number is used up even when the very first write fails.
    EXPECT_EQ(h.nextNo(), 3u);
}

TEST(ComHandlerSendTest, RedirectionChangesTheReceiverOfMessagesButNotOfTheTextForm)
{
    ProbeHandler h("Sender");
    RawPeer a(h, "A"), b(h, "B");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    SorvekTest::StderrCapture cap;
    EXPECT_TRUE(h.enableRedirection("A", "C"));
    EXPECT_TRUE(h.enableRedirection("A", "B")); // one target per partner
    // In the message form the receiver becomes "B", while "A" stays in the frame as the orig
    // receiver, so "B" can see whom it was meant for.
    Com::NetMessage msg;
    msg.setReceiver("A");
    msg.setText("go()");
    EXPECT_EQ(h.send(msg, false), 1);
    const std::string out = cap.stop();
    EXPECT_NE(out.find("ComHandler::enableRedirection: enabling redirection for <A> to <B>"),
              std::string::npos);
    EXPECT_NE(out.find("ComHandler::send: re-directing from <A> to <B>"), std::string::npos);
    std::vector<MsgTest::Fields> atB = b.frames(1);
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0].receiver, "B");
    EXPECT_EQ(atB[0].orig, "A");
    EXPECT_EQ(atB[0].text, "go()");

    // The form that takes a name and a text does not look at the redirection, so this reaches "A"
    // while it is still enabled.
    EXPECT_EQ(h.send("A", "plain()", false), 2);
    std::vector<MsgTest::Fields> atA = a.frames(1);
    ASSERT_EQ(atA.size(), 1u); // nothing of the redirected message came here
    EXPECT_EQ(atA[0].receiver, "A");
    EXPECT_EQ(atA[0].text, "plain()");

    EXPECT_TRUE(h.disableRedirection("A"));
    EXPECT_FALSE(h.disableRedirection("A"));
    Com::NetMessage again("A", "back()");
    EXPECT_EQ(h.send(again, false), 3);
    // The count includes plain(), which is still held from the earlier call; back() is the second
    // frame.
    EXPECT_EQ(a.frames(2).size(), 2u);
    EXPECT_EQ(b.frames(1).size(), 1u);
}

TEST(ComHandlerSendTest, AFakeSenderIsKeptOnTheWire)
{
    ProbeHandler h("Sender");
    RawPeer peer(h);
    ASSERT_TRUE(peer.ok());
    Com::NetMessage msg("Peer", "x()");
    msg.fakeSender("Impostor");
    ASSERT_EQ(h.send(msg, false), 1);
    Com::NetMessage plain("Peer", "y()");
    // A sender set this way is replaced by the handler's own name when the message is sent; only
    // fakeSender gets past that.
    plain.setSender("Ignored");
    ASSERT_EQ(h.send(plain, false), 2);
    std::vector<MsgTest::Fields> frames = peer.frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sender, "Impostor");
    EXPECT_EQ(frames[1].sender, "Sender");
}

TEST(ComHandlerSendTest, PublicAndMasterSendsUseTheBroadcastPortsWithTheirFallbacks)
{
    ProbeHandler h("Sender");
    Com::NetMessage msg("Anyone", "hello()");
    // With neither broadcast port there is nowhere to send. The result is 0 and no number is used,
    // so the next send gets 1.
    EXPECT_EQ(h.sendPublic(msg, false), 0);
    RecordingPort* master = new RecordingPort;
    ASSERT_TRUE(h.addPort(Com::ComHandler::MASTER_PORT, master));
    EXPECT_EQ(h.sendPublic(msg, false), 1); // falls back to the master port
    RecordingPort* pub = new RecordingPort;
    ASSERT_TRUE(h.addPort(Com::ComHandler::PUBLIC_PORT, pub));
    EXPECT_EQ(h.sendPublic(msg, false), 2);
    EXPECT_EQ(h.sendMaster(msg, false), 3);
    EXPECT_EQ(h.send("Unknown", "x()", false), 4); // the public port before the master port
    // Master has messages 1 (the fallback) and 3, public has 2 and 4.
    EXPECT_EQ(master->frames.size(), 2u);
    EXPECT_EQ(pub->frames.size(), 2u);
}

TEST(ComHandlerSendTest, RawSendsGoOutAsTheyAreAndCountTheSendFactor)
{
    ProbeHandler h("Sender");
    RawPeer peer(h);
    ASSERT_TRUE(peer.ok());
    char data[] = "raw-block";
    // A raw send reports plain success as 1, not a message number, and adds no header to the nine
    // bytes.
    EXPECT_EQ(h.sendRaw("Peer", data, 9), 1);
    EXPECT_EQ(readBytes(peer.peer.get(), 9), "raw-block");
    EXPECT_EQ(h.sendViaPortRaw(nullptr, data, 9, -1), 0);

    RecordingPort* fanOut = new RecordingPort;
    // Makes the port report that each write goes out three times, as for a port with several
    // receivers.
    fanOut->factor = 3;
    ASSERT_TRUE(h.addPort("Fan", fanOut));
    h.configTransferStats(true, 0.0);
    EXPECT_EQ(h.sendRaw("Fan", data, 9, 5), 1);
    // Set to values that do not occur as results, so that the zero for rx must have been written
    // by the call.
    unsigned int rx = 7, tx = 7;
    ASSERT_TRUE(h.getStatistics(rx, tx));
    // 9 bytes times a send factor of 3.
    EXPECT_EQ(tx, 27u);
    EXPECT_EQ(rx, 0u);
    RecordingPort* failing = new RecordingPort(1);
    ASSERT_TRUE(h.addPort("Failing", failing));
    EXPECT_EQ(h.sendRaw("Failing", data, 9), 0);
}

TEST(ComHandlerSendTest, StatisticsCountFramePayloadsAndReportThreeLines)
{
    ProbeHandler h("Sender");
    RecordingPort* port = new RecordingPort;
    ASSERT_TRUE(h.addPort("Peer", port));
    unsigned int rx = 11, tx = 12;
    // While statistics are off the call returns false and leaves both arguments as they were.
    EXPECT_FALSE(h.getStatistics(rx, tx));
    EXPECT_EQ(rx, 11u);
    EXPECT_EQ(tx, 12u);

    h.configTransferStats(true, 0.01);
    Com::NetMessage msg("Peer", std::string(900, 'p'));
    ASSERT_EQ(h.send(msg, false), 1);
    ASSERT_TRUE(h.getStatistics(rx, tx));
    // 900 characters make two frames, with 800 and 100 characters. The statistics leave out the
    // first 4 bytes of each frame but count the rest of its header.
    const unsigned int expected =
        static_cast<unsigned int>(port->frames[0].size() - 4 + port->frames[1].size() - 4);
    EXPECT_EQ(tx, expected);

    // 20 ms, longer than the interval of 0.01 s, so the next call is due to report.
    usleep(20000);
    SorvekTest::StderrCapture cap;
    h.updateStatistics();
    const std::string out = cap.stop();
    long txCount = -1, rxCount = -1;
    double dt = 0, txRate = -1, rxRate = -1, txShare = -1, rxShare = -1;
    // All seven numbers must be converted, which also fixes the words and their order. A blank in
    // the format matches any run of white space, so the exact indentation is not checked.
    ASSERT_EQ(sscanf(out.c_str(),
                     "ComHandler::updateStatistics: tx = %ld Bytes, rx = %ld Bytes in %lfs\n"
                     "                              tx = %lf MBytes/s, rx = %lf MBytes/s\n"
                     "                              tx = %lf %% of 1Gbit/s, rx = %lf %% of 1Gbit/s\n",
                     &txCount, &rxCount, &dt, &txRate, &rxRate, &txShare, &rxShare),
              7)
        << out;
    EXPECT_EQ(txCount, static_cast<long>(expected));
    EXPECT_EQ(rxCount, 0);
    EXPECT_GE(dt, 0.01);
    // The rates are worked out again from the printed time; the tolerance leaves room for the
    // rounding of the printed figures.
    EXPECT_NEAR(txRate, expected * 1e-6 / dt, 0.0015);
    // Bytes per second times 8 gives bits, taken as a percentage of 1e9. For example, 1000 bytes
    // in 0.02 s are 400000 bit/s, or 0.04 %.
    EXPECT_NEAR(txShare, expected / dt * 100 * 1e-9 * 8, 0.0015);
    ASSERT_TRUE(h.getStatistics(rx, tx));
    EXPECT_EQ(tx, 0u); // reset after the report

    // Before the interval has passed nothing is reported.
    h.configTransferStats(true, 1000.0);
    SorvekTest::StderrCapture quiet;
    h.updateStatistics();
    EXPECT_EQ(quiet.stop(), "");
    h.resetStatistics();
}

// ---- to peers in other processes ----

TEST(ComHandlerSendTest, APeerHandlerInAnotherProcessReadsTheFramesOverTcp)
{
    // A child process with its own handler listens and reads frame by frame;
    // this process's handler (made after the fork) connects and sends a text of
    // 2000 characters and a short one. The child's exit code tells what it found.
    int ports[2];
    // The child picks its port only after the fork, so the number has to come back through a pipe.
    ASSERT_EQ(pipe(ports), 0);
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text.push_back(static_cast<char>('A' + i % 26));
    SorvekTest::BackgroundChild child([&] {
        close(ports[0]);
        Com::ComHandler receiver("Receiver", nullptr, false, false, "lo");
        if (!receiver.createServerPortImmediate("Sender", 0, false, false))
            return 2;
        Com::PortBase* srv = receiver.getReceivePort("Sender", false, false);
        const int port = srv->getId();
        if (write(ports[1], &port, sizeof(port)) != sizeof(port))
            return 3;
        std::vector<Com::NetMessage> got;
        waitUntil(
            [&] {
                // This handler gets no update() calls; the child accepts the client and reads the
                // frames itself.
                srv->checkForClient();
                Com::NetPackage pkg(nullptr, 0);
                while (pkg.receive(srv)) {
                    Com::NetMessage m;
                    // Ends the wait early on a frame that cannot be read; the count is then short,
                    // and the check below turns it into an exit code.
                    if (!pkg.unwrapMessage(m))
                        return true;
                    got.push_back(m);
                }
                return got.size() >= 4;
            },
            5000);
        // The exit code carries the finding: 10 plus the number of frames if it is not four, 20
        // plus the index for a wrong size or name, 30 plus the index for a wrong number or flag.
        // So 31 means the second frame had a wrong number or flag.
        if (got.size() != 4)
            return 10 + static_cast<int>(got.size());
        const size_t sizes[4] = {800, 800, 400, 7};
        std::string whole;
        for (int i = 0; i < 4; ++i) {
            if (got[i].getText().size() != sizes[i] || got[i].getSender() != "Sender" ||
                got[i].getReceiver() != "Receiver")
                return 20 + i;
            // Frames 0 to 2 are the parts of message 1, and frame 3 is message 2. The flag belongs
            // on frame 2, the last part, and on frame 3, which is complete by itself.
            if (got[i].getNo() != (i < 3 ? 1 : 2) ||
                got[i].hasFlag(Com::NetMessage::FLAG_COMPLETE) != (i >= 2))
                return 30 + i;
            if (i < 3)
                whole += got[i].getText();
        }
        if (whole != text || got[3].getText() != "after()")
            return 40;
        return 0;
    });
    // With the parent's write end closed, the read below gets an end of file if the child exits
    // without writing; otherwise it would wait for ever.
    close(ports[1]);
    int port = 0;
    ASSERT_EQ(read(ports[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
    close(ports[0]);
    ProbeHandler sender("Sender");
    ASSERT_TRUE(sender.createClientPort("Receiver", std::string("127.0.0.1"), port, false, false));
    Com::NetMessage msg("Receiver", text);
    EXPECT_EQ(sender.send(msg, false), 1);
    EXPECT_EQ(sender.send("Receiver", "after()", false), 2);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ComHandlerSendTest, APeerInAnotherProcessReadsTheFramesOverUdp)
{
    TcpTest::Fd sock(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = TcpTest::loopback(0);
    ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const int port = UdpTest::boundPort(sock.get());
    // The socket is bound before the child runs, so the datagrams queue in the kernel and can be
    // read after the child has ended.
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        Com::ComHandler sender("Sender", nullptr, false, false, "lo");
        if (!sender.initUDPSendPort("Peer", std::string("127.0.0.1"), port))
            return 2;
        return sender.send("Peer", std::string(1000, 'u'), false) == 1 ? 0 : 3;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<MsgTest::Fields> frames;
    for (int i = 0; i < 2; ++i) {
        // Room for more than the longest frame here, 800 characters and its header; recv would cut
        // off the rest of a longer datagram without an error.
        char buf[2048];
        ASSERT_TRUE(waitUntil([&] {
            pollfd p{sock.get(), POLLIN, 0};
            return poll(&p, 1, 10) == 1;
        }));
        const ssize_t n = recv(sock.get(), buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        std::vector<MsgTest::Fields> one = MsgTest::decodeStream(std::string(buf, static_cast<size_t>(n)));
        ASSERT_EQ(one.size(), 1u); // one frame per datagram
        frames.push_back(one[0]);
    }
    EXPECT_EQ(frames[0].text.size(), 800u);
    EXPECT_EQ(frames[1].text.size(), 200u);
    EXPECT_EQ(frames[1].flags, Com::NetMessage::FLAG_COMPLETE);
}

TEST(ComHandlerSendTest, APeerInAnotherProcessReadsTheFramesOverMulticast)
{
    const std::string iface = SorvekTest::testIface();
    const std::string group = SorvekTest::testMcastGroup();
    if (iface.empty() || group.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE, SORVEK_TEST_MCAST_GROUP)";
    Com::PortMultiCastReceive rcv(iface, group, 0, false);
    // The group has to be joined before the child sends, since a datagram sent to a group without
    // members is not kept for later ones.
    ASSERT_TRUE(rcv.open());
    const int port = UdpTest::boundPort(rcv.getDescriptor());
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        Com::ComHandler sender("Sender", nullptr, false, false, iface);
        if (!sender.createMcastSender("Group", iface, group, port, true, 1))
            return 2;
        return sender.send("Group", "mc(x=1)", false) == 1 ? 0 : 3;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    Com::NetPackage pkg(nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return pkg.receive(&rcv); }));
    Com::NetMessage m;
    ASSERT_TRUE(pkg.unwrapMessage(m));
    EXPECT_EQ(m.getText(), "mc(x=1)");
    EXPECT_EQ(m.getReceiver(), "Group");
    EXPECT_EQ(m.getSender(), "Sender");
}

namespace {

/// The frames a handler named "Me" writes for `text` to `receiver` as message `no`.
std::string framesFor(const std::string& receiver, const std::string& text, int no)
{
    std::string out;
    // Cuts the text in the same steps of 800 as send(). For 2000 characters the parts start at 0,
    // 800 and 1600, and only the last has flags 2, since 1600 + 800 reaches the end. An empty text
    // gives no frame.
    for (size_t at = 0; at < text.size(); at += 800) {
        MsgTest::Fields f;
        f.sender = "Me";
        f.receiver = receiver;
        f.orig = receiver;
        f.text = text.substr(at, 800);
        f.no = no;
        f.flags = at + 800 >= text.size() ? 2 : 0;
        out += MsgTest::frame(f);
    }
    return out;
}

std::string joined(const std::vector<std::string>& writes)
{
    // Joins the writes in their order, so that a comparison sees the byte stream and not how it
    // was divided into writes.
    std::string out;
    for (const std::string& w : writes)
        out += w;
    return out;
}

} // namespace

TEST(ComHandlerSendTest, CoalescedSendsToAStreamGoOutInOneWriteWithTheSameBytes)
{
    // 8 characters before the filler and 2 after it make 2000 in all, hence three frames.
    const std::string longText = "data(v=\"" + std::string(1990, 'x') + "\")";
    // Each row names one event that has to bring out the waiting bytes, and how many writes the
    // port has seen before and after it.
    struct Case
    {
        const char* name;
        size_t bound;
        std::function<void(ProbeHandler&, const std::string&)> trigger;
        int writesBefore; ///< writes made by the sends themselves
        int writesAfter;  ///< all writes once the trigger ran
    } cases[] = {
        {"explicit flush", 65536, [](ProbeHandler& h, const std::string&) { EXPECT_TRUE(h.flushSends()); }, 0,
         1},
        {"end of update", 65536, [](ProbeHandler& h, const std::string&) { h.update(); }, 0, 1},
        {"switched off", 65536, [](ProbeHandler& h, const std::string&) { h.setSendCoalescing(false); }, 0,
         1},
        {"port removed", 65536, [](ProbeHandler& h, const std::string& name) { h.deletePorts(name); }, 0, 1},
        // A send that would take the waiting bytes beyond the bound writes them first; the long
        // text, beyond the bound itself, goes at once.
        {"byte bound", 100, [](ProbeHandler& h, const std::string&) { EXPECT_TRUE(h.flushSends()); }, 3, 3},
    };
    ProbeHandler h("Me");
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("Peer ") + c.name;
        RecordingPort* port = new RecordingPort(0, id++, Com::PortBase::tcp);
        ASSERT_TRUE(h.addPort(name, port));
        // Set anew for each row, because one row switches coalescing off and the last one needs a
        // smaller bound.
        h.setSendCoalescing(true, c.bound);
        ASSERT_TRUE(h.getSendCoalescing());
        // One handler serves all rows, so the numbers run on, and each row has to start from the
        // next free one.
        const int first = static_cast<int>(h.nextNo());
        const std::string raw = "RAW!";
        EXPECT_EQ(h.send(name, "a()", false), first);
        EXPECT_EQ(h.send(name, "b(x=1)", false), first + 1);
        // Raw bytes wait in the same queue as the messages and must keep their place between them.
        EXPECT_EQ(h.sendRaw(name, const_cast<char*>(raw.data()), raw.size()), 1);
        EXPECT_EQ(h.send(name, longText, false), first + 2);
        // With the bound of 100, the header of a message to "Peer byte bound" takes 27 + 2 + 15 +
        // 15 = 59 bytes, so a() and b(x=1) need at least 62 and 65 and do not fit together. The
        // first is written when the second comes; the second waits with RAW!, both go out ahead of
        // the long text, and that makes the third write.
        EXPECT_EQ(port->writes, c.writesBefore);
        const std::string expected = framesFor(name, "a()", first) + framesFor(name, "b(x=1)", first + 1) +
                                     raw + framesFor(name, longText, first + 2);
        c.trigger(h, name);
        EXPECT_EQ(port->writes, c.writesAfter);
        EXPECT_EQ(joined(port->frames), expected);
        h.update(); // the removed port goes
    }
}

TEST(ComHandlerSendTest, OneFrameMessagesToAStreamCarryTheirOwnFieldsInBothFormsWithAndWithoutCoalescing)
{
    // Both modes must give the same bytes; only the number of writes may differ.
    for (const bool coalesce : {false, true}) {
        SCOPED_TRACE(coalesce ? "coalesced" : "each written at once");
        ProbeHandler h("Me");
        RecordingPort* port = new RecordingPort(0, 1, Com::PortBase::tcp);
        ASSERT_TRUE(h.addPort("Peer", port));
        h.setSendCoalescing(coalesce);
        const int first = static_cast<int>(h.nextNo());
        EXPECT_EQ(h.send("Peer", "a()", false), first);
        std::string expected = framesFor("Peer", "a()", first);

        // A message keeps its orig receiver and the flags its caller set; it learns its number.
        Com::NetMessage msg("Peer", "b(x=1)");
        msg.setOrigReceiver("Before");
        msg.setFlag(Com::NetMessage::FLAG_TIMED_OUT);
        EXPECT_EQ(h.send(msg, false), first + 1);
        EXPECT_EQ(msg.getNo(), first + 1);
        EXPECT_TRUE(msg.hasFlag(Com::NetMessage::FLAG_COMPLETE));
        MsgTest::Fields f;
        f.sender = "Me";
        f.receiver = "Peer";
        f.orig = "Before";
        f.text = "b(x=1)";
        f.no = first + 1;
        // The caller's flag is kept and the complete flag added to it.
        f.flags = Com::NetMessage::FLAG_TIMED_OUT | Com::NetMessage::FLAG_COMPLETE;
        expected += MsgTest::frame(f);

        // No orig receiver and a sender of the caller's choosing.
        Com::NetMessage bare;
        bare.setReceiver("Peer");
        // 800 characters, the longest text that still fits in one frame.
        bare.setText(std::string(800, 'c'));
        bare.fakeSender("Other");
        EXPECT_EQ(h.send(bare, false), first + 2);
        // The fields are reused from the message before, so only those that differ are set; the
        // receiver stays "Peer".
        f.sender = "Other";
        f.orig.clear();
        f.text = std::string(800, 'c');
        f.no = first + 2;
        f.flags = Com::NetMessage::FLAG_COMPLETE;
        expected += MsgTest::frame(f);

        // Succeeds without coalescing too, when there is nothing waiting to be written.
        EXPECT_TRUE(h.flushSends());
        EXPECT_EQ(joined(port->frames), expected);
        EXPECT_EQ(port->writes, coalesce ? 1 : 3);
    }
    // A write that fails is reported and the number stays used.
    ProbeHandler h("Me");
    // The first write of this port fails. Coalescing is off in a new handler, so the write happens
    // within send() and its failure shows in the result.
    ASSERT_TRUE(h.addPort("Peer", new RecordingPort(1, 1, Com::PortBase::tcp)));
    SorvekTest::StderrCapture cap;
    EXPECT_EQ(h.send("Peer", "lost()", false), 0);
    EXPECT_NE(cap.stop().find("ComHandler::send: error when sending msg no. 1, <lost()>"), std::string::npos);
    EXPECT_EQ(h.nextNo(), 2u);
}

TEST(ComHandlerSendTest, WithoutCoalescingEverySendToAStreamIsWrittenAtOnce)
{
    ProbeHandler h("Me");
    EXPECT_FALSE(h.getSendCoalescing());
    RecordingPort* port = new RecordingPort(0, 1, Com::PortBase::tcp);
    ASSERT_TRUE(h.addPort("Peer", port));
    h.send("Peer", "a()", false);
    std::string raw = "RAW!";
    h.sendRaw("Peer", &raw[0], raw.size());
    h.send("Peer", "b()", false);
    // Two messages and one raw block give three writes, none held back for the next.
    EXPECT_EQ(port->writes, 3);
    // A bound of 0 switches coalescing off.
    h.setSendCoalescing(true, 0);
    EXPECT_FALSE(h.getSendCoalescing());
    h.send("Peer", "c()", false);
    EXPECT_EQ(port->writes, 4);
}
