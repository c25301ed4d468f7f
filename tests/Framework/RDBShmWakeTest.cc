// A reader past its spin bound sleeps on the flags word of the buffer that brings its
// next frame and counts itself there, so that the writer wakes it when it publishes;
// a writer that wakes nobody (a peer, or one whose count a peer zeroed) still reaches it.

#include "BoundedWait.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "ShmFrameSupport.hh"
#include "ShmSegmentTest.hh"

#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;
using ShmFrames::frameMsg;

namespace {

struct RDBShmWakeTest : public ShmSegmentTest
{
    /// The sleeper count of buffer `index`.
    uint32_t sleepers(unsigned index)
    {
        return __atomic_load_n(&writer.shmBufferGetInfo(index)->spare1[1], __ATOMIC_ACQUIRE);
    }
    template <class Ready> static bool eventually(Ready ready)
    {
        return ShmSegmentTest::eventually(ready, 100);
    }

    RDBHandler writer;
    int last = -1;
};

/// Reads frames 1 and 2 without a busy phase (it sleeps at once); 0 when both came whole.
int readTwoAsleep(void* seg, unsigned long size)
{
    RDBShmReader reader(seg, size, 0x2);
    reader.setSpinBound(0.0);
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        bool ok = false;
        if (reader.read(
                [&](RDB_MSG_t* msg) { ok = msg->hdr.frameNo == frame && ShmFrames::frameIsWhole(msg); },
                20.0) != 1)
            return 2;
        if (!ok)
            return 3;
    }
    return 0;
}

} // namespace

TEST_F(RDBShmWakeTest, ASleepingReaderCountsItselfInTheBufferItWaitsForAndIsWokenByTheWriter)
{
    ASSERT_NE(seg, nullptr);
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    std::vector<uint32_t> first = frameMsg(1);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(first.data()), 0x2, last, 5.0));
    BackgroundChild reader([&] { return readTwoAsleep(seg, size); });
    // Frame 1 went to buffer 0: the reader then sleeps on buffer 1.
    ASSERT_TRUE(eventually([&] { return sleepers(1) == 1; })) << "no reader counted itself";
    EXPECT_EQ(sleepers(0), 0u);
    std::vector<uint32_t> second = frameMsg(2);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(second.data()), 0x2, last, 5.0));
    EXPECT_EQ(reader.wait(20000), 0);
    EXPECT_EQ(sleepers(1), 0u) << "a reader that woke takes itself off";
}

TEST_F(RDBShmWakeTest, AReaderWhoseCountAPeerZeroedGetsTheFrameOfAWriterThatWakesNobody)
{
    ASSERT_NE(seg, nullptr);
    ASSERT_TRUE(writer.shmConfigure(seg, 2, size));
    std::vector<uint32_t> first = frameMsg(1);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(first.data()), 0x2, last, 5.0));
    BackgroundChild reader([&] { return readTwoAsleep(seg, size); });
    RDB_SHM_BUFFER_INFO_t* info = writer.shmBufferGetInfo(1);
    // A peer that zeroes the spare fields while the reader sleeps, again and again: the
    // reader takes itself off a count that is already 0 each time.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(eventually([&] {
            uint32_t one = 1;
            return __atomic_compare_exchange_n(&info->spare1[1], &one, 0u, false, __ATOMIC_ACQ_REL,
                                               __ATOMIC_ACQUIRE);
        })) << "the count went wrong after the peer zeroed it "
            << i << " times";
    // A writer that follows the layout with plain stores and wakes nobody.
    std::vector<uint32_t> second = frameMsg(2);
    const uint32_t total = sizeof(RDB_MSG_HDR_t) + reinterpret_cast<RDB_MSG_t*>(second.data())->hdr.dataSize;
    __atomic_store_n(&info->flags, uint32_t(RDB_SHM_BUFFER_FLAG_LOCK), __ATOMIC_RELEASE);
    unsigned char* buf = static_cast<unsigned char*>(writer.shmBufferGetPtr(1));
    std::memset(buf, 0, writer.shmBufferGetSize(1));
    std::memcpy(buf, second.data(), total);
    __atomic_store_n(&info->flags, 0x2u, __ATOMIC_RELEASE);
    EXPECT_EQ(reader.wait(20000), 0) << "the reader slept through a frame nobody woke it for";
    EXPECT_EQ(sleepers(1), 0u) << "the count never goes below zero";
}
