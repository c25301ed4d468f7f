/*
 * Exercises the shared-memory side of RDBHandler on plain heap blocks instead of a real segment. A
 * case lays out a Segment with shmConfigure, or attaches to an existing layout with shmSetAddress,
 * then sends messages from makeMsg through addMsgToShm, mapMsgToShm or shmWriteMsg and reads back
 * sizes, flags and bytes. The expected numbers rest on one layout: a 12-byte header, a 36-byte
 * description per buffer, then the buffers. Two handlers on one block play two processes sharing
 * memory, and the guard behind the block reveals writes past its end.
 */
#include "RDBHandler.hh"
#include "ShmFrameSupport.hh"

#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using Framework::RDBHandler;
using SorvekTest::StderrCapture;

namespace {

/// A 4-byte aligned block standing in for a segment, with a guard area behind it.
struct Segment
{
    // The word count rounds up, and the spare bytes count as guard too. For size 11 and guard 64
    // it takes (11 + 64 + 3) / 4 = 19 words, or 76 bytes, of which the last 65 are guard.
    explicit Segment(size_t size, size_t guard = 64) : size(size), words((size + guard + 3) / 4)
    {
        // Filling with 0xAA instead of zero means that a field which later reads 0 was really
        // written by the layout code.
        std::memset(words.data(), 0xAA, words.size() * 4);
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
    bool guardIntact()
    {
        for (size_t i = size; i < words.size() * 4; ++i)
            if (bytes()[i] != 0xAA)
                return false;
        return true;
    }
    size_t size;
    std::vector<uint32_t> words;
};

/// A message of `total` bytes (header plus filler), frame number `frame`.
std::vector<uint32_t> makeMsg(uint32_t total, uint32_t frame = 1, unsigned char fill = 0x11)
{
    std::vector<uint32_t> words((total + 3) / 4);
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    // The filler goes in first because the header is then written over its start, so total must be
    // at least the 24 bytes of a message header.
    std::memset(p, fill, total);
    ShmFrames::writeHeader(p, total, frame);
    return words;
}

// The result points into the vector, which must therefore outlive its use and not be resized
// meanwhile.
RDB_MSG_t* asMsg(std::vector<uint32_t>& words)
{
    return reinterpret_cast<RDB_MSG_t*>(words.data());
}

} // namespace

TEST(RDBHandlerShmTest, TwoBuffersInAThousandBytesAreLaidOutBehindTheDescriptions)
{
    // The header takes 12 of the 1000 bytes and two descriptions take 72, so the first buffer
    // starts at 84. The remaining 916 bytes split into 458 each, which puts the second buffer at
    // 542 and its end exactly at 1000.
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    EXPECT_TRUE(seg.guardIntact());
    EXPECT_EQ(h.shmGetNoBuffers(), 2u);
    EXPECT_EQ(h.shmGetHdr()->headerSize, 12u);
    EXPECT_EQ(h.shmGetHdr()->dataSize, 0u);
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        RDB_SHM_BUFFER_INFO_t* info = h.shmBufferGetInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->thisSize, 36u);
        EXPECT_EQ(info->bufferSize, 458u);
        EXPECT_EQ(info->offset, i == 0 ? 84u : 542u);
        EXPECT_EQ(info->flags, 0u);
        EXPECT_EQ(info->id, 0u);
        EXPECT_EQ(h.shmBufferGetPtr(i), seg.bytes() + info->offset);
    }
    // dataSize stays 0 until this call. It leaves out the header: 2 * (36 + 458) = 988.
    h.shmHdrUpdate();
    EXPECT_EQ(h.shmGetHdr()->dataSize, 988u);
}

TEST(RDBHandlerShmTest, ConfigureRefusesNoBuffersNullAddressAndMoreThan255Buffers)
{
    // 256 descriptions need 12 + 256 * 36 = 9228 bytes, so with 100000 bytes the last refusal
    // below comes from the count and not from lack of room.
    Segment seg(100000);
    RDBHandler h;
    EXPECT_FALSE(h.shmConfigure(seg.bytes(), 0, 1000));
    EXPECT_FALSE(h.shmConfigure(nullptr, 2, 1000));
    StderrCapture err;
    EXPECT_FALSE(h.shmConfigure(seg.bytes(), 256, 100000));
    EXPECT_NE(err.stop().find("RDBHandler::shmConfigure:"), std::string::npos);
    EXPECT_EQ(seg.bytes()[0], 0xAA) << "a refused layout writes nothing";
}

TEST(RDBHandlerShmTest, ASegmentTooSmallForItsBuffersGetsEmptyBuffersAndAMessage)
{
    // The space needed before the first buffer is 12 + 36 * buffers. That is 48 for one buffer,
    // which leaves exactly nothing, 84 for two and 120 for three, more than the totals given. A
    // total of 8 does not even hold the header.
    struct Case
    {
        unsigned buffers;
        size_t total;
    } cases[] = {{1, 48}, {2, 60}, {3, 20}, {2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        Segment seg(c.total);
        RDBHandler h;
        StderrCapture err;
        // The call still succeeds: lack of room shows on stderr and as buffers of size 0, so a
        // caller that needs space has to check the size.
        EXPECT_TRUE(h.shmConfigure(seg.bytes(), c.buffers, c.total));
        EXPECT_EQ(err.stop(), "RDBHandler::shmConfigure: insufficient data size for shared memory!\n");
        EXPECT_TRUE(seg.guardIntact()) << "nothing is written past the total";
        for (unsigned i = 0; i < c.buffers; ++i) {
            EXPECT_EQ(h.shmBufferGetSize(i), 0u);
            std::vector<uint32_t> msg = makeMsg(40);
            EXPECT_FALSE(h.addMsgToShm(i, asMsg(msg)));
        }
    }
}

TEST(RDBHandlerShmTest, ASegmentTooSmallForItsHeaderHasNoHeaderAndNoBuffers)
{
    struct Case
    {
        size_t total;
        const char* message;
    } cases[] = {
        {0, ""},
        {8, "RDBHandler::shmConfigure: insufficient data size for shared memory!\n"},
        {11, "RDBHandler::shmConfigure: insufficient data size for shared memory!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        // The bytes behind the total hold an earlier layout of two buffers, which must
        // neither be read nor written.
        Segment seg(1000);
        RDBHandler earlier;
        ASSERT_TRUE(earlier.shmConfigure(seg.bytes(), 2, 1000));
        std::vector<unsigned char> before(seg.bytes() + c.total, seg.bytes() + 1000);
        RDBHandler h;
        StderrCapture err;
        // The handler has to go by the total it is given and not by the plausible header and
        // descriptions that still lie in memory at this address.
        EXPECT_TRUE(h.shmConfigure(seg.bytes(), 2, c.total));
        EXPECT_EQ(err.stop(), c.message);
        EXPECT_EQ(h.shmGetHdr(), nullptr);
        EXPECT_EQ(h.shmGetNoBuffers(), 0u);
        h.shmHdrUpdate();
        std::vector<uint32_t> msg = makeMsg(40);
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ(h.shmBufferGetInfo(i), nullptr);
            EXPECT_EQ(h.shmBufferGetPtr(i), nullptr);
            // A buffer that cannot be reached counts as locked, so code that looks for an unlocked
            // buffer does not mistake it for a free one.
            EXPECT_TRUE(h.shmBufferIsLocked(i));
            EXPECT_FALSE(h.shmBufferClear(i, true));
            EXPECT_FALSE(h.addMsgToShm(i, asMsg(msg)));
            h.shmBufferSetFlags(i, 0x6);
        }
        int last = 0;
        EXPECT_FALSE(h.shmWriteMsg(asMsg(msg), 0x2, last, 0.0));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), seg.bytes() + c.total))
            << "nothing is written past the total";
    }
}

TEST(RDBHandlerShmTest, BadIndicesAndAMissingSegmentGiveNeutralResults)
{
    Segment seg(1000);
    RDBHandler configured;
    ASSERT_TRUE(configured.shmConfigure(seg.bytes(), 2, 1000));
    RDBHandler none;
    std::vector<uint32_t> msg = makeMsg(40);
    // Index 2 is one past the last of two buffers, 255 is far outside, and the third handler was
    // never given a segment, so even index 0 is invalid there.
    struct Case
    {
        RDBHandler* h;
        unsigned index;
    } cases[] = {{&configured, 2}, {&configured, 255}, {&none, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.h->shmBufferGetInfo(c.index), nullptr);
        EXPECT_EQ(c.h->shmBufferGetPtr(c.index), nullptr);
        EXPECT_EQ(c.h->shmBufferGetSize(c.index), 0u);
        EXPECT_EQ(c.h->shmBufferGetFlags(c.index), 0u);
        EXPECT_TRUE(c.h->shmBufferIsLocked(c.index));
        // An empty mask is contained in every flag word, yet the answer is false because there is
        // no flag word to look at.
        EXPECT_FALSE(c.h->shmBufferHasFlags(c.index, 0));
        EXPECT_FALSE(c.h->shmBufferLock(c.index));
        EXPECT_FALSE(c.h->shmBufferRelease(c.index));
        EXPECT_FALSE(c.h->shmBufferClear(c.index, true));
        EXPECT_EQ(c.h->shmBufferGetUsedSize(c.index), 0u);
        EXPECT_FALSE(c.h->addMsgToShm(c.index, asMsg(msg)));
        c.h->shmBufferSetFlags(c.index, 6);
        c.h->shmBufferSetSize(c.index, 5);
    }
    EXPECT_EQ(none.shmGetNoBuffers(), 0u);
    none.shmHdrUpdate();
    EXPECT_FALSE(none.shmSetAddress(nullptr));
}

TEST(RDBHandlerShmTest, MessagesAreAppendedBehindTheUsedPartUntilTheBufferIsFull)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    std::vector<uint32_t> a = makeMsg(40, 1, 0x21), b = makeMsg(64, 2, 0x22), c = makeMsg(200, 3, 0x23);
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 0u);
    EXPECT_TRUE(h.addMsgToShm(0, asMsg(a)));
    EXPECT_TRUE(h.addMsgToShm(0, asMsg(b)));
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 104u);
    EXPECT_TRUE(h.addMsgToShm(0, asMsg(c)));
    const unsigned char* buf = static_cast<unsigned char*>(h.shmBufferGetPtr(0));
    EXPECT_EQ(std::memcmp(buf + 104, c.data(), 200), 0);
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 304u);
    // 458 - 304 leaves 154 bytes. A message of 155 is refused, and one of 154 fills the buffer to
    // its last byte.
    std::vector<uint32_t> big = makeMsg(458 - 304 + 1);
    EXPECT_FALSE(h.addMsgToShm(0, asMsg(big)));
    std::vector<uint32_t> exact = makeMsg(458 - 304);
    EXPECT_TRUE(h.addMsgToShm(0, asMsg(exact)));
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 458u);
    EXPECT_EQ(h.shmBufferGetUsedSize(1), 0u) << "the other buffer is untouched";
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, UsedSizeStopsAtMessagesThatClaimMoreThanTheBufferHolds)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    std::vector<uint32_t> a = makeMsg(40);
    ASSERT_TRUE(h.addMsgToShm(0, asMsg(a)));
    unsigned char* buf = static_cast<unsigned char*>(h.shmBufferGetPtr(0));
    RDB_MSG_HDR_t bogus;
    std::memcpy(&bogus, a.data(), sizeof(bogus));
    // The used size comes from stepping over one message after another, and each pair here would
    // mislead that walk. 24 + 0xFFFFFFF0 wraps to 8 in 32 bits and looks small, 0xFFFFFFFF twice
    // wraps as well, 0 + 0 would never advance, and 24 + 458 = 482 exceeds the 418 bytes left
    // behind the first message.
    struct Case
    {
        uint32_t headerSize, dataSize;
    } cases[] = {{24, 0xFFFFFFF0u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0}, {24, 458}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataSize);
        bogus.headerSize = c.headerSize;
        bogus.dataSize = c.dataSize;
        std::memcpy(buf + 40, &bogus, sizeof(bogus));
        EXPECT_EQ(h.shmBufferGetUsedSize(0), 40u);
    }
}

TEST(RDBHandlerShmTest, MapWithAdjustShrinksTheBufferAndMovesTheOnesBehind)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    ASSERT_NE(h.addPackage(1.0, 7, RDB_PKG_ID_COORD, 1, false, 0, false), nullptr);
    // One 40-byte element gives 24 + 16 + 40 = 80 bytes, so buffer 1 moves from 542 to 164 and
    // dataSize becomes 36 + 80 + 36 + 458 = 610.
    uint32_t total = h.getMsgTotalSize();
    ASSERT_LT(total, 458u);
    EXPECT_TRUE(h.mapMsgToShm(0, true));
    EXPECT_EQ(h.shmBufferGetSize(0), total);
    EXPECT_EQ(h.shmBufferGetInfo(1)->offset, 84u + total);
    EXPECT_EQ(h.shmGetHdr()->dataSize, 36u + total + 36u + 458u);
    EXPECT_EQ(std::memcmp(h.shmBufferGetPtr(0), h.getMsg(), total), 0);
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, MapReportsFalseWhenNothingWasCopied)
{
    Segment seg(200);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 1, 200));
    EXPECT_FALSE(h.mapMsgToShm(0, false)) << "no message yet";
    // Two extended object states make 24 + 16 + 2 * 208 = 456 bytes. That exceeds the 152 bytes of
    // the buffer, and a grown buffer would end at 48 + 456 = 504, beyond the 200 of the segment.
    ASSERT_NE(h.addPackage(1.0, 7, RDB_PKG_ID_OBJECT_STATE, 2, true, 0, false), nullptr);
    ASSERT_GT(h.getMsgTotalSize(), 200u - 48u);
    EXPECT_FALSE(h.mapMsgToShm(0, false));
    EXPECT_FALSE(h.mapMsgToShm(0, true)) << "the message would end beyond the segment";
    EXPECT_EQ(h.shmBufferGetSize(0), 200u - 48u) << "sizes are unchanged when it does not fit";
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, MapWithAdjustOnASegmentOfUnknownSizeKeepsTheBuffersInsideTheLayout)
{
    Segment seg(1000);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg.bytes(), 2, 1000));
    RDBHandler h;
    // No size is passed, so the handler can judge limits just from the layout in memory, whose
    // last buffer ends at 542 + 458 = 1000.
    ASSERT_TRUE(h.shmSetAddress(seg.bytes()));
    // 24 + 16 + 15 * 40 = 640 bytes: more than buffer 0 holds, less than the segment
    // from buffer 0 on; growing buffer 0 would push buffer 1 past the layout's end.
    ASSERT_NE(h.addPackage(1.0, 7, RDB_PKG_ID_COORD, 15, false, 0, false), nullptr);
    ASSERT_EQ(h.getMsgTotalSize(), 640u);
    // Growing buffer 0 to 640 would move buffer 1 to 724 and its end to 1182. The refusal must
    // leave both descriptions as they were, as the next checks show.
    EXPECT_FALSE(h.mapMsgToShm(0, true));
    EXPECT_EQ(h.shmBufferGetSize(0), 458u);
    EXPECT_EQ(h.shmBufferGetInfo(1)->offset, 542u);
    EXPECT_TRUE(h.shmBufferClear(1, true));
    EXPECT_TRUE(seg.guardIntact());
    // Growing the last buffer would reach past the layout as well; shrinking is fine.
    EXPECT_FALSE(h.mapMsgToShm(1, true));
    RDBHandler small;
    ASSERT_TRUE(small.shmSetAddress(seg.bytes()));
    ASSERT_NE(small.addPackage(1.0, 7, RDB_PKG_ID_COORD, 4, false, 0, false), nullptr);
    ASSERT_EQ(small.getMsgTotalSize(), 200u);
    EXPECT_TRUE(small.mapMsgToShm(0, true));
    EXPECT_EQ(small.shmBufferGetSize(0), 200u);
    EXPECT_EQ(small.shmBufferGetInfo(1)->offset, 284u);
    EXPECT_EQ(std::memcmp(small.shmBufferGetPtr(0), small.getMsg(), 200), 0);
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, ALockedBufferRefusesAnUnforcedClear)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    std::vector<uint32_t> a = makeMsg(40);
    ASSERT_TRUE(h.addMsgToShm(1, asMsg(a)));
    ASSERT_TRUE(h.shmBufferLock(1));
    EXPECT_TRUE(h.shmBufferIsLocked(1));
    EXPECT_FALSE(h.shmBufferClear(1, false));
    EXPECT_EQ(h.shmBufferGetUsedSize(1), 40u);
    EXPECT_TRUE(h.shmBufferClear(1, true));
    EXPECT_EQ(h.shmBufferGetUsedSize(1), 0u);
    ASSERT_TRUE(h.shmBufferRelease(1));
    EXPECT_FALSE(h.shmBufferIsLocked(1));
}

TEST(RDBHandlerShmTest, FlagOperationsChangeOnlyTheirBits)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    h.shmBufferSetFlags(0, 0x6);
    EXPECT_TRUE(h.shmBufferHasFlags(0, 0x6));
    EXPECT_FALSE(h.shmBufferHasFlags(0, 0xE));
    EXPECT_FALSE(h.shmBufferIsLocked(0));
    h.shmBufferAddFlags(0, 0x8);
    // The lock is bit 0x1 of the same flag word: 0x6 | 0x8 | 0x1 = 0xF. Taking away 0x2 and then
    // the lock leaves 0xC.
    h.shmBufferLock(0);
    EXPECT_EQ(h.shmBufferGetFlags(0), 0xFu);
    h.shmBufferReleaseFlags(0, 0x2);
    h.shmBufferRelease(0);
    EXPECT_EQ(h.shmBufferGetFlags(0), 0xCu);
    EXPECT_EQ(h.shmBufferGetFlags(1), 0u);
}

TEST(RDBHandlerShmTest, ASegmentWhoseLayoutClaimsMoreThanItsSizeIsNeverAccessedPastItsEnd)
{
    Segment seg(1000);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(seg.bytes(), 2, 1000));
    // Another process rewrites the layout so that buffer 1 reaches past the segment.
    writer.shmBufferGetInfo(1)->bufferSize = 5000;
    // 900 + 5000 lies far beyond 1000. The reader below is told the true size, so it can hold the
    // description against that size before using it.
    writer.shmBufferGetInfo(1)->offset = 900;
    RDBHandler reader;
    ASSERT_TRUE(reader.shmSetAddress(seg.bytes(), 1000));
    EXPECT_EQ(reader.shmBufferGetPtr(1), nullptr);
    EXPECT_FALSE(reader.shmBufferClear(1, true));
    std::vector<uint32_t> a = makeMsg(40);
    EXPECT_FALSE(reader.addMsgToShm(1, asMsg(a)));
    EXPECT_EQ(reader.shmBufferGetUsedSize(1), 0u);
    // A buffer count that claims descriptions beyond the segment.
    reader.shmGetHdr()->noBuffers = 255;
    // Description 30 would begin at 12 + 30 * 36 = 1092, past the 1000 bytes, whatever the header
    // claims.
    EXPECT_EQ(reader.shmBufferGetInfo(30), nullptr);
    EXPECT_TRUE(reader.shmBufferIsLocked(30));
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, WriteMsgAlternatesBuffersAndPublishesTheReleaseMask)
{
    Segment seg(4000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 4000));
    // With -1, meaning no buffer used yet, the first write goes to buffer 0. The call stores the
    // index it used here, and the next call reads it.
    int last = -1;
    std::vector<uint32_t> a = makeMsg(100, 1);
    ASSERT_TRUE(h.shmWriteMsg(asMsg(a), 0x6, last, 0.5));
    EXPECT_EQ(last, 0);
    EXPECT_EQ(h.shmBufferGetFlags(0), 0x6u);
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 100u);
    std::vector<uint32_t> b = makeMsg(120, 2);
    ASSERT_TRUE(h.shmWriteMsg(asMsg(b), 0x6, last, 0.5));
    EXPECT_EQ(last, 1);
    EXPECT_EQ(h.shmBufferGetUsedSize(1), 120u);
    // Buffer 0 still waits for its readers: the third write times out and reports.
    std::vector<uint32_t> c = makeMsg(80, 3);
    StderrCapture err;
    EXPECT_FALSE(h.shmWriteMsg(asMsg(c), 0x6, last, 0.05));
    EXPECT_NE(err.stop().find("RDBHandler::shmWriteMsg: buffer <0> not released"), std::string::npos);
    // After a timeout the index keeps its value, so the retry below aims at buffer 0 again.
    EXPECT_EQ(last, 1);
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 100u) << "the unread buffer is untouched";
    h.shmBufferReleaseFlags(0, 0x6);
    EXPECT_TRUE(h.shmWriteMsg(asMsg(c), 0x6, last, 0.5));
    EXPECT_EQ(last, 0);
    EXPECT_EQ(h.shmBufferGetUsedSize(0), 80u) << "the buffer was cleared before it was filled";
}

TEST(RDBHandlerShmTest, WriteMsgPublishesAnEmptyBufferWhenTheMessageDoesNotFit)
{
    Segment seg(1000);
    RDBHandler h;
    ASSERT_TRUE(h.shmConfigure(seg.bytes(), 2, 1000));
    int last = 1;
    std::vector<uint32_t> small = makeMsg(100);
    ASSERT_TRUE(h.shmWriteMsg(asMsg(small), 0x6, last, 0.5));
    ASSERT_EQ(last, 0);
    h.shmBufferReleaseFlags(0, 0x6);
    std::vector<uint32_t> big = makeMsg(459);
    StderrCapture err;
    EXPECT_FALSE(h.shmWriteMsg(asMsg(big), 0x6, last, 0.5)) << "not written";
    EXPECT_EQ(err.stop(), "") << "silently";
    // Unlike after a timeout the index moves on, because buffer 1 was cleared and handed to the
    // readers.
    EXPECT_EQ(last, 1);
    EXPECT_EQ(h.shmBufferGetFlags(1), 0x6u) << "the readers find the buffer with their bits";
    EXPECT_EQ(h.shmBufferGetUsedSize(1), 0u);
    const unsigned char* buf = static_cast<unsigned char*>(h.shmBufferGetPtr(1));
    EXPECT_EQ(std::count(buf, buf + 458, 0), 458) << "the buffer is empty";
    // The next message goes to the other buffer.
    EXPECT_TRUE(h.shmWriteMsg(asMsg(small), 0x6, last, 0.5));
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(seg.guardIntact());
}

TEST(RDBHandlerShmTest, WriteMsgAlternatesOnlyBetweenTwoBuffers)
{
    // With two buffers the target is the one that last does not name, or buffer 0 when last is -1.
    // With one or three buffers it is buffer 0 whatever last says: {2, 0} gives 1, but {3, 0}
    // gives 0.
    struct Case
    {
        unsigned buffers;
        int last;
        int expected;
    } cases[] = {{2, 0, 1}, {2, 1, 0}, {2, -1, 0}, {1, -1, 0}, {1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffers << " buffers, last " << c.last);
        Segment seg(3000);
        RDBHandler h;
        ASSERT_TRUE(h.shmConfigure(seg.bytes(), c.buffers, 3000));
        int last = c.last;
        std::vector<uint32_t> msg = makeMsg(100);
        ASSERT_TRUE(h.shmWriteMsg(asMsg(msg), 0x2, last, 0.5));
        EXPECT_EQ(last, c.expected);
        EXPECT_EQ(h.shmBufferGetUsedSize(c.expected), 100u);
        EXPECT_EQ(h.shmBufferGetFlags(c.expected), 0x2u);
    }
}

TEST(RDBHandlerShmTest, ABufferOverlappingTheHeaderOrTheDescriptionsIsNoBuffer)
{
    // Segment of unknown size (found by fuzzing): buffer 0 is 4 bytes at offset 0, over the
    // header's headerSize, and the header claims a dataSize of 0x1000. Clearing that buffer
    // zeroed headerSize; the descriptions were then read from offset 0, where buffer 0 became
    // 0x1000 bytes at offset 4, and the next clear wrote far past the 84-byte layout.
    const unsigned char image[84] = {
        0x0c, 0, 0, 0, 0x00, 0x10, 0, 0, 2, 0, 0, 0,                    // header, 2 buffers
        36,   0, 0, 0, 4,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, // buffer 0: 4 bytes at 0
        0,    0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, //
        36,   0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 84, 0, // buffer 1: empty at 84
        0,    0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0};
    auto msg = makeMsg(24);
    // Size 0 stands for an unknown size, so the first round has just the claims in the header to
    // go by. The second round knows the true 84 bytes and must end the same way.
    for (unsigned long size : {0ul, 84ul}) {
        SCOPED_TRACE(size);
        Segment seg(sizeof image);
        std::memcpy(seg.bytes(), image, sizeof image);
        RDBHandler h;
        ASSERT_TRUE(h.shmSetAddress(seg.bytes(), size));
        ASSERT_NE(h.shmBufferGetInfo(0), nullptr);
        EXPECT_EQ(h.shmBufferGetPtr(0), nullptr);
        EXPECT_FALSE(h.shmBufferClear(0, true));
        // Repeated on purpose: had the first clear written over the header, the second one would
        // look for the descriptions in the wrong place.
        EXPECT_FALSE(h.shmBufferClear(0, true));
        EXPECT_FALSE(h.addMsgToShm(0, asMsg(msg)));
        EXPECT_EQ(h.shmBufferGetUsedSize(0), 0u);
        EXPECT_EQ(std::memcmp(seg.bytes(), image, sizeof image), 0);
        // An empty buffer may start exactly at the end of the layout, 12 + 2 * 36 = 84, since it
        // has no byte that could lie outside.
        EXPECT_EQ(h.shmBufferGetPtr(1), seg.bytes() + 84);
        EXPECT_TRUE(seg.guardIntact());
    }

    // Descriptions that are misplaced: over the header (a headerSize below 12 would make
    // buffer 0's bufferSize the word that holds noBuffers), or at an offset that is not a
    // multiple of 4, where their flags word cannot be changed atomically.
    const struct
    {
        const char* what;
        uint32_t headerSize;
    } misplaced[] = {{"over the header", 4}, {"two bytes off", 14}, {"one byte off", 13}, {"three off", 15}};
    for (const auto& c : misplaced) {
        SCOPED_TRACE(c.what);
        // With 120 bytes even a description at offset 15 ends at 51, so lack of room is no reason
        // for the refusals.
        Segment seg(120);
        std::memset(seg.bytes(), 0, 120);
        std::memcpy(seg.bytes(), &c.headerSize, sizeof c.headerSize);
        seg.bytes()[8] = 1;
        const std::vector<unsigned char> image(seg.bytes(), seg.bytes() + 120);
        RDBHandler h;
        ASSERT_TRUE(h.shmSetAddress(seg.bytes(), 120));
        EXPECT_EQ(h.shmBufferGetInfo(0), nullptr);
        EXPECT_EQ(h.shmBufferGetPtr(0), nullptr);
        EXPECT_TRUE(h.shmBufferIsLocked(0));
        // With a headerSize of 4 this write would land on bytes 8 to 11 and turn the buffer count
        // into 255.
        h.shmBufferSetSize(0, 0xFF);
        h.shmBufferSetFlags(0, 0x6);
        EXPECT_EQ(h.shmGetNoBuffers(), 1u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), seg.bytes())) << "nothing was written";
        EXPECT_TRUE(seg.guardIntact());
    }
}
