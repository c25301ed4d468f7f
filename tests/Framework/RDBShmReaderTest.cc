#include "RDBShmReader.hh"
#include "ShdMem.hh"

#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <vector>

using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace SorvekTest;

namespace {

const unsigned kFrames = 10000;

uint32_t fnv1a(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

/// Frame `frame` as a message: header, then a payload whose length and bytes depend on
/// the frame, then the payload's checksum.
std::vector<uint32_t> frameMsg(uint32_t frame)
{
    uint32_t payload = 16 + (frame * 7919u) % 1500u;
    uint32_t total = sizeof(RDB_MSG_HDR_t) + payload + 4;
    std::vector<uint32_t> words((total + 3) / 4);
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
    uint32_t x = frame * 2654435761u + 1;
    for (uint32_t i = 0; i < payload; ++i) {
        x = x * 1103515245u + 12345u;
        p[sizeof(hdr) + i] = static_cast<unsigned char>(x >> 16);
    }
    uint32_t sum = fnv1a(p + sizeof(hdr), payload);
    std::memcpy(p + sizeof(hdr) + payload, &sum, 4);
    return words;
}

/// 0 when `msg` is frame `expected`, whole; else a code that names the fault.
int checkFrame(RDB_MSG_t* msg, uint32_t expected)
{
    if (msg->hdr.frameNo != expected)
        return 10;
    uint32_t payload = msg->hdr.dataSize - 4;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg) + sizeof(RDB_MSG_HDR_t);
    uint32_t sum;
    std::memcpy(&sum, p + payload, 4);
    return sum == fnv1a(p, payload) ? 0 : 11;
}

/// Reads frames 1..kFrames with `mask`; 0 when all came whole, in order, from
/// alternating buffers.
int readAll(void* segment, unsigned long size, unsigned int mask)
{
    RDBShmReader reader(segment, size, mask);
    uint32_t next = 1;
    int fault = 0;
    int previousBuffer = -1;
    while (next <= kFrames && !fault) {
        int n = reader.read(
            [&](RDB_MSG_t* msg) {
                if (!fault)
                    fault = checkFrame(msg, next);
                ++next;
            },
            10.0);
        if (n != 1)
            return n < 0 ? 12 : 13;
        if (reader.lastBuffer() == previousBuffer)
            return 14;
        previousBuffer = reader.lastBuffer();
    }
    return fault;
}

struct RDBShmReaderTest : public ::testing::Test
{
    RDBShmReaderTest() : key(uniqueIpcKey()), mem(key.key(), 8192, true) {}
    ShmKeyGuard key;
    ShdMem mem;
};

} // namespace

TEST_F(RDBShmReaderTest, TwoReadersSeeEveryDoubleBufferedFrameWholeAndInOrder)
{
    ASSERT_NE(mem.getStart(), nullptr);
    RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(mem.getStart(), 2, mem.getSize()));
    void* start = mem.getStart();
    unsigned long size = mem.getSize();

    BackgroundChild readerA([&] { return readAll(start, size, 0x2); });
    BackgroundChild readerB([&] { return readAll(start, size, 0x4); });
    ChildResult w = runInChild(
        [&] {
            int last = -1;
            unsigned used[2] = {0, 0};
            for (uint32_t frame = 1; frame <= kFrames; ++frame) {
                std::vector<uint32_t> msg = frameMsg(frame);
                if (!writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x6, last, 10.0))
                    return 1;
                ++used[last];
            }
            return used[0] == kFrames / 2 && used[1] == kFrames / 2 ? 0 : 2;
        },
        60000);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(readerA.wait(60000), 0);
    EXPECT_EQ(readerB.wait(60000), 0);
}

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
        for (;;)
            pause();
    });
    int last = -1;
    uint32_t frame = 1;
    for (; frame <= 6; ++frame) {
        std::vector<uint32_t> msg = frameMsg(frame);
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(msg.data()), 0x2, last, 10.0)) << frame;
    }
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
    ASSERT_NE(writer.addPackage(2.5, 42, RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false), nullptr);
    int last = -1;
    ASSERT_TRUE(writer.shmWriteMsg(writer.getMsg(), 0x6, last, 1.0));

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
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0x4u) << "the other reader's bit stays";
    EXPECT_EQ(reader.read(handler, 0.02), -1) << "nothing more for this reader";
}
