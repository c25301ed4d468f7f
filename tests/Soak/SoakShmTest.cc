// Shared memory for many frames: one writer, two reader processes, every frame
// numbered and checksummed, so that a frame lost, delivered twice, out of order or
// torn (read while the writer filled the buffer) is seen. Then a reader killed in the
// middle of a run: the writer goes on after its time-outs and the other reader misses
// nothing. Counts: 20 000 frames in the suite, 1 000 000 with SORVEK_SOAK=1.

#include "BoundedWait.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "ShmSegmentTest.hh"

#include "SoakSupport.hh"
#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;

namespace {

const uint32_t kStop = 0xFFFFFFFFu;

uint32_t fnv1a(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

/// Frame `frame`: an RDB message whose length and bytes depend on the frame number,
/// its payload's checksum in its last four bytes.
void makeFrame(uint32_t frame, std::vector<uint32_t>& words)
{
    const uint32_t payload = 16 + (frame * 7919u) % 2000u;
    const uint32_t total = sizeof(RDB_MSG_HDR_t) + payload + 4;
    words.assign((total + 3) / 4, 0);
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    RDB_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.version = RDB_VERSION;
    hdr.headerSize = sizeof(hdr);
    hdr.dataSize = payload + 4;
    hdr.frameNo = frame;
    hdr.simTime = frame * 0.01;
    std::memcpy(p, &hdr, sizeof(hdr));
    for (uint32_t i = 0; i < payload; ++i)
        p[sizeof(hdr) + i] = static_cast<unsigned char>((frame * 131u + i * 7u) ^ (frame >> 8));
    const uint32_t sum = fnv1a(p + sizeof(hdr), payload);
    std::memcpy(p + sizeof(hdr) + payload, &sum, 4);
}

/// Whether the message is whole: its checksum matches and its length is the one its
/// frame number gives.
bool whole(const RDB_MSG_t* msg)
{
    const uint32_t frame = msg->hdr.frameNo;
    if (msg->hdr.dataSize != 16 + (frame * 7919u) % 2000u + 4)
        return false;
    const uint32_t payload = msg->hdr.dataSize - 4;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg) + sizeof(RDB_MSG_HDR_t);
    uint32_t sum;
    std::memcpy(&sum, p + payload, 4);
    return sum == fnv1a(p, payload);
}

/// What each reader tells the test.
struct Board
{
    std::atomic<uint32_t> received[2];
    std::atomic<uint32_t> torn[2];
    std::atomic<uint32_t> outOfOrder[2]; ///< a frame that is not the one after the last
    std::atomic<uint32_t> last[2];
};

/// Reads until the stop frame; every frame must be the one after the previous one and
/// whole. Exit code 0, or 2 when a read failed.
int readAll(void* seg, unsigned long size, unsigned mask, Board* board, int slot)
{
    RDBShmReader reader(seg, size, mask);
    bool stop = false;
    while (!stop) {
        const int n = reader.read(
            [&](RDB_MSG_t* msg) {
                const uint32_t frame = msg->hdr.frameNo;
                if (frame == kStop) {
                    stop = true;
                    return;
                }
                if (!whole(msg))
                    ++board->torn[slot];
                if (frame != board->last[slot] + 1)
                    ++board->outOfOrder[slot];
                board->last[slot] = frame;
                ++board->received[slot];
            },
            30.0);
        if (n < 0)
            return 2;
    }
    return 0;
}

struct SoakShmTest : public ShmSegmentTest
{
    SoakShmTest() : ShmSegmentTest(16384) {}
    SoakTest::SharedPage<Board> board;
};

} // namespace

TEST_F(SoakShmTest, TwoReadersReceiveEveryFrameOnceWholeAndInOrder)
{
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_NE(board.get(), nullptr);
    void* seg = mem.getStart();
    const unsigned long size = mem.getSize();
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    writer.shmSetDeadReaderTimeOuts(0); // both readers live: every frame must reach both

    const uint32_t frames = SoakTest::count(20000, 1000000);
    BackgroundChild first([&] { return readAll(seg, size, 0x2, board.get(), 0); });
    BackgroundChild second([&] { return readAll(seg, size, 0x4, board.get(), 1); });
    int last = -1;
    std::vector<uint32_t> msg;
    double longest = 0.0;
    for (uint32_t frame = 1; frame <= frames; ++frame) {
        makeFrame(frame, msg);
        const double before = Util::monotonicTime();
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 30.0))
            << frame << " " << RDBHandler::shmResultName(writer.shmLastResult());
        longest = std::max(longest, Util::monotonicTime() - before);
    }
    makeFrame(kStop, msg);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 30.0));
    EXPECT_EQ(first.wait(60000), 0);
    EXPECT_EQ(second.wait(60000), 0);
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(board->received[slot].load(), frames);
        EXPECT_EQ(board->last[slot].load(), frames);
        EXPECT_EQ(board->torn[slot].load(), 0u);
        EXPECT_EQ(board->outOfOrder[slot].load(), 0u);
    }
    std::printf("soak shm: %u frames to 2 readers, longest write %.6f s\n", frames, longest);
}

TEST_F(SoakShmTest, AReaderKilledMidRunCostsTheWriterItsTimeOutsOnceAndTheOtherMissesNothing)
{
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_NE(board.get(), nullptr);
    void* seg = mem.getStart();
    const unsigned long size = mem.getSize();
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    const unsigned kDeadAfter = 3;
    const double kTimeOut = 0.5; // far beyond a live reader's delay, also under load
    writer.shmSetDeadReaderTimeOuts(kDeadAfter);

    const uint32_t frames = SoakTest::count(10000, 200000);
    BackgroundChild stays([&] { return readAll(seg, size, 0x2, board.get(), 0); });
    auto dies = std::make_unique<BackgroundChild>([&] { return readAll(seg, size, 0x4, board.get(), 1); });
    int last = -1;
    std::vector<uint32_t> msg;
    unsigned timeOuts = 0, otherFailures = 0;
    double longestStall = 0.0;
    StderrCapture err;
    for (uint32_t frame = 1; frame <= frames; ++frame) {
        if (frame == frames / 2) {
            dies->kill();
            dies.reset();
        }
        makeFrame(frame, msg);
        const double before = Util::monotonicTime();
        while (!writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, kTimeOut)) {
            if (writer.shmLastResult() != RDBHandler::shmTimeOut || ++timeOuts > 2 * kDeadAfter) {
                ++otherFailures;
                break;
            }
        }
        if (otherFailures)
            break;
        longestStall = std::max(longestStall, Util::monotonicTime() - before);
    }
    makeFrame(kStop, msg);
    EXPECT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 5.0));
    const std::string out = err.stop();
    EXPECT_EQ(otherFailures, 0u);
    EXPECT_EQ(timeOuts, kDeadAfter - 1) << "one stall of the configured number of time-outs\n" << out;
    EXPECT_EQ(writer.shmDeadReaders(), 0x4u);
    // Generous: the stall is kDeadAfter time-outs; nothing near a hung writer.
    EXPECT_LT(longestStall, kDeadAfter * kTimeOut + 10.0);
    EXPECT_EQ(stays.wait(60000), 0);
    EXPECT_EQ(board->received[0].load(), frames);
    EXPECT_EQ(board->last[0].load(), frames);
    EXPECT_EQ(board->torn[0].load(), 0u);
    EXPECT_EQ(board->outOfOrder[0].load(), 0u);
    EXPECT_GT(board->received[1].load(), 0u);
    EXPECT_EQ(board->torn[1].load(), 0u);
    EXPECT_EQ(board->outOfOrder[1].load(), 0u);
    std::printf("soak shm kill: %u frames, reader killed at %u after %u frames, %u time-outs of %.1f s, "
                "longest stall %.3f s\n",
                frames, frames / 2, board->received[1].load(), timeOuts, kTimeOut, longestStall);
}
