// The monitor's parts on their own: what the reading side keeps of frames, gaps and
// SCP messages, and the SCP console's queue.

#include "FrameCollector.hh"
#include "ScpConsole.hh"

#include "../ToolTestSupport.hh"

#include <atomic>

using namespace SorvekMonitor;

namespace {

// Exercises FrameCollector and ScpConsole inside the test process, with hand-built messages and
// made-up receive times instead of a running monitor. The helper here wraps a byte vector in a
// Received without copying: the result points into that vector, so the vector must outlive the
// call it is passed to. The tests hand it temporaries inside the c.add(...) expression, which live
// until that statement ends. Totals and kept records are checked apart, because the collector
// drops old records but goes on counting.
SorvekTools::Received received(const std::vector<uint8_t>& bytes, SorvekTools::Protocol p, double t)
{
    SorvekTools::Received r;
    r.msg.protocol = p;
    r.msg.data = bytes.data();
    r.msg.size = bytes.size();
    r.recvTime = t;
    return r;
}

} // namespace

TEST(FrameCollectorTest, KeepsTheLastHistoryGapsAndScpMessagesWithinItsLimits)
{
    FrameCollector c("test", 5000, /*historySize*/ 4, /*scpKept*/ 3, /*gapsKept*/ 2);
    double t = 1000.0;
    // Frames 1, 3, 5, 7, 9, 11: five gaps of one frame each.
    for (unsigned int f = 1; f <= 11; f += 2)
        c.add(received(ToolTest::rdbFrame(f, 2), SorvekTools::Protocol::rdb, t += 0.02));
    // Five messages with room for three: 1 and 2 drop out, so the kept sequence numbers run from 3
    // to 5 while the total stays 5.
    for (int i = 1; i <= 5; ++i)
        c.add(received(ToolTest::scpMessage("m", "any", "<N i=\"" + std::to_string(i) + "\"/>"),
                       SorvekTools::Protocol::scp, t += 0.01));
    const Statistics s = c.statistics();
    EXPECT_EQ(s.frames, 6u);
    EXPECT_EQ(s.gapsTotal, 5u);
    EXPECT_EQ(s.missingTotal, 5u);
    // Of the frames 1, 3, 5, 7, 9, 11 the last four stay, so the front is 5.
    ASSERT_EQ(s.history.size(), 4u);
    EXPECT_EQ(s.history.front().frameNo, 5u);
    EXPECT_EQ(s.history.back().frameNo, 11u);
    EXPECT_NEAR(s.history.back().interval, 0.02, 1e-9);
    // The gaps follow frames 1, 3, 5, 7 and 9; with two kept, those after 7 and 9 remain.
    ASSERT_EQ(s.gaps.size(), 2u);
    EXPECT_EQ(s.gaps.front().after, 7u);
    EXPECT_EQ(s.gaps.back().after, 9u);
    const std::vector<ScpRecord> scp = c.scpMessages();
    ASSERT_EQ(scp.size(), 3u);
    EXPECT_EQ(scp.front().seq, 3u);
    EXPECT_EQ(scp.back().text, "<N i=\"5\"/>");
    EXPECT_EQ(s.scpMessages, 5u);
}

TEST(FrameCollectorTest, AFrameSplitOverMessagesEndsAtItsEndOfFrame)
{
    FrameCollector c("test");
    RDB_MSG_t* first = nullptr;
    Framework::RDBHandler::addPackage(first, 0.5, 42, RDB_PKG_ID_START_OF_FRAME);
    Framework::RDBHandler::addPackage(first, 0.5, 42, RDB_PKG_ID_OBJECT_STATE, 2);
    RDB_MSG_t* second = nullptr;
    Framework::RDBHandler::addPackage(second, 0.5, 42, RDB_PKG_ID_OBJECT_STATE, 3, true);
    Framework::RDBHandler::addPackage(second, 0.5, 42, RDB_PKG_ID_END_OF_FRAME);
    // Copies the message out and frees it, so each message pointer may be passed here only once.
    auto bytes = [](RDB_MSG_t* m) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(m);
        std::vector<uint8_t> b(p, p + m->hdr.headerSize + m->hdr.dataSize);
        std::free(m);
        return b;
    };
    c.add(received(bytes(first), SorvekTools::Protocol::rdb, 1.0));
    // The first message has no end of frame, so the frame is still open and not counted.
    EXPECT_EQ(c.framesRead(), 0u);
    c.add(received(bytes(second), SorvekTools::Protocol::rdb, 1.01));
    ASSERT_EQ(c.framesRead(), 1u);
    const std::shared_ptr<const Frame> f = c.frame();
    EXPECT_EQ(f->frameNo, 42u);
    // Two base states from the first message and three extended ones from the second make five.
    EXPECT_EQ(f->objects.size(), 5u);
    EXPECT_EQ(std::count(f->extended.begin(), f->extended.end(), true), 3);
    // Both object state entries are summed under one package; the start and end of frame are not
    // listed.
    ASSERT_EQ(f->packages.size(), 1u);
    EXPECT_EQ(f->packages[0].entries, 2u);
    EXPECT_EQ(f->packages[0].elements, 5u);
}

TEST(ScpConsoleTest, RefusesRequestsBeyondItsQueueWhileAModuleDoesNotAnswer)
{
    ToolTest::PeerServer module; // takes the text and never answers
    ASSERT_TRUE(module.open());
    // Declared outside the block so that it outlives the console, whose callbacks count it up.
    std::atomic<int> done{0};
    {
        ScpConsole console("127.0.0.1", module.port(), /*maxPending*/ 2);
        auto request = [&] {
            ScpConsole::Request r;
            r.text = "<Query/>";
            r.wait = 5.0;
            r.done = [&](const ScpResult&) { ++done; };
            return r;
        };
        ASSERT_TRUE(console.submit(request())); // taken into the console's thread
        // Once the connection is there, the first request has left the queue, and the next two
        // fill both places.
        ASSERT_TRUE(module.accept());
        ASSERT_TRUE(console.submit(request()));
        ASSERT_TRUE(console.submit(request()));
        EXPECT_FALSE(console.submit(request())) << "a third queued request was taken";
    } // the console stops without waiting out the answers
    EXPECT_LE(done.load(), 1);
}
