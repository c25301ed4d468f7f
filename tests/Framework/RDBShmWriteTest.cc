#include "BoundedWait.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "ShmFrameSupport.hh"

#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using namespace SorvekTest;

namespace {

/// A message of `total` bytes: header, then bytes that depend on `seed`.
std::vector<uint32_t> makeMsg(uint32_t total, uint32_t seed)
{
    std::vector<uint32_t> words((total + 3) / 4 + 1);
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    for (uint32_t i = 0; i < total; ++i)
        p[i] = static_cast<unsigned char>(1 + (i * 31 + seed * 17) % 251);
    ShmFrames::writeHeader(p, total, seed);
    return words;
}

RDB_MSG_t* asMsg(std::vector<uint32_t>& words)
{
    return reinterpret_cast<RDB_MSG_t*>(words.data());
}

/// What clearing the whole buffer and appending the message leaves.
std::vector<unsigned char> fullClearThenCopy(uint32_t bufferSize, std::vector<uint32_t>& msg, uint32_t total)
{
    std::vector<unsigned char> bytes(bufferSize, 0);
    if (total <= bufferSize)
        std::memcpy(bytes.data(), msg.data(), total);
    return bytes;
}

/// Things other writers (or this one, with the plain operations) do to a buffer
/// between two writes.
enum class Damage
{
    none,
    strayBytesBehindTheMessages, ///< non-zero bytes right behind the used part
    headerClaimingTooMuch,       ///< the first message claims more than the buffer holds
    shortenedFirstMessage,       ///< the first message claims less than it took
    shortenedOverZeros,          ///< the same, with zeros right behind its new end
    messageAppendedByAnother,    ///< a second message appended behind the first
    mappedShorterMessage,        ///< mapMsgToShm of a shorter message over the old one
    bufferShrunk,                ///< another process made the buffer smaller
    newWriter,                   ///< a new writer object takes over the segment
    longerMessageZeroAtOldEnd    ///< a longer message over the old one, zeros where the old one ended
};

void damage(Damage d, RDBHandler& other, unsigned char* buf, uint32_t& bufferSize)
{
    switch (d) {
    case Damage::none:
    case Damage::newWriter:
        break;
    case Damage::strayBytesBehindTheMessages: {
        uint32_t used = other.shmBufferGetUsedSize(0);
        for (uint32_t i = used; i < used + 7 && i < bufferSize; ++i)
            buf[i] = 0x5C;
        break;
    }
    case Damage::headerClaimingTooMuch: {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, buf, sizeof hdr);
        hdr.dataSize = 0xFFFFFF00u;
        std::memcpy(buf, &hdr, sizeof hdr);
        break;
    }
    case Damage::shortenedFirstMessage: {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, buf, sizeof hdr);
        hdr.dataSize = hdr.dataSize / 3;
        std::memcpy(buf, &hdr, sizeof hdr);
        break;
    }
    case Damage::shortenedOverZeros: {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, buf, sizeof hdr);
        uint32_t total = (hdr.headerSize + hdr.dataSize) / 3;
        hdr.dataSize = total - hdr.headerSize;
        std::memcpy(buf, &hdr, sizeof hdr);
        std::memset(buf + total, 0, sizeof(RDB_MSG_HDR_t));
        break;
    }
    case Damage::messageAppendedByAnother: {
        std::vector<uint32_t> extra = makeMsg(300, 99);
        other.addMsgToShm(0, asMsg(extra));
        break;
    }
    case Damage::mappedShorterMessage:
        other.initMsg();
        other.addPackage(1.0, 3, RDB_PKG_ID_COORD, 1, false, 0, false);
        other.mapMsgToShm(0, false);
        break;
    case Damage::bufferShrunk:
        bufferSize -= 1000;
        other.shmBufferSetSize(0, bufferSize);
        break;
    case Damage::longerMessageZeroAtOldEnd: {
        // Written as another writer that follows the layout would: the bytes right
        // behind the old end look as the writer left them, only the header tells.
        uint32_t used = other.shmBufferGetUsedSize(0);
        std::vector<uint32_t> longer = makeMsg(used + 300, 77);
        std::memset(reinterpret_cast<unsigned char*>(longer.data()) + used, 0, sizeof(RDB_MSG_HDR_t));
        std::memcpy(buf, longer.data(), used + 300);
        break;
    }
    }
}

} // namespace

TEST(RDBShmWriteTest, AWriteLeavesExactlyWhatAFullClearAndCopyLeave)
{
    const uint32_t kTotal = 12 + 36 + 6000;
    struct Step
    {
        Damage before;
        uint32_t size;
    };
    // Larger and smaller messages, one too large for the buffer, one that fills it,
    // and damaged contents of every kind before the next write.
    const std::vector<Step> steps = {
        {Damage::none, 2000},
        {Damage::none, 500},
        {Damage::none, 24},
        {Damage::none, 4000},
        {Damage::none, 7000},
        {Damage::none, 100},
        {Damage::none, 6000},
        {Damage::none, 300},
        {Damage::strayBytesBehindTheMessages, 200},
        {Damage::none, 3000},
        {Damage::headerClaimingTooMuch, 100},
        {Damage::none, 2500},
        {Damage::shortenedFirstMessage, 400},
        {Damage::none, 1800},
        {Damage::shortenedOverZeros, 100},
        {Damage::none, 2400},
        {Damage::messageAppendedByAnother, 600},
        {Damage::none, 1600},
        {Damage::mappedShorterMessage, 900},
        {Damage::none, 4500},
        {Damage::bufferShrunk, 1000},
        {Damage::none, 4800},
        {Damage::newWriter, 50},
        {Damage::none, 700},
        {Damage::longerMessageZeroAtOldEnd, 200},
        {Damage::none, 100},
    };
    std::vector<uint32_t> words(kTotal / 4 + 16, 0xA5A5A5A5u);
    unsigned char* seg = reinterpret_cast<unsigned char*>(words.data());
    auto writer = std::make_unique<RDBHandler>();
    ASSERT_TRUE(writer->shmConfigure(seg, 1, kTotal));
    RDBHandler other;
    ASSERT_TRUE(other.shmSetAddress(seg, kTotal));
    unsigned char* buf = static_cast<unsigned char*>(writer->shmBufferGetPtr(0));
    uint32_t bufferSize = writer->shmBufferGetSize(0);
    // The buffer starts out with a left-over of an earlier run behind a used part.
    std::memset(buf, 0x77, bufferSize);
    int last = -1;
    uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << "step " << seed << ", damage " << int(step.before) << ", size " << step.size);
        damage(step.before, other, buf, bufferSize);
        if (step.before == Damage::newWriter) {
            writer = std::make_unique<RDBHandler>();
            ASSERT_TRUE(writer->shmSetAddress(seg, kTotal));
        }
        std::vector<uint32_t> msg = makeMsg(step.size, seed++);
        bool fits = step.size <= bufferSize;
        EXPECT_EQ(writer->shmWriteMsg(asMsg(msg), 0, last, 1.0), fits);
        EXPECT_EQ(writer->shmLastResult(), fits ? RDBHandler::shmOk : RDBHandler::shmTooLarge);
        std::vector<unsigned char> expected = fullClearThenCopy(bufferSize, msg, step.size);
        EXPECT_EQ(std::memcmp(buf, expected.data(), bufferSize), 0);
    }
    for (size_t i = kTotal; i < words.size() * 4; ++i)
        ASSERT_EQ(seg[i], 0xA5) << "written past the segment at " << i;
}

TEST(RDBShmWriteTest, AWriteTouchesOnlyTheBytesThatChange)
{
    // A 64-page segment whose pages behind the first two are made inaccessible once the
    // writer has written it: writes of messages that end in the first page may then
    // touch only the first two pages (the old messages' stretch), or the child faults.
    ChildResult r = runInChild([] {
        const long page = sysconf(_SC_PAGESIZE);
        const size_t total = 64 * page;
        void* area = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return 1;
        RDBHandler writer;
        if (!writer.shmConfigure(area, 2, total))
            return 2;
        int last = -1;
        const uint32_t sizes[] = {3000, 3000, 100, 2500, 24, 1800, 3100, 700, 700, 2000};
        for (int i = 0; i < 2; ++i) {
            std::vector<uint32_t> first = makeMsg(sizes[i], 1);
            if (!writer.shmWriteMsg(asMsg(first), 0, last, 1.0))
                return 3;
        }
        // Buffer 1 starts in the middle of the segment; protect everything but the first
        // two pages of each buffer.
        unsigned char* base = static_cast<unsigned char*>(area);
        for (unsigned b = 0; b < 2; ++b) {
            uintptr_t start = reinterpret_cast<uintptr_t>(writer.shmBufferGetPtr(b));
            uintptr_t from = (start + 2 * page + page - 1) / page * page;
            uintptr_t to = b == 0 ? reinterpret_cast<uintptr_t>(writer.shmBufferGetPtr(1)) / page * page
                                  : reinterpret_cast<uintptr_t>(base + total);
            if (to > from && mprotect(reinterpret_cast<void*>(from), to - from, PROT_NONE) != 0)
                return 4;
        }
        for (int round = 0; round < 50; ++round)
            for (uint32_t size : sizes) {
                std::vector<uint32_t> msg = makeMsg(size, round);
                if (!writer.shmWriteMsg(asMsg(msg), 0, last, 1.0))
                    return 5;
            }
        return 0;
    });
    EXPECT_EQ(r.status, 0) << "a status of " << 128 + SIGSEGV
                           << " means the writer touched bytes it need not\n"
                           << r.err;
}

TEST(RDBShmWriteTest, TheWriterSaysWhyAWriteFailed)
{
    std::vector<uint32_t> words(1000, 0);
    unsigned char* seg = reinterpret_cast<unsigned char*>(words.data());
    std::vector<uint32_t> small = makeMsg(100, 1), large = makeMsg(3000, 2);
    struct Case
    {
        const char* name;
        std::function<void(RDBHandler&)> arrange;
        RDB_MSG_t* msg;
        RDBHandler::ShmResult expected;
    };
    const Case cases[] = {
        {"written", [&](RDBHandler& h) { h.shmConfigure(seg, 2, 4000); }, asMsg(small), RDBHandler::shmOk},
        {"no segment", [](RDBHandler&) {}, asMsg(small), RDBHandler::shmNoSegment},
        {"segment smaller than its header", [&](RDBHandler& h) { h.shmSetAddress(seg, 8); }, asMsg(small),
         RDBHandler::shmNoSegment},
        {"no message", [&](RDBHandler& h) { h.shmConfigure(seg, 2, 4000); }, nullptr,
         RDBHandler::shmNoMessage},
        {"message larger than the buffer", [&](RDBHandler& h) { h.shmConfigure(seg, 2, 4000); }, asMsg(large),
         RDBHandler::shmTooLarge},
        {"buffer not released in time",
         [&](RDBHandler& h) {
             h.shmConfigure(seg, 2, 4000);
             h.shmBufferSetFlags(0, 0x4);
         },
         asMsg(small), RDBHandler::shmTimeOut},
        {"no buffers",
         [&](RDBHandler& h) {
             h.shmConfigure(seg, 2, 4000);
             h.shmGetHdr()->noBuffers = 0;
         },
         asMsg(small), RDBHandler::shmDamaged},
        {"buffer outside the segment",
         [&](RDBHandler& h) {
             h.shmConfigure(seg, 2, 4000);
             h.shmBufferGetInfo(0)->offset = 3990;
         },
         asMsg(small), RDBHandler::shmDamaged},
        {"description outside the segment",
         [&](RDBHandler& h) {
             h.shmConfigure(seg, 2, 4000);
             h.shmGetHdr()->headerSize = 3980;
         },
         asMsg(small), RDBHandler::shmDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(words.begin(), words.end(), 0);
        RDBHandler h;
        c.arrange(h);
        int last = 1;
        StderrCapture err;
        bool ok = h.shmWriteMsg(c.msg, 0x2, last, 0.01);
        err.stop();
        EXPECT_EQ(ok, c.expected == RDBHandler::shmOk);
        EXPECT_STREQ(RDBHandler::shmResultName(h.shmLastResult()), RDBHandler::shmResultName(c.expected));
    }
}

TEST(RDBShmWriteTest, TheReaderSaysWhyAReadFailedAndRefusesASegmentOfUnknownSize)
{
    std::vector<uint32_t> words(1000, 0);
    unsigned char* seg = reinterpret_cast<unsigned char*>(words.data());
    struct Case
    {
        const char* name;
        std::function<void(RDBHandler&)> arrange;
        void* segment;
        unsigned long size;
        int expectedCount;
        RDBHandler::ShmResult expected;
        const char* report;
    };
    std::vector<uint32_t> msg = makeMsg(100, 1);
    auto configured = [&](RDBHandler& h) { h.shmConfigure(seg, 2, 4000); };
    const Case cases[] = {
        {"read",
         [&](RDBHandler& h) {
             configured(h);
             int last = -1;
             h.shmWriteMsg(asMsg(msg), 0x2, last, 0.1);
         },
         seg, 4000, 1, RDBHandler::shmOk, ""},
        {"no segment", configured, nullptr, 4000, -1, RDBHandler::shmNoSegment, ""},
        {"size not known", configured, seg, 0, -1, RDBHandler::shmNoSegment,
         "RDBShmReader::RDBShmReader: segment size not known: reads are refused\n"},
        {"segment smaller than its header", configured, seg, 8, -1, RDBHandler::shmNoSegment, ""},
        {"nothing ready in time", configured, seg, 4000, -1, RDBHandler::shmTimeOut, ""},
        {"no buffers",
         [&](RDBHandler& h) {
             configured(h);
             h.shmGetHdr()->noBuffers = 0;
         },
         seg, 4000, -1, RDBHandler::shmDamaged, ""},
        {"ready buffer outside the segment",
         [&](RDBHandler& h) {
             configured(h);
             h.shmBufferGetInfo(0)->offset = 3990;
             h.shmBufferSetFlags(0, 0x2);
         },
         seg, 4000, -1, RDBHandler::shmDamaged, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(words.begin(), words.end(), 0);
        RDBHandler h;
        c.arrange(h);
        StderrCapture err;
        RDBShmReader reader(c.segment, c.size, 0x2);
        int n = reader.read([](RDB_MSG_t*) {}, 0.01);
        EXPECT_EQ(err.stop(), c.report);
        EXPECT_EQ(n, c.expectedCount);
        EXPECT_STREQ(RDBHandler::shmResultName(reader.lastResult()), RDBHandler::shmResultName(c.expected));
    }
}

TEST(RDBShmWriteTest, AHandlerGivenOnlyAnAddressIsBoundedByTheMappingThatHoldsIt)
{
    // The layout claims a buffer far beyond the segment; the segment is mapped right in
    // front of an inaccessible page, so that any access past its end ends the child.
    const unsigned long kSize = 3 * 4096;
    ShmKeyGuard key(uniqueIpcKey());
    Framework::ShdMem mem(key.key(), kSize, true);
    ASSERT_NE(mem.getStart(), nullptr);
    ChildResult r = runInChild([&] {
        long page = sysconf(_SC_PAGESIZE);
        void* area =
            mmap(nullptr, kSize + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED)
            return 1;
        void* seg = shmat(shmget(key.key(), 0, 0), area, SHM_REMAP);
        if (seg != area)
            return 2;
        RDBHandler layout;
        layout.shmConfigure(seg, 1, kSize);
        layout.shmBufferSetSize(0, 1u << 20);
        RDBHandler h;
        if (!h.shmSetAddress(seg))
            return 3;
        if (h.shmBufferGetPtr(0) || h.shmBufferClear(0, true))
            return 4;
        std::vector<uint32_t> msg = makeMsg(100, 1);
        int last = -1;
        if (h.shmWriteMsg(asMsg(msg), 0x2, last, 0.1) || h.shmLastResult() != RDBHandler::shmDamaged)
            return 5;
        // A buffer that fits the mapping is used.
        layout.shmBufferSetSize(0, kSize - 48);
        if (!h.shmWriteMsg(asMsg(msg), 0x2, last, 0.1))
            return 6;
        // An address inside the segment: the extent runs from there to the mapping's end.
        unsigned char* inside = static_cast<unsigned char*>(seg) + 2 * page;
        RDBHandler in;
        if (!in.shmSetAddress(inside) || !in.shmConfigure(inside, 1, 0) || !in.shmSetAddress(inside))
            return 7;
        std::memset(inside, 0, 48);
        uint32_t headerSize = 12, bufferSize = 4096 - 48 + 1;
        inside[8] = 1;
        std::memcpy(inside, &headerSize, 4);
        std::memcpy(inside + 12, &headerSize, 4);
        std::memcpy(inside + 12 + 4, &bufferSize, 4);
        uint32_t offset = 48;
        std::memcpy(inside + 12 + 16, &offset, 4);
        if (in.shmBufferGetPtr(0) || in.shmBufferClear(0, true))
            return 8; // one byte too many for the mapping
        bufferSize -= 1;
        std::memcpy(inside + 12 + 4, &bufferSize, 4);
        if (!in.shmBufferClear(0, true))
            return 9;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RDBShmWriteTest, AnAddressInNoReadableMappingIsRefused)
{
    long page = sysconf(_SC_PAGESIZE);
    void* gone = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(munmap(gone, page), 0);
    void* closed = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(closed, MAP_FAILED);
    for (void* addr : {gone, closed}) {
        SCOPED_TRACE(addr == gone ? "unmapped" : "inaccessible");
        RDBHandler h;
        StderrCapture err;
        EXPECT_FALSE(h.shmSetAddress(addr));
        EXPECT_NE(err.stop().find("RDBHandler::shmSetAddress: address <"), std::string::npos);
        EXPECT_EQ(h.shmGetHdr(), nullptr);
        EXPECT_EQ(h.shmGetNoBuffers(), 0u);
        std::vector<uint32_t> msg = makeMsg(100, 1);
        int last = -1;
        EXPECT_FALSE(h.shmWriteMsg(asMsg(msg), 0x2, last, 0.0));
        EXPECT_EQ(h.shmLastResult(), RDBHandler::shmNoSegment);
    }
    munmap(closed, page);
}

TEST(RDBShmWriteTest, TheWaitsLeaveTheProcessTimerSlackAsItIs)
{
    ChildResult r = runInChild([] {
        int before = prctl(PR_GET_TIMERSLACK);
        std::vector<uint32_t> words(1000, 0);
        RDBHandler h;
        h.shmConfigure(words.data(), 2, 4000);
        h.shmSetSpinBound(0.001);
        h.shmBufferSetFlags(0, 0x4);
        std::vector<uint32_t> msg = makeMsg(100, 1);
        int last = 1;
        h.shmWriteMsg(asMsg(msg), 0x2, last, 0.01);
        RDBShmReader reader(words.data(), 4000, 0x8);
        reader.read([](RDB_MSG_t*) {}, 0.01);
        return prctl(PR_GET_TIMERSLACK) == before ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RDBShmWriteTest, AReaderTakenBackAfterAnOfferReadsItsFramesInOrder)
{
    // Writer, a live reader (bit 0x4) and a reader that stops (bit 0x2), stepped by
    // hand in one process. The stopped reader is taken for dead; it starts again
    // after the offered frame has been followed by another, so that the writer learns
    // of it only when it comes back to the offered buffer, whose neighbour holds a
    // newer frame without the reader's bit.
    const unsigned long kSize = 8192;
    std::vector<uint32_t> words(kSize / 4, 0);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(words.data(), 2, kSize));
    writer.shmSetDeadReaderTimeOuts(1);
    RDBShmReader live(words.data(), kSize, 0x4);
    int last = -1;
    uint32_t frame = 1;
    std::vector<uint32_t> liveFrames;
    StderrCapture err;
    auto write = [&] {
        std::vector<uint32_t> msg = makeMsg(200, frame);
        bool ok = writer.shmWriteMsg(asMsg(msg), 0x6, last, 0.0);
        if (ok)
            ++frame;
        return ok;
    };
    auto liveReads = [&] {
        return live.read([&](RDB_MSG_t* msg) { liveFrames.push_back(msg->hdr.frameNo); }, 0.0) == 1;
    };
    // Frames 1 and 2 go unread by the stopped reader; the third write times out once
    // and takes it for dead.
    ASSERT_TRUE(write());
    ASSERT_TRUE(liveReads());
    ASSERT_TRUE(write());
    ASSERT_TRUE(liveReads());
    ASSERT_TRUE(write());
    ASSERT_EQ(writer.shmDeadReaders(), 0x2u);
    ASSERT_TRUE(liveReads());
    // Write on until a frame is offered to it again.
    Util::BoundedWait bound(5.0);
    while (!(writer.shmBufferGetFlags(static_cast<unsigned>(last)) & 0x2)) {
        ASSERT_FALSE(bound.expired()) << "no frame offered";
        usleep(1000);
        ASSERT_TRUE(write());
        ASSERT_TRUE(liveReads());
    }
    const uint32_t offered = frame - 1;
    ASSERT_TRUE(write()); // the next frame, in the other buffer, without its bit
    ASSERT_TRUE(liveReads());
    RDBShmReader again(words.data(), kSize, 0x2);
    std::vector<uint32_t> againFrames;
    auto againReads = [&] {
        return again.read([&](RDB_MSG_t* msg) { againFrames.push_back(msg->hdr.frameNo); }, 0.0);
    };
    ASSERT_EQ(againReads(), 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(write());
        ASSERT_TRUE(liveReads());
        againReads();
    }
    EXPECT_EQ(writer.shmDeadReaders(), 0u);
    ASSERT_GE(againFrames.size(), 4u);
    EXPECT_EQ(againFrames.front(), offered);
    for (size_t i = 1; i < againFrames.size(); ++i)
        EXPECT_GT(againFrames[i], againFrames[i - 1]) << "frames out of order at " << i;
    for (size_t i = 1; i < liveFrames.size(); ++i)
        EXPECT_EQ(liveFrames[i], liveFrames[i - 1] + 1) << "the live reader missed a frame";
    EXPECT_EQ(againFrames.back(), frame - 1) << "the reader taken back gets the newest frames";
    err.stop();
}

TEST(RDBShmWriteTest, AWriterFollowsABufferThatAnotherHandlerMoved)
{
    // Two buffers in a private area; no reader bits, so that every buffer is free
    // again at once. Between writes another handler moves buffer 1: by resizing
    // buffer 0 and laying the buffers out again (the next write to buffer 1 goes to
    // its new place), or by writing another offset into its description alone (the
    // writer goes there within a few writes, and never outside the segment).
    const uint32_t kTotal = 12 + 2 * 36 + 2 * 4000;
    std::vector<uint32_t> words(kTotal / 4 + 16, 0xA5A5A5A5u);
    unsigned char* seg = reinterpret_cast<unsigned char*>(words.data());
    struct Move
    {
        const char* how;
        std::function<void(RDBHandler&)> move;
        int mostWrites; ///< writes to buffer 1 until the writer is there
    };
    const std::vector<Move> moves = {
        {"buffer 0 resized, layout updated",
         [](RDBHandler& other) {
             other.shmBufferSetSize(0, 3000);
             other.shmHdrUpdate();
         },
         1},
        {"buffer 1's offset rewritten alone",
         [](RDBHandler& other) { other.shmBufferGetInfo(1)->offset -= 500; }, 16},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.how);
        RDBHandler writer;
        ASSERT_TRUE(writer.shmConfigure(seg, 2, kTotal));
        RDBHandler other;
        ASSERT_TRUE(other.shmSetAddress(seg, kTotal));
        int last = -1;
        uint32_t seed = 1;
        for (int i = 0; i < 40; ++i) { // both buffers known to the writer
            std::vector<uint32_t> msg = makeMsg(600, seed++);
            ASSERT_TRUE(writer.shmWriteMsg(asMsg(msg), 0, last, 1.0));
        }
        m.move(other);
        const unsigned char* moved = static_cast<unsigned char*>(other.shmBufferGetPtr(1));
        ASSERT_NE(moved, nullptr);
        int writes = 0;
        bool there = false;
        while (!there && writes < 40) {
            std::vector<uint32_t> msg = makeMsg(600, seed++);
            ASSERT_TRUE(writer.shmWriteMsg(asMsg(msg), 0, last, 1.0));
            if (last == 1) {
                ++writes;
                there = std::memcmp(moved, msg.data(), 600) == 0;
            }
        }
        EXPECT_TRUE(there);
        EXPECT_LE(writes, m.mostWrites);
        for (size_t i = kTotal; i < words.size() * 4; ++i)
            ASSERT_EQ(seg[i], 0xA5) << "written past the segment at " << i;
    }
}
