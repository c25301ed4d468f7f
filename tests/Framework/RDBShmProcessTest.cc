// The shared-memory writer and reader across real processes: with peers that follow
// the buffer protocol with plain sleeps (the flags-word protocol is the same whether
// a side spins or sleeps), and with a reader that is killed in the middle of a run
// and started again.

#include "BoundedWait.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "ShmFrameSupport.hh"
#include "ShmSegmentTest.hh"

#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;
using ShmFrames::frameMsg;

namespace {

const uint32_t kStop = 0xFFFFFFFFu;

/// Words shared by the test and its child processes.
struct Board
{
    std::atomic<uint32_t> received[4];
    std::atomic<uint32_t> first[4];
};

Board* makeBoard()
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : new (page) Board();
}

/// Reads with our reader until the stop frame. 0 when every frame came whole and
/// the frames followed each other without gaps (from the `gapsUntil`-th frame on);
/// the counts go to `slot` of the board.
int readUntilStop(void* seg, unsigned long size, unsigned mask, Board* board, int slot,
                  uint32_t gapsUntil = 1)
{
    RDBShmReader reader(seg, size, mask);
    uint32_t prev = 0, count = 0;
    int fault = 0;
    bool stop = false;
    while (!stop) {
        int n = reader.read(
            [&](RDB_MSG_t* msg) {
                uint32_t frame = msg->hdr.frameNo;
                if (frame == kStop) {
                    stop = true;
                    return;
                }
                if (!ShmFrames::frameIsWhole(msg))
                    fault = fault ? fault : 3;
                if (prev && (frame <= prev || (count >= gapsUntil && frame != prev + 1)))
                    fault = fault ? fault : 4;
                if (!prev)
                    board->first[slot] = frame;
                prev = frame;
                board->received[slot] = ++count;
            },
            20.0);
        if (n < 0)
            return 2;
    }
    return fault;
}

struct RDBShmProcessTest : public ShmSegmentTest
{
    RDBShmProcessTest() : board(makeBoard()) {}
    ~RDBShmProcessTest() override
    {
        if (board)
            munmap(board, 4096);
    }
    Board* board;
};

const uint32_t kFrames = 2000;

} // namespace

TEST_F(RDBShmProcessTest, OurWriterServesAPeerThatPollsWithPlainSleepsAndOurReaderBesideIt)
{
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_NE(board, nullptr);
    void* seg = mem.getStart();
    unsigned long size = mem.getSize();
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));

    // The peer reads as the protocol says, with the handler's plain operations: wait
    // (sleeping 10 us) until the buffer is unlocked and carries its bit, read up to
    // the used size, clear its bit; the buffers in turn.
    BackgroundChild peer([&] {
        RDBHandler shm;
        shm.shmSetAddress(seg, size);
        unsigned buffer = 0;
        for (uint32_t frame = 1; frame <= kFrames; ++frame) {
            for (int polls = 0; shm.shmBufferIsLocked(buffer) || !shm.shmBufferHasFlags(buffer, 0x4);
                 ++polls) {
                if (polls > 500000)
                    return 1;
                usleep(10);
            }
            std::vector<uint32_t> sent = frameMsg(frame);
            uint32_t used = shm.shmBufferGetUsedSize(buffer);
            if (used != sizeof(RDB_MSG_HDR_t) + reinterpret_cast<RDB_MSG_t*>(sent.data())->hdr.dataSize)
                return 2;
            std::vector<uint32_t> copy(used / 4 + 1);
            std::memcpy(copy.data(), shm.shmBufferGetPtr(buffer), used);
            RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(copy.data());
            if (msg->hdr.frameNo != frame || !ShmFrames::frameIsWhole(msg))
                return 3;
            shm.shmBufferReleaseFlags(buffer, 0x4);
            buffer ^= 1;
        }
        return 0;
    });
    BackgroundChild ours([&] { return readUntilStop(seg, size, 0x2, board, 0); });
    int last = -1;
    for (uint32_t frame = 1; frame <= kFrames; ++frame) {
        std::vector<uint32_t> msg = frameMsg(frame);
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 10.0)) << frame;
    }
    std::vector<uint32_t> stop = frameMsg(kStop);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x2, last, 10.0));
    EXPECT_EQ(peer.wait(30000), 0);
    EXPECT_EQ(ours.wait(30000), 0);
    EXPECT_EQ(board->received[0].load(), kFrames);
}

TEST_F(RDBShmProcessTest, OurReaderFollowsAPeerWriterThatPollsWithPlainSleeps)
{
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_NE(board, nullptr);
    void* seg = mem.getStart();
    unsigned long size = mem.getSize();
    {
        RDBHandler layout;
        ASSERT_TRUE(layout.shmConfigure(seg, 2, size));
    }
    BackgroundChild ours([&] { return readUntilStop(seg, size, 0x2, board, 0); });
    // The peer writes step by step as the protocol says: the other buffer each time,
    // wait (sleeping 10 us) for flags 0, lock, clear the whole buffer, append, set the
    // release mask, release the lock.
    ChildResult peer = runInChild(
        [&] {
            RDBHandler shm;
            shm.shmSetAddress(seg, size);
            unsigned buffer = 1;
            for (uint32_t frame = 1; frame <= kFrames + 1; ++frame) {
                buffer ^= 1;
                for (int polls = 0; shm.shmBufferGetFlags(buffer) != 0; ++polls) {
                    if (polls > 500000)
                        return 1;
                    usleep(10);
                }
                std::vector<uint32_t> msg = frameMsg(frame > kFrames ? kStop : frame);
                shm.shmBufferLock(buffer);
                shm.shmBufferClear(buffer, true);
                if (!shm.addMsgToShm(buffer, reinterpret_cast<RDB_MSG_t*>(msg.data())))
                    return 2;
                shm.shmBufferSetFlags(buffer, 0x2);
                shm.shmBufferRelease(buffer);
            }
            return 0;
        },
        60000);
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(ours.wait(30000), 0);
    EXPECT_EQ(board->received[0].load(), kFrames);
}

TEST_F(RDBShmProcessTest, AReaderKilledMidRunStallsTheOthersOnceAndReadsAgainWhenStartedAgain)
{
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_NE(board, nullptr);
    void* seg = mem.getStart();
    unsigned long size = mem.getSize();
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    const unsigned kDeadAfter = 2;
    const double kTimeOut = 0.5;
    writer.shmSetDeadReaderTimeOuts(kDeadAfter);

    BackgroundChild stays([&] { return readUntilStop(seg, size, 0x4, board, 0); });
    auto dies = std::make_unique<BackgroundChild>([&] { return readUntilStop(seg, size, 0x2, board, 1); });

    int last = -1;
    uint32_t frame = 1;
    unsigned timeOuts = 0;
    bool failed = false;
    StderrCapture err;
    // Writes the next frame, retrying after time-outs; false on any other failure.
    auto writeNext = [&] {
        std::vector<uint32_t> msg = frameMsg(frame);
        while (!writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, kTimeOut)) {
            if (writer.shmLastResult() != RDBHandler::shmTimeOut || ++timeOuts > 10) {
                failed = true;
                return false;
            }
        }
        ++frame;
        return true;
    };
    // Writes until `done` holds, for at most `seconds`; false when it never did.
    auto writeUntil = [&](auto done, double seconds) {
        Util::BoundedWait bound(seconds);
        while (!done())
            if (!writeNext() || bound.expired())
                return false;
        return true;
    };

    ASSERT_TRUE(writeUntil([&] { return board->received[0] >= 100 && board->received[1] >= 100; }, 10.0));
    dies->kill();
    ASSERT_TRUE(writeUntil([&] { return writer.shmDeadReaders() == 0x2; }, 10.0))
        << "the dead reader stalls all";
    // The last of the time-outs drops the reader's bits, and that write goes through.
    EXPECT_EQ(timeOuts, kDeadAfter - 1) << "one stall of the configured number of time-outs";
    uint32_t staysBefore = board->received[0];
    ASSERT_TRUE(writeUntil([&] { return board->received[0] >= staysBefore + 200; }, 10.0));

    // From here on frames come a millisecond apart, as from a simulation (at full speed
    // the writer takes an offered buffer back within microseconds, before a reader
    // that has just started can look at it).
    auto paced = [&](auto done) {
        return [&, done] {
            usleep(1000);
            return done();
        };
    };
    double started = Util::monotonicTime();
    BackgroundChild again([&] { return readUntilStop(seg, size, 0x2, board, 2, 2); });
    ASSERT_TRUE(writeUntil(paced([&] { return board->received[2] > 0; }), 10.0))
        << "the reader started again gets nothing";
    double firstAfter = Util::monotonicTime() - started;
    EXPECT_LT(firstAfter, 5.0) << "about a second at most";
    ASSERT_TRUE(writeUntil(paced([&] { return board->received[2] >= 200; }), 10.0));
    EXPECT_EQ(timeOuts, kDeadAfter - 1) << "no further stall for the others";
    EXPECT_EQ(writer.shmDeadReaders(), 0u);

    std::vector<uint32_t> stop = frameMsg(kStop);
    EXPECT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x6, last, 5.0));
    std::string out = err.stop();
    EXPECT_FALSE(failed);
    EXPECT_EQ(stays.wait(20000), 0) << "the reader that stayed saw every frame, whole and in order";
    EXPECT_EQ(again.wait(20000), 0) << "the reader started again saw its frames whole and in order";
    EXPECT_EQ(board->received[0].load(), frame - 1);
    size_t dead = out.find("RDBHandler::shmWriteMsg: readers <0x2> left buffer <");
    EXPECT_NE(dead, std::string::npos) << out;
    EXPECT_EQ(out.find("taken for dead", dead + 1 + out.substr(dead).find("taken for dead")),
              std::string::npos)
        << "reported once\n"
        << out;
    EXPECT_NE(out.find("RDBHandler::shmWriteMsg: readers <0x2> released an offered frame"), std::string::npos)
        << out;
}
