// The shared-memory writer against holders that cannot release a buffer any more: a
// writer process killed while it holds a buffer's lock, a lock set by a peer that does
// not record its holder, and readers that left the segment.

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

#include <string>
#include <unistd.h>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;
using ShmFrames::frameMsg;

namespace {

struct RDBShmStaleTest : public ShmSegmentTest
{
    /// Writes frame `frame` with `mask`, waiting at most `timeout` seconds.
    bool write(RDBHandler& writer, uint32_t frame, unsigned mask, double timeout)
    {
        std::vector<uint32_t> msg = frameMsg(frame);
        return writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), mask, last, timeout);
    }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    int last = -1;
};

/// Reads `frames` frames with bits `mask` and checks that they come whole and in order.
int readFrames(void* seg, unsigned long size, unsigned mask, uint32_t frames)
{
    RDBShmReader reader(seg, size, mask);
    uint32_t next = 1;
    while (next <= frames) {
        int fault = 0;
        if (reader.read(
                [&](RDB_MSG_t* msg) {
                    if (msg->hdr.frameNo != next || !ShmFrames::frameIsWhole(msg))
                        fault = 3;
                    ++next;
                },
                20.0) < 0)
            return 2;
        if (fault)
            return fault;
    }
    return 0;
}

/// A writer process that follows the protocol step by step and stops right after it
/// has taken the lock of buffer 0 (for a minute at the most).
int holdLockOfBuffer0(void* seg, unsigned long size)
{
    RDBHandler shm;
    shm.shmSetAddress(seg, size);
    shm.shmBufferLock(0);
    for (int i = 0; i < 60000; ++i)
        usleep(1000);
    return 0;
}

} // namespace

TEST_F(RDBShmStaleTest, ALockLeftByAKilledWriterProcessIsTakenBackAsStaleAndTheReadersGoOn)
{
    ASSERT_NE(seg, nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    // A writer process that follows the protocol step by step is killed right after it
    // has taken the lock of buffer 0.
    BackgroundChild killed([&] { return holdLockOfBuffer0(seg, size); });
    ASSERT_TRUE(eventually([&] { return writer.shmBufferGetFlags(0) == RDB_SHM_BUFFER_FLAG_LOCK; }));
    const int holder = killed.pid();
    killed.kill();

    const uint32_t kFrames = 6;
    BackgroundChild reader([&] { return readFrames(seg, size, 0x2, kFrames); });
    StderrCapture err;
    // Its successor starts behind buffer 0, so that its second write meets the lock.
    last = 0;
    for (uint32_t frame = 1; frame <= kFrames; ++frame)
        ASSERT_TRUE(write(writer, frame, 0x2, 10.0))
            << frame << ": " << RDBHandler::shmResultName(writer.shmLastResult());
    std::string out = err.stop();
    EXPECT_EQ(reader.wait(20000), 0) << "the reader gets every frame, whole and in order";
    const std::string report =
        "RDBHandler::shmWriteMsg: buffer <0> held by a stale lock: its writer (process <" +
        std::to_string(holder) + ">) is gone; lock taken back";
    EXPECT_EQ(count(out, report), 1u) << out;
    EXPECT_EQ(out.find("not released by its readers"), std::string::npos) << out;
}

TEST_F(RDBShmStaleTest, ALockWhoseHolderLivesIsNotTakenAndTheReportSaysTheLockBitAloneHoldsIt)
{
    ASSERT_NE(seg, nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    BackgroundChild holder([&] { return holdLockOfBuffer0(seg, size); });
    ASSERT_TRUE(eventually([&] { return writer.shmBufferGetFlags(0) == RDB_SHM_BUFFER_FLAG_LOCK; }));
    writer.shmSetDeadReaderTimeOuts(0);
    StderrCapture err;
    // Longer than the grace a lock of a gone holder gets: the holder lives, so it stays.
    EXPECT_FALSE(write(writer, 1, 0x2, 0.5));
    EXPECT_EQ(writer.shmLastResult(), RDBHandler::shmTimeOut);
    std::string out = err.stop();
    EXPECT_EQ(writer.shmBufferGetFlags(0), RDB_SHM_BUFFER_FLAG_LOCK);
    const std::string report = "RDBHandler::shmWriteMsg: buffer <0> still locked by a writer (process <" +
                               std::to_string(holder.pid()) +
                               ">) after <0.500> s, flags <0x1>: held by the "
                               "lock bit alone, not by readers";
    EXPECT_NE(out.find(report), std::string::npos) << out;
    EXPECT_EQ(out.find("not released by its readers"), std::string::npos) << out;
    EXPECT_EQ(out.find("stale"), std::string::npos) << out;
}

TEST_F(RDBShmStaleTest, ALockOfAPeerThatRecordsNoHolderIsTakenBackAfterTheTimeOutsInARow)
{
    ASSERT_NE(seg, nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 1, size));
    // A peer writer that follows the layout but records no holder took the lock and died.
    __atomic_fetch_or(&writer.shmBufferGetInfo(0)->flags, RDB_SHM_BUFFER_FLAG_LOCK, __ATOMIC_ACQ_REL);
    writer.shmSetDeadReaderTimeOuts(2);
    StderrCapture err;
    EXPECT_FALSE(write(writer, 1, 0x2, 0.05));
    EXPECT_EQ(writer.shmLastResult(), RDBHandler::shmTimeOut);
    EXPECT_TRUE(write(writer, 1, 0x2, 0.05)) << RDBHandler::shmResultName(writer.shmLastResult());
    std::string out = err.stop();
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0x2u);
    EXPECT_EQ(writer.shmBufferGetInfo(0)->spare1[0], 0u) << "no holder recorded once the buffer is released";
    EXPECT_NE(
        out.find("RDBHandler::shmWriteMsg: buffer <0> still locked by a writer after <0.050> s, flags <0x1>: "
                 "held by the lock bit alone, not by readers"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("RDBHandler::shmWriteMsg: buffer <0> held by a stale lock: unchanged for <2> time-outs in a "
                 "row; lock taken back"),
        std::string::npos)
        << out;
}

TEST_F(RDBShmStaleTest, AWriterAloneOnAFreshSegmentWaitsForTheReadersStillToCome)
{
    ASSERT_NE(seg, nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 1, size));
    writer.shmSetDeadReaderTimeOuts(0);
    ASSERT_TRUE(write(writer, 1, 0x2, 1.0));
    // No reader has attached yet: the frame waits for it.
    EXPECT_FALSE(write(writer, 2, 0x2, 0.05));
    EXPECT_EQ(writer.shmLastResult(), RDBHandler::shmTimeOut);
    BackgroundChild reader([&] { return readFrames(seg, size, 0x2, 2); });
    EXPECT_TRUE(write(writer, 2, 0x2, 10.0));
    EXPECT_EQ(reader.wait(20000), 0) << "the reader that came late got the first frame";
}

TEST_F(RDBShmStaleTest, AWriterWhoseOnlyReaderLeftTheSegmentDoesNotWaitForItsBits)
{
    ASSERT_NE(seg, nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    // Never taken for dead: without a look at the attach count, every write to a
    // buffer the reader left unread would time out.
    writer.shmSetDeadReaderTimeOuts(0);
    BackgroundChild reader([&] { return readFrames(seg, size, 0x2, 1); });
    ASSERT_TRUE(write(writer, 1, 0x2, 10.0));
    ASSERT_EQ(reader.wait(20000), 0);
    StderrCapture err;
    for (uint32_t frame = 2; frame <= 6; ++frame)
        EXPECT_TRUE(write(writer, frame, 0x2, 5.0))
            << frame << ": " << RDBHandler::shmResultName(writer.shmLastResult());
    std::string out = err.stop();
    EXPECT_EQ(
        count(out,
              "RDBHandler::shmWriteMsg: no process but this writer is attached to the segment: buffer <"),
        1u)
        << out;

    // A reader that is attached again, but does not read, is waited for.
    BackgroundChild idle([&] {
        for (int i = 0; i < 60000; ++i)
            usleep(1000);
        return 0;
    });
    EXPECT_FALSE(write(writer, 7, 0x2, 0.05));
    EXPECT_EQ(writer.shmLastResult(), RDBHandler::shmTimeOut);
}
