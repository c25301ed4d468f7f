// Messages composed in a lent shared-memory buffer and read where they lie: the same
// bytes as the handler's own composing, the bounds of the buffer, the buffer given back
// when a loan or borrow ends without a commit or release, one loan and one borrow at a
// time, and a borrow whose buffer the writer took back.

#include "RDBShmLoan.hh"
#include "RDBHandler.hh"
#include "RDBShmBorrow.hh"
#include "RDBShmReader.hh"

#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmBorrow;
using Framework::RDBShmLoan;
using Framework::RDBShmReader;
using namespace SorvekTest;

namespace {

/// A segment in the test's own memory with `buffers` buffers.
struct Segment
{
    // The fill pattern has no zero byte, so allZero can hold only for bytes that something cleared
    // after construction. Give `bytes` as a multiple of four: the vector holds bytes / 4 words,
    // while shmConfigure is told the full number.
    explicit Segment(unsigned buffers, size_t bytes = 8192) : words(bytes / 4, 0xA5A5A5A5u)
    {
        // A constructor cannot use the ASSERT macros, so the result is kept and each test checks
        // it before touching a buffer.
        ok = writer.shmConfigure(words.data(), buffers, bytes);
    }
    unsigned char* buffer(unsigned i) { return static_cast<unsigned char*>(writer.shmBufferGetPtr(i)); }
    // True when the bytes from offset `from` up to the buffer's size are zero, and also when
    // `from` is at or past that size.
    bool allZero(unsigned i, size_t from = 0)
    {
        for (size_t b = from; b < writer.shmBufferGetSize(i); ++b)
            if (buffer(i)[b])
                return false;
        return true;
    }
    // Declared before the writer, so the memory exists before the writer is configured on it and
    // is freed only after the writer is gone.
    std::vector<uint32_t> words;
    RDBHandler writer;
    bool ok = false;
    // Index of the buffer written last, -1 before the first write. A successful commit or write
    // moves it on, and a refused or abandoned one leaves it as it was.
    int last = -1;
};

/// One addition of a package: the same calls go to a loan and to a handler.
struct Addition
{
    unsigned pkgId;
    unsigned count;
    bool extended;
    // Bytes added to each element. For a custom package they are the whole element, so {10001, 3,
    // false, 40, true} adds 3 * 40 = 120 bytes.
    unsigned long trailing;
    bool custom;
};

} // namespace

// Each case goes call by call to a loan and to a handler of its own. The two messages are compared
// in place before the commit, and once more as a reader receives them.
TEST(RDBShmLoanTest, ALoanComposesTheBytesTheHandlerComposesAndCommitsThemForTheReaders)
{
    const std::vector<std::vector<Addition>> cases = {
        {{RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false}, {RDB_PKG_ID_END_OF_FRAME, 1, false, 0, false}},
        // merged into the last entry, then a new entry for the extended form
        {{RDB_PKG_ID_OBJECT_STATE, 2, false, 0, false},
         {RDB_PKG_ID_OBJECT_STATE, 1, false, 0, false},
         {RDB_PKG_ID_OBJECT_STATE, 1, true, 0, false}},
        // same element size, other extended flag: merged, the flags follow the call
        {{RDB_PKG_ID_WHEEL, 1, true, 0, false}, {RDB_PKG_ID_WHEEL, 1, false, 60, false}},
        {{10001, 3, false, 40, true}, {RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        Segment seg(2);
        ASSERT_TRUE(seg.ok);
        RDBHandler own;
        RDBShmLoan loan = seg.writer.shmLoan(seg.last, 1.0);
        ASSERT_TRUE(loan.valid());
        unsigned char fill = 1;
        for (const Addition& a : cases[c]) {
            void* inLoan = loan.addPackage(1.5, 42, a.pkgId, a.count, a.extended, a.trailing, a.custom);
            void* inOwn = own.addPackage(1.5, 42, a.pkgId, a.count, a.extended, a.trailing, a.custom);
            ASSERT_EQ(inLoan != nullptr, inOwn != nullptr);
            // The elements the call returned are written alike.
            const size_t bytes = size_t(loan.size()) - size_t(static_cast<unsigned char*>(inLoan) -
                                                              reinterpret_cast<unsigned char*>(loan.msg()));
            // The byte count runs from the returned pointer to the end of the message, so a
            // merging addition fills only its new elements. In the second case the first two
            // object states keep 1, the merged one gets 2 and the extended one 3. An entry without
            // element data gives 0 and is skipped.
            if (inLoan && bytes) {
                std::memset(inLoan, fill, bytes);
                std::memset(inOwn, fill, bytes);
            }
            // A new value for each addition lets the comparison below notice elements that landed
            // in the wrong place.
            ++fill;
        }
        ASSERT_EQ(loan.size(), own.getMsgTotalSize());
        EXPECT_EQ(std::memcmp(loan.msg(), own.getMsg(), loan.size()), 0);
        EXPECT_EQ(seg.writer.shmBufferGetFlags(0), RDB_SHM_BUFFER_FLAG_LOCK) << "locked while composed";
        // 0x6 offers the message to two readers, bits 0x2 and 0x4. The flags checked below are
        // exactly that mask, so the commit has also taken the lock away.
        EXPECT_TRUE(loan.commit(0x6));
        EXPECT_FALSE(loan.valid());
        EXPECT_EQ(seg.last, 0);
        EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0x6u);
        EXPECT_EQ(seg.writer.shmBufferGetInfo(0)->spare1[0], 0u) << "no holder left behind";

        RDBShmReader reader(seg.words.data(), seg.words.size() * 4, 0x2);
        std::vector<unsigned char> got;
        ASSERT_EQ(reader.read(
                      [&](RDB_MSG_t* msg) {
                          const unsigned char* p = reinterpret_cast<unsigned char*>(msg);
                          got.assign(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
                      },
                      1.0),
                  1);
        ASSERT_EQ(got.size(), own.getMsgTotalSize());
        EXPECT_EQ(std::memcmp(got.data(), own.getMsg(), got.size()), 0);
    }
}

TEST(RDBShmLoanTest, AnAdditionBeyondTheBufferIsRefusedAndAnEmptyLoanIsNotPublished)
{
    // With a single buffer, the second loan below gets the very buffer that the first one filled
    // to its last byte.
    Segment seg(1, 1024);
    ASSERT_TRUE(seg.ok);
    const uint32_t capacity = seg.writer.shmBufferGetSize(0);
    {
        RDBShmLoan loan = seg.writer.shmLoan(seg.last, 1.0);
        ASSERT_TRUE(loan.valid());
        EXPECT_EQ(loan.capacity(), capacity);
        ASSERT_NE(loan.addPackage(0.0, 1, RDB_PKG_ID_START_OF_FRAME), nullptr);
        const uint32_t before = loan.size();
        // Exactly what is left fits; one byte more does not.
        const unsigned long left = capacity - before - sizeof(RDB_MSG_ENTRY_HDR_t);
        // Another package ID cannot merge into the start-of-frame entry, so the addition also pays
        // for an entry header. That is why `left` subtracts one.
        EXPECT_EQ(loan.addCustomPackage(0.0, 1, 10001, 1, left + 1), nullptr);
        // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. A size computed that narrowly would
        // seem to fit.
        EXPECT_EQ(loan.addCustomPackage(0.0, 1, 10001, 0x10000, 0x10000), nullptr) << "sizes that overflow";
        EXPECT_EQ(loan.size(), before);
        EXPECT_NE(loan.addCustomPackage(0.0, 1, 10001, 1, left), nullptr);
        EXPECT_EQ(loan.size(), capacity);
        // Even a package without element data needs an entry header, and the buffer is now full.
        EXPECT_EQ(loan.addPackage(0.0, 1, RDB_PKG_ID_END_OF_FRAME), nullptr);
        // A mask of 0 offers the message to no reader, so the buffer is free again for the next
        // loan.
        EXPECT_TRUE(loan.commit(0));
    }
    RDBShmLoan empty = seg.writer.shmLoan(seg.last, 1.0);
    ASSERT_TRUE(empty.valid());
    // The refused commit ends the loan as well. The buffer must then be zero throughout, with
    // nothing left of the full message before it.
    EXPECT_FALSE(empty.commit(0x2));
    EXPECT_EQ(empty.result(), RDBHandler::shmNoMessage);
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0u) << "given back unpublished";
    EXPECT_TRUE(seg.allZero(0));
}

TEST(RDBShmLoanTest, ALoanThatEndsWithoutACommitGivesTheBufferBackAndOneLoanIsOutAtATime)
{
    Segment seg(2);
    ASSERT_TRUE(seg.ok);
    StderrCapture err;
    {
        RDBShmLoan loan = seg.writer.shmLoan(seg.last, 1.0);
        ASSERT_TRUE(loan.valid());
        ASSERT_NE(loan.addCustomPackage(0.0, 1, 10001, 4, 500), nullptr);
        std::memset(loan.msg(), 0x5A, 100); // scribbles over the header too
        // The segment has a second buffer, so the expected result is shmInUse and not a time-out:
        // the loan that is out is the reason for the refusal.
        RDBShmLoan second = seg.writer.shmLoan(seg.last, 0.0);
        EXPECT_FALSE(second.valid());
        EXPECT_EQ(second.result(), RDBHandler::shmInUse);
        // Ten words are 40 bytes, the 24 of the header and the 16 announced in dataSize. The
        // message is well formed, which leaves the open loan as the reason for the refusal.
        std::vector<uint32_t> msg(10, 0);
        RDB_MSG_HDR_t hdr{};
        hdr.magicNo = RDB_MAGIC_NO;
        hdr.headerSize = sizeof(hdr);
        hdr.dataSize = 16;
        std::memcpy(msg.data(), &hdr, sizeof(hdr));
        EXPECT_FALSE(seg.writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, seg.last, 0.0));
        EXPECT_EQ(seg.writer.shmLastResult(), RDBHandler::shmInUse);
    }
    EXPECT_EQ(err.stop(), "") << "refusals are results, not reports";
    EXPECT_EQ(seg.last, -1) << "the next write goes to the same buffer";
    EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0u);
    // The header was overwritten with 0x5A, so the clearing cannot have relied on the size stored
    // there.
    EXPECT_TRUE(seg.allZero(0));

    // What a write leaves after a larger message composed in place: exactly what a
    // full clear and a copy leave.
    {
        RDBShmLoan loan = seg.writer.shmLoan(seg.last, 1.0);
        void* big = loan.addCustomPackage(0.0, 1, 10001, 1, 3000);
        ASSERT_NE(big, nullptr);
        std::memset(big, 0x33, 3000);
        ASSERT_TRUE(loan.commit(0));
    }
    ASSERT_EQ(seg.last, 0);
    // A write takes the buffer after `last`, so 1 leads to buffer 0, where the 3000 bytes of 0x33
    // still lie.
    seg.last = 1; // back to buffer 0
    RDBHandler small;
    small.addPackage(0.0, 2, RDB_PKG_ID_START_OF_FRAME);
    ASSERT_TRUE(seg.writer.shmWriteMsg(small.getMsg(), 0, seg.last, 1.0));
    EXPECT_EQ(std::memcmp(seg.buffer(0), small.getMsg(), small.getMsgTotalSize()), 0);
    // The small message covers only the start of the buffer. Any 0x33 left behind it would show up
    // here.
    EXPECT_TRUE(seg.allZero(0, small.getMsgTotalSize()));
}

TEST(RDBShmLoanTest, ABorrowReadsTheMessagesWhereTheyLieAndReleasesItsBitsWhenItEnds)
{
    Segment seg(2);
    ASSERT_TRUE(seg.ok);
    RDBHandler frames[2];
    // Frame 1 carries one object state more than frame 0, so the two messages differ in size as
    // well as in frame number. Both buffers are filled before the reader starts.
    for (unsigned f = 0; f < 2; ++f) {
        frames[f].addPackage(0.1 * f, f, RDB_PKG_ID_START_OF_FRAME);
        frames[f].addPackage(0.1 * f, f, RDB_PKG_ID_OBJECT_STATE, 1 + f);
        ASSERT_TRUE(seg.writer.shmWriteMsg(frames[f].getMsg(), 0x6, seg.last, 1.0));
    }
    RDBShmReader reader(seg.words.data(), seg.words.size() * 4, 0x2);
    {
        RDBShmBorrow borrow = reader.borrow(1.0);
        ASSERT_TRUE(borrow.valid());
        ASSERT_EQ(borrow.count(), 1u);
        EXPECT_EQ(static_cast<void*>(borrow.message(0)), static_cast<void*>(seg.buffer(0))) << "not a copy";
        ASSERT_EQ(borrow.size(0), frames[0].getMsgTotalSize());
        EXPECT_EQ(std::memcmp(borrow.message(0), frames[0].getMsg(), borrow.size(0)), 0);
        EXPECT_EQ(borrow.message(1), nullptr);
        EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0x6u) << "the bits stay while borrowed";

        // Buffer 1 is ready with bit 0x2 set, so these refusals come from the open borrow and not
        // from a lack of messages. read() is refused in the same way.
        EXPECT_FALSE(reader.borrow(0.0).valid());
        EXPECT_EQ(reader.lastResult(), RDBHandler::shmInUse);
        EXPECT_EQ(reader.read([](RDB_MSG_t*) {}, 0.0), -1);
        EXPECT_EQ(reader.lastResult(), RDBHandler::shmInUse);
    }
    EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0x4u)
        << "the end of the scope released exactly the reader's bit";
    RDBShmBorrow next = reader.borrow(1.0);
    ASSERT_TRUE(next.valid());
    ASSERT_EQ(next.count(), 1u);
    // The second buffer lies unaligned: fields are read with memcpy.
    uint32_t frameNo = 0;
    std::memcpy(&frameNo,
                reinterpret_cast<unsigned char*>(next.message(0)) + offsetof(RDB_MSG_HDR_t, frameNo),
                sizeof frameNo);
    EXPECT_EQ(frameNo, 1u) << "the frames in order";
    EXPECT_TRUE(next.release());
    EXPECT_FALSE(next.valid());
    EXPECT_FALSE(next.release()) << "released once";
    EXPECT_EQ(seg.writer.shmBufferGetFlags(1), 0x4u);
    // Both buffers now carry only 0x4, the other reader's bit. With no borrow open, the result is
    // a time-out instead of shmInUse.
    EXPECT_FALSE(reader.borrow(0.0).valid()) << "nothing more is ready";
    EXPECT_EQ(reader.lastResult(), RDBHandler::shmTimeOut);
}

TEST(RDBShmLoanTest, ABorrowWhoseBufferTheWriterTookBackSaysSoWhenReleased)
{
    // One buffer only, so the second write has to take back the one that is borrowed.
    Segment seg(1);
    ASSERT_TRUE(seg.ok);
    RDBHandler frame;
    frame.addPackage(0.0, 1, RDB_PKG_ID_START_OF_FRAME);
    ASSERT_TRUE(seg.writer.shmWriteMsg(frame.getMsg(), 0x2, seg.last, 1.0));
    RDBShmReader reader(seg.words.data(), seg.words.size() * 4, 0x2);
    RDBShmBorrow borrow = reader.borrow(1.0);
    ASSERT_TRUE(borrow.valid());
    // The borrow lasts so long that the writer takes the reader for dead.
    seg.writer.shmSetDeadReaderTimeOuts(1);
    StderrCapture err;
    // Bit 0x2 is still set, so the writer waits out its 0.01. With a limit of one time-out it then
    // drops the bit and goes through within the same call, overwriting the message under the
    // borrow. The capture keeps its report out of the test output.
    ASSERT_TRUE(seg.writer.shmWriteMsg(frame.getMsg(), 0x2, seg.last, 0.01));
    err.stop();
    EXPECT_FALSE(borrow.release()) << "what was read may be torn";
    EXPECT_EQ(seg.writer.shmBufferGetFlags(0), 0u) << "the writer's flags are left as they are";
}
