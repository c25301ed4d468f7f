/*
 * Drives a shared-memory writer and its readers against each other, mostly from separate
 * processes, and checks what arrives. The writer lays out one or two buffers in a segment, fills
 * one and publishes it by setting a flag bit for each reader it is meant for. A reader waits for
 * its bits, passes the buffer's messages to a callback or handler, then clears those bits alone,
 * which lets the writer use the buffer again. The layout must be configured before a reader is
 * built on it, and contents must be in place before the flags are set. Child processes report
 * through their return value, with a different code for each kind of fault where there are
 * several.
 */
#include "RDBShmReader.hh"
#include "Clock.hh"
#include "ShdMem.hh"
#include "ShmFrameSupport.hh"
#include "ShmSegmentTest.hh"

#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;
using ShmFrames::frameMsg;

namespace {

// Must stay even: the double-buffer test expects each of the two buffers to take exactly half,
// here 5000 frames.
const unsigned kFrames = 10000;

/// 0 when `msg` is frame `expected`, whole; else a code that names the fault.
int checkFrame(RDB_MSG_t* msg, uint32_t expected)
{
    // The number is tested first, so a skipped or repeated frame gives 10 even if its contents are
    // damaged too; 11 means the right frame with wrong contents.
    if (msg->hdr.frameNo != expected)
        return 10;
    return ShmFrames::frameIsWhole(msg) ? 0 : 11;
}

/// Reads frames 1..kFrames with `mask`; 0 when all came whole, in order, from
/// alternating buffers.
int readAll(void* segment, unsigned long size, unsigned int mask)
{
    RDBShmReader reader(segment, size, mask);
    uint32_t next = 1;
    int fault = 0;
    // No buffer has index -1, so the first read can't be taken for a repeat.
    int previousBuffer = -1;
    while (next <= kFrames && !fault) {
        int n = reader.read(
            [&](RDB_MSG_t* msg) {
                // Keeps the first fault: if one read hands over several messages, a later good one
                // must not reset the code to 0.
                if (!fault)
                    fault = checkFrame(msg, next);
                ++next;
            },
            10.0);
        // A negative count means that no buffer became ready in time (12). Zero or several
        // messages (13) are wrong too, since the writer puts one frame in each buffer. This comes
        // before the frame's own fault, so a wrong count hides codes 10 and 11.
        if (n != 1)
            return n < 0 ? 12 : 13;
        // With two buffers in strict turn, the same index twice in a row means the reader went
        // back to a buffer instead of on to the other.
        if (reader.lastBuffer() == previousBuffer)
            return 14;
        previousBuffer = reader.lastBuffer();
    }
    return fault;
}

struct RDBShmReaderTest : public ShmSegmentTest
{
};

} // namespace

// Writer and readers run in three child processes. Each frame is published with 0x6, which is 0x2
// for one reader and 0x4 for the other, so a buffer is free again only when both have cleared
// their bit. The slower reader therefore holds back the writer, and neither may lose a frame.
TEST_F(RDBShmReaderTest, TwoReadersSeeEveryDoubleBufferedFrameWholeAndInOrder)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 2, mem.getSize()));
    void* start = mem.getStart();
    unsigned long size = mem.getSize();

    // The layout already exists here, so both readers find valid buffers however early they start.
    BackgroundChild readerA([&] { return readAll(start, size, 0x2); });
    BackgroundChild readerB([&] { return readAll(start, size, 0x4); });
    ChildResult w = runInChild(
        [&] {
            // The writer stores the index of the buffer it filled here and goes on from it at the
            // next call, so the variable must outlive the loop body. It also serves as the index
            // into the usage counts, which is valid only after a successful write.
            int last = -1;
            unsigned used[2] = {0, 0};
            for (uint32_t frame = 1; frame <= kFrames; ++frame) {
                std::vector<uint32_t> msg = frameMsg(frame);
                if (!writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 10.0))
                    return 1;
                ++used[last];
            }
            // Strict alternation over 10000 frames gives 5000 and 5000; any other split returns 2,
            // while a failed write returns 1.
            return used[0] == kFrames / 2 && used[1] == kFrames / 2 ? 0 : 2;
        },
        60000);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(readerA.wait(60000), 0);
    EXPECT_EQ(readerB.wait(60000), 0);
}

// A dead reader never clears its bits. Frames 1 to 4 are read, frames 5 and 6 fill the two buffers
// released by 3 and 4, and frame 7 then finds no free buffer and must fail after 0.1 seconds
// instead of hanging.
TEST_F(RDBShmReaderTest, TheWritersBoundedWaitReturnsWhenAReaderDied)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 2, mem.getSize()));
    void* start = mem.getStart();
    unsigned long size = mem.getSize();

    // This reader reads four frames, then hangs until it is killed.
    BackgroundChild reader([&] {
        RDBShmReader r(start, size, 0x2);
        for (int i = 0; i < 4; ++i)
            if (r.read([](RDB_MSG_t*) {}, 10.0) != 1)
                return 1;
        // pause() returns after a handled signal, so it needs the loop to keep the process alive
        // until it is killed.
        for (;;)
            pause();
    });
    int last = -1;
    // Declared outside the loop because its final value, 7, numbers the write that has to fail.
    uint32_t frame = 1;
    for (; frame <= 6; ++frame) {
        std::vector<uint32_t> msg = frameMsg(frame);
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, last, 10.0)) << frame;
    }
    // Another process stays attached: with nobody but the writer attached, the writer
    // would not wait for the dead reader's bits at all.
    BackgroundChild attached([] {
        for (;;)
            pause();
        // Never reached; it gives the lambda the int result that a child's body returns elsewhere.
        return 0;
    });
    // The kill comes after the second child has started, so the writer is at no moment the only
    // process attached to the segment.
    reader.kill();
    // Frames 5 and 6 sit unread in both buffers: the next write must give up.
    std::vector<uint32_t> msg = frameMsg(frame);
    StderrCapture err;
    EXPECT_FALSE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, last, 0.1));
    EXPECT_NE(err.stop().find("not released by its readers"), std::string::npos);
}

TEST_F(RDBShmReaderTest, AReaderReleasesOnlyItsOwnBitsAndHandsMessagesToAHandler)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    // The second argument, 42, is the frame number that the handler must get back as simFrame. The
    // package goes into the writer's own message, which getMsg() then supplies for publishing.
    ASSERT_NE(writer.addPackage(2.5, 42, RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false), nullptr);
    int last = -1;
    ASSERT_TRUE(writer.shmWriteMsg(writer.getMsg(), 0x6, last, 1.0));

    // Shows that reading into a handler really parses the message: the callback runs only if the
    // start-of-frame package is found and dispatched.
    struct Counting : public RDBHandler
    {
        unsigned frames = 0;
        unsigned frameNo = 0;
        void parseStartOfFrame(const double&, const unsigned int& simFrame) override
        {
            ++frames;
            frameNo = simFrame;
        }
    } handler;
    RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
    EXPECT_EQ(reader.read(handler, 1.0), 1);
    EXPECT_EQ(handler.frames, 1u);
    EXPECT_EQ(handler.frameNo, 42u);
    // Published with 0x6, less the reader's 0x2, leaves 0x4. That leftover bit belongs to another
    // reader, so the next read must time out with -1 rather than deliver the frame twice.
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0x4u) << "the other reader's bit stays";
    EXPECT_EQ(reader.read(handler, 0.02), -1) << "nothing more for this reader";
}

TEST_F(RDBShmReaderTest, TheLockBitInAReadersMaskIsNeverTakenForOneOfItsOwn)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    int last = -1;
    std::vector<uint32_t> msg = frameMsg(7);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 1.0));

    // If the reader insisted on every bit of this mask, a published buffer, whose lock bit is
    // clear, would never match. If it cleared the whole mask, it would release a lock that belongs
    // to the writer.
    RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2 | RDB_SHM_BUFFER_FLAG_LOCK);
    std::vector<uint32_t> frames;
    auto collect = [&](RDB_MSG_t* m) { frames.push_back(m->hdr.frameNo); };
    EXPECT_EQ(reader.read(collect, 5.0), 1) << "a ready buffer carries the reader's bits without the lock";
    EXPECT_EQ(frames, std::vector<uint32_t>{7});
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0x4u) << "only the reader's own bit is cleared";

    // While the writer holds the lock the buffer is not ready, and the lock stays.
    writer.shmBufferSetFlags(0, 0x2 | RDB_SHM_BUFFER_FLAG_LOCK);
    // The reader's bit is set, but so is the lock. The read must time out, leave both flags as
    // they were and not call the callback, so the list keeps its single frame.
    EXPECT_EQ(reader.read(collect, 0.02), -1);
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0x2u | RDB_SHM_BUFFER_FLAG_LOCK);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(RDBShmReaderTest, TheMessagesOfABufferEndAtTheFirstOneWithoutTheMagicNumber)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    // The messages behind the bad one are whole, yet they must not be delivered: with index 1
    // wrong, only frame 1 arrives although frame 3 is intact. With index 0 wrong, nothing arrives.
    const struct
    {
        int withoutMagic; ///< index of the message whose magic number is wrong; -1: none
        std::vector<uint32_t> handedOver;
    } cases[] = {{-1, {1, 2, 3}}, {0, {}}, {1, {1}}, {2, {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withoutMagic);
        // Three messages laid end to end, each whole but for the one magic number.
        ASSERT_TRUE(writer.shmBufferClear(0, true));
        unsigned char* buffer = static_cast<unsigned char*>(writer.shmBufferGetPtr(0));
        ASSERT_NE(buffer, nullptr);
        size_t at = 0;
        for (uint32_t frame = 1; frame <= 3; ++frame) {
            std::vector<uint32_t> msg = frameMsg(frame);
            RDB_MSG_HDR_t hdr;
            // The header is copied out, changed and copied back, because the message is stored as
            // plain 32-bit words.
            std::memcpy(&hdr, msg.data(), sizeof hdr);
            // Frames count from 1 and indexes from 0. The cast to int keeps the comparison signed,
            // so that -1 matches none of the three.
            if (static_cast<int>(frame) - 1 == c.withoutMagic)
                hdr.magicNo = RDB_MAGIC_NO ^ 0x0100;
            std::memcpy(msg.data(), &hdr, sizeof hdr);
            // The next message must start exactly here, since a reader finds it by adding the
            // header and data sizes of the one before.
            const size_t total = hdr.headerSize + hdr.dataSize;
            ASSERT_LE(at + total, writer.shmBufferGetSize(0));
            std::memcpy(buffer + at, msg.data(), total);
            at += total;
        }
        writer.shmBufferSetFlags(0, 0x2);

        RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
        std::vector<uint32_t> frames;
        // The case without any good message expects 0, not -1: the buffer was ready and was
        // consumed, which differs from a time-out.
        EXPECT_EQ(reader.read([&](RDB_MSG_t* m) { frames.push_back(m->hdr.frameNo); }, 5.0),
                  static_cast<int>(c.handedOver.size()));
        EXPECT_EQ(frames, c.handedOver);
        EXPECT_EQ(writer.shmBufferGetFlags(0), 0u) << "the buffer is released all the same";
    }
}

TEST_F(RDBShmReaderTest, ANegativeTimeOutMakesTheReaderWaitWithoutLimit)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    void* start = mem.getStart();
    unsigned long size = mem.getSize();
    // The word has to be a shared mapping; an ordinary variable would be copied into the child,
    // and the parent would never see the child's store.
    int* polling = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(polling), MAP_FAILED);
    *polling = 0;

    BackgroundChild reader([&] {
        RDBShmReader r(start, size, 0x2);
        uint32_t frame = 0;
        // Set just before the read starts, so that the parent's check for a waiting reader doesn't
        // merely measure how slowly the process starts.
        __atomic_store_n(polling, 1, __ATOMIC_RELEASE);
        const int n = r.read([&](RDB_MSG_t* m) { frame = m->hdr.frameNo; }, -1.0);
        return n == 1 && frame == 9 ? 0 : 1;
    });
    // Bounded to ten seconds, so that a child that dies early fails the assertion below instead of
    // hanging the test.
    const double end = Util::Clock::getTime() + 10.0;
    while (__atomic_load_n(polling, __ATOMIC_ACQUIRE) != 1 && Util::Clock::getTime() < end)
        usleep(1000);
    ASSERT_EQ(*polling, 1);
    // Here -1 means that the child is still running, which is the wanted result; a reader that
    // took the negative time-out as already expired would have returned by now.
    EXPECT_EQ(reader.wait(200), -1) << "the reader stopped waiting before anything was published";

    int last = -1;
    std::vector<uint32_t> msg = frameMsg(9);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, last, 10.0));
    EXPECT_EQ(reader.wait(10000), 0);
    munmap(polling, sizeof(int));
}

// The same check for the writer: its only buffer holds an unread frame 1, so writing frame 2 in a
// child must block until the parent reads frame 1 and thereby clears bit 0x2.
TEST_F(RDBShmReaderTest, ANegativeTimeOutMakesTheWriterWaitWithoutLimitForItsReaders)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    int last = -1;
    std::vector<uint32_t> first = frameMsg(1), second = frameMsg(2);
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(first.data()), 0x2, last, 1.0));
    int* polling = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(polling), MAP_FAILED);
    *polling = 0;

    // The only buffer still waits for its reader: the writer's next message waits too.
    BackgroundChild next([&] {
        __atomic_store_n(polling, 1, __ATOMIC_RELEASE);
        return writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(second.data()), 0x2, last, -1.0) ? 0 : 1;
    });
    const double end = Util::Clock::getTime() + 10.0;
    while (__atomic_load_n(polling, __ATOMIC_ACQUIRE) != 1 && Util::Clock::getTime() < end)
        usleep(1000);
    ASSERT_EQ(*polling, 1);
    EXPECT_EQ(next.wait(200), -1) << "the writer stopped waiting while the buffer was unread";

    RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
    std::vector<uint32_t> frames;
    auto collect = [&](RDB_MSG_t* m) { frames.push_back(m->hdr.frameNo); };
    // This read frees the buffer and so unblocks the child. Only after the child has ended with 0
    // is frame 2 sure to be published for the second read.
    EXPECT_EQ(reader.read(collect, 5.0), 1);
    EXPECT_EQ(next.wait(10000), 0);
    EXPECT_EQ(reader.read(collect, 5.0), 1);
    EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2}));
    munmap(polling, sizeof(int));
}

// Checks a race: a reader may look at buffer 0 before frame 1 is published and at buffer 1 after
// frame 2 is. It would then see only the newer frame, although the older one is ready by that
// time. Each round tries this with a new reader, which has no earlier read to tell it which buffer
// comes next.
TEST_F(RDBShmReaderTest, AReaderThatJoinsWhileTwoFramesArePublishedTakesTheOlderFirst)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 2, mem.getSize()));
    void* start = mem.getStart();
    unsigned long size = mem.getSize();
    const int kRounds = 300;
    // Hand-shake words shared with the reader process: the round it may start, the
    // round in which it polls, and the round it finished with the frame it read first.
    void* words = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(words, MAP_FAILED);
    // A new anonymous mapping is filled with zeros, and rounds count from 1, so no word matches a
    // round before it has been stored.
    int* go = static_cast<int*>(words);
    int* polling = go + 1;
    int* done = go + 2;
    int* first = go + 3;
    // Gives up after ten seconds, so that either process ends if the other fails. The acquire load
    // pairs with the release stores, so whatever was written before the word is visible once it
    // matches.
    auto waitFor = [](int* word, int value) {
        double end = Util::Clock::getTime() + 10.0;
        while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != value)
            if (Util::Clock::getTime() > end)
                return false;
        return true;
    };

    BackgroundChild reader([&] {
        for (int round = 1; round <= kRounds; ++round) {
            if (!waitFor(go, round))
                return 1;
            RDBShmReader r(start, size, 0x2);
            __atomic_store_n(polling, round, __ATOMIC_RELEASE);
            uint32_t frame = 0;
            if (r.read([&](RDB_MSG_t* msg) { frame = msg->hdr.frameNo; }, 10.0) != 1)
                return 2;
            // Relaxed is enough because the release store to the done word follows; the parent
            // reads this value only after it has seen that word. Swapping the two stores could
            // give the parent the previous round's frame.
            __atomic_store_n(first, static_cast<int>(frame), __ATOMIC_RELAXED);
            __atomic_store_n(done, round, __ATOMIC_RELEASE);
        }
        return 0;
    });
    std::vector<uint32_t> older = frameMsg(1), newer = frameMsg(2);
    int wrong = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // Frame 1 in buffer 0 and frame 2 in buffer 1, published one right after the
        // other while the reader polls, as a writer does that sends two frames in a row.
        writer.shmBufferSetFlags(0, 0);
        // The reader takes one buffer per round, so the other still carries its 0x2. Without this
        // reset, the next round's reader would find a buffer ready before anything is published.
        writer.shmBufferSetFlags(1, 0);
        ASSERT_TRUE(writer.shmBufferClear(0, true));
        ASSERT_TRUE(writer.shmBufferClear(1, true));
        ASSERT_TRUE(writer.addMsgToShm(0, reinterpret_cast<RDB_MSG_t*>(older.data())));
        ASSERT_TRUE(writer.addMsgToShm(1, reinterpret_cast<RDB_MSG_t*>(newer.data())));
        __atomic_store_n(go, round, __ATOMIC_RELEASE);
        ASSERT_TRUE(waitFor(polling, round)) << round;
        // Shifts the moment of publishing from round to round, so that it meets different points
        // of the reader's polling: round 1 spins 37 times, round 14 spins 518 % 500 = 18 times.
        // The volatile counter keeps the loop from being optimised away.
        for (volatile int spin = 0; spin < (round * 37) % 500; ++spin) {
        }
        // The order matters: the older frame is published first, so whenever buffer 1 is ready,
        // buffer 0 is ready as well.
        writer.shmBufferSetFlags(0, 0x2);
        writer.shmBufferSetFlags(1, 0x2);
        ASSERT_TRUE(waitFor(done, round)) << round;
        if (__atomic_load_n(first, __ATOMIC_RELAXED) != 1)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "rounds in which the newer frame was read first";
    EXPECT_EQ(reader.wait(10000), 0);
    munmap(words, 4096);
}

// One process keeps switching buffer 0 between two layouts while a reader reads it. The small
// layout starts at 12288 - 128 = 12160; combined with the large one's size of 12240 it would reach
// to 24400, far behind the segment's end. The reader must take only combinations that fit.
TEST(RDBShmReaderGarbageTest, AReaderNeverReadsPastTheSegmentWhileAnotherProcessRewritesTheLayout)
{
    const unsigned long kSize = 3 * 4096;
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem mem(key.key(), kSize, true);
    ASSERT_NE(mem.getStart(), nullptr);
    ASSERT_EQ(mem.getSize(), kSize);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, kSize));
    unsigned char* base = static_cast<unsigned char*>(mem.getStart());
    // Two layouts of buffer 0, each valid on its own: a small buffer at the very end of
    // the segment whose message claims 1 KiB, and a large buffer from offset 48 that
    // holds a 4000-byte message. Mixing the start of the one with the size of the other
    // would read past the segment's end.
    const uint32_t kSmallOffset = kSize - 128, kLargeOffset = 48;
    std::vector<uint32_t> claim = frameMsg(1);
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, claim.data(), sizeof(hdr));
    // Header and data together make 1024 bytes, far more than the 128 bytes of the small buffer,
    // so this message must never be handed over.
    hdr.dataSize = 1024 - sizeof(hdr);
    std::memcpy(base + kSmallOffset, &hdr, sizeof(hdr));
    hdr.dataSize = 4000 - sizeof(hdr);
    std::memcpy(base + kLargeOffset, &hdr, sizeof(hdr));
    RDB_SHM_BUFFER_INFO_t* info = writer.shmBufferGetInfo(0);
    ASSERT_NE(info, nullptr);

    BackgroundChild garbage([&] {
        // Offset and size are stored one by one, so a reader can catch the new offset with the old
        // size. The reader's bit is set again after each layout, since the reader clears it and
        // would otherwise find nothing to read. The loop ends only when the process is killed.
        for (;;) {
            __atomic_store_n(&info->offset, kSmallOffset, __ATOMIC_RELAXED);
            __atomic_store_n(&info->bufferSize, 128u, __ATOMIC_RELAXED);
            __atomic_fetch_or(&info->flags, 0x2u, __ATOMIC_RELEASE);
            __atomic_store_n(&info->offset, kLargeOffset, __ATOMIC_RELAXED);
            __atomic_store_n(&info->bufferSize, uint32_t(kSize - kLargeOffset), __ATOMIC_RELAXED);
            __atomic_fetch_or(&info->flags, 0x2u, __ATOMIC_RELEASE);
        }
        return 0;
    });
    // The reader maps the segment directly in front of an inaccessible page, so that
    // any read past the segment's end ends the process.
    ChildResult r = runInChild([&] {
        long page = sysconf(_SC_PAGESIZE);
        // Reserves one page more than the segment needs, all of it inaccessible. SHM_REMAP then
        // puts the segment over the front part, and the last page stays as a barrier that turns an
        // overrun into a crash of this child, seen as a status other than 0.
        void* area =
            mmap(nullptr, kSize + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED)
            return 1;
        void* seg = shmat(shmget(key.key(), 0, 0), area, SHM_REMAP);
        if (seg != area)
            return 2;
        RDBShmReader reader(seg, kSize, 0x2);
        double end = Util::Clock::getTime() + 2.0;
        for (int i = 0; i < 200000 && Util::Clock::getTime() < end; ++i) {
            int n = reader.read(
                [&](RDB_MSG_t* msg) {
                    // The 4000-byte message is the only one that fits its buffer, so any other
                    // size means that a mixed or oversized layout was accepted. _exit ends the
                    // child from inside the callback.
                    if (msg->hdr.headerSize + msg->hdr.dataSize != 4000)
                        _exit(3);
                },
                0.01);
            // Zero messages and time-outs are expected here, as the small layout holds no complete
            // message; only more than one is wrong.
            if (n > 1)
                return 4;
        }
        return 0;
    });
    garbage.kill();
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RDBShmReaderTest, OneReaderHandsOverBuffersOfEveryUseWholeAndAligned)
{
    // One reader over buffers whose use grows, shrinks, holds many small messages and
    // messages of lengths that are no multiples of 4: each message comes as written,
    // at an address aligned for the header's words.
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 1, mem.getSize()));
    std::vector<uint32_t> many(60, 3);
    // Each inner list gives the payload sizes of one buffer. The empty list must yield 0 messages
    // and still release the buffer, and a payload of 0 is a message made of its header alone.
    const std::vector<std::vector<uint32_t>> buffers = {
        {1}, {3, 5, 1000}, {4000},   {0},          many,  {2, 7, 1, 9, 6000}, {40}, {1, 1},
        {},  {8000, 1},    {16, 16}, {4001, 3, 2}, {800},
    };
    // A single reader serves all the buffers, so anything it keeps from a large one must not show
    // up in the smaller one that follows.
    RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
    uint32_t frame = 0;
    for (const std::vector<uint32_t>& payloads : buffers) {
        SCOPED_TRACE(testing::Message() << "buffer with " << payloads.size() << " messages, frame " << frame);
        ASSERT_TRUE(writer.shmBufferClear(0, true));
        unsigned char* buffer = static_cast<unsigned char*>(writer.shmBufferGetPtr(0));
        std::vector<std::vector<unsigned char>> written;
        size_t at = 0;
        for (uint32_t payload : payloads) {
            std::vector<unsigned char> msg(sizeof(RDB_MSG_HDR_t) + payload);
            RDB_MSG_HDR_t hdr;
            // Clears the fields not set below, so that the later byte-by-byte comparison covers
            // known values only.
            std::memset(&hdr, 0, sizeof hdr);
            hdr.magicNo = RDB_MAGIC_NO;
            hdr.version = RDB_VERSION;
            hdr.headerSize = sizeof hdr;
            hdr.dataSize = payload;
            hdr.frameNo = ++frame;
            std::memcpy(msg.data(), &hdr, sizeof hdr);
            for (uint32_t i = 0; i < payload; ++i)
                msg[sizeof hdr + i] = static_cast<unsigned char>(frame * 31 + i * 7 + 1);
            ASSERT_LE(at + msg.size(), writer.shmBufferGetSize(0));
            // No padding goes between messages: after a 3-byte payload the next header starts at
            // an address that is no multiple of 4 in the segment, yet the reader must still hand
            // it over aligned.
            std::memcpy(buffer + at, msg.data(), msg.size());
            at += msg.size();
            written.push_back(msg);
        }
        writer.shmBufferSetFlags(0, 0x2);

        size_t i = 0;
        const int n = reader.read(
            [&](RDB_MSG_t* m) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 4, 0u) << "message " << i;
                // Guards the index when more messages come than were written. Inside the lambda it
                // leaves only this callback, and the count checked after the read then reports the
                // surplus.
                ASSERT_LT(i, written.size());
                const std::vector<unsigned char>& expected = written[i++];
                EXPECT_EQ(m->hdr.headerSize + m->hdr.dataSize, expected.size());
                EXPECT_EQ(std::memcmp(m, expected.data(), expected.size()), 0) << "message " << i - 1;
            },
            5.0);
        EXPECT_EQ(n, static_cast<int>(payloads.size()));
        EXPECT_EQ(i, payloads.size());
        EXPECT_EQ(writer.shmBufferGetFlags(0), 0u);
    }
}

TEST_F(RDBShmReaderTest, AReaderFollowsABufferThatTheWriterMovedBetweenReads)
{
    // The reader finds both buffers, then the writer makes buffer 0 smaller and lays
    // the buffers out again, so that buffer 1 starts elsewhere: the next frames come
    // from where the buffers lie now, not from where the reader found them.
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 2, mem.getSize()));
    RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
    int last = -1;
    uint32_t frame = 0;
    // Writes one frame and reads it back at once, so both buffers are free between calls. A failed
    // ASSERT inside leaves the lambda only, not the test.
    auto writeAndRead = [&]() {
        std::vector<uint32_t> msg = frameMsg(++frame);
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, last, 5.0));
        // Stays -1 if the callback never runs, so a missing message can't pass for a good frame.
        int fault = -1;
        EXPECT_EQ(reader.read([&](RDB_MSG_t* m) { fault = checkFrame(m, frame); }, 5.0), 1);
        EXPECT_EQ(fault, 0) << "frame " << frame << " from buffer " << reader.lastBuffer();
    };
    for (int i = 0; i < 4; ++i)
        writeAndRead();
    const void* before = writer.shmBufferGetPtr(1);
    // Done while both buffers are empty, so no unread frame is lost. The new size moves buffer 1
    // only when the header update lays the buffers out again; the assertion after it makes sure
    // the move really happened, as the test would prove nothing without it.
    writer.shmBufferSetSize(0, writer.shmBufferGetSize(0) - 1000);
    writer.shmHdrUpdate();
    ASSERT_NE(writer.shmBufferGetPtr(1), before);
    // Four more frames pass through both buffers twice, so the moved buffer 1 is read as well as
    // the shortened buffer 0.
    for (int i = 0; i < 4; ++i)
        writeAndRead();
}
