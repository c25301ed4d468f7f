// The communicator's shared-memory connections: segments laid out by the size they
// really have, the buffer order and flags of each write, the bounds on the message
// given, the bounded wait for readers, and frames read by readers in other processes,
// one of which is killed in the middle of a run.

#include <atomic>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CommTestSupport.hh"
#include "RDBHandler.hh"
#include "RDBShmLoan.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "support/ChildProcess.hh"
#include "support/IpcKey.hh"

using CommTest::TestCommunicator;
using Framework::Communicator;
using Framework::RDBHandler;
using Framework::RDBShmReader;
using Framework::ShdMem;
using namespace HostTest::Levels;

namespace {

// Drives a communicator's shared-memory connections on real System V segments and looks at the
// result through a second handler on the same memory. The usual path is to create a connection,
// send a frame, check the buffer's flags, used size and bytes, and then clear the flags in the
// reader's place. Flags left set make a later write to that buffer wait, so the tests clear them
// or count on the time-out. The last two tests put real readers into child processes, which report
// through a page of shared counters.
class CommunicatorShmTest : public CommTest::CommFixture
{
protected:
    /// The layout of the connection's segment, seen through a handler of the test.
    RDBHandler& layout(const Communicator::ConnStruct& conn)
    {
        // Points the one shared mView at the given connection, so a reference from an earlier call
        // then shows the new segment too. A test that watches two segments at once needs a handler
        // of its own for the second.
        mView.shmSetAddress(conn.mpShm->getStart(), conn.mpShm->getSize());
        return mView;
    }

    // Declared before mComm, so the guard is destroyed after the communicator.
    SorvekTest::ShmKeyGuard mKey{SorvekTest::uniqueIpcKey()};
    TestCommunicator mComm{nullptr, &mReporter};
    RDBHandler mView;
};

TEST_F(CommunicatorShmTest, KeyOrSizeZeroIsRefusedSilently)
{
    // Drops what setting up the fixture may have reported, so that the check below sees just the
    // two refused calls.
    mReporter.reports.clear();
    // After the name come the key, the size, whether there are two buffers, the release mask, and
    // whether the connection may send and receive. Here the key is 0, in the next call the size.
    EXPECT_FALSE(mComm.createConnectionShm("Shm", 0, 4096, true, 0x2, true, false));
    EXPECT_FALSE(mComm.createConnectionShm("Shm", mKey.key(), 0, true, 0x2, true, false));
    EXPECT_TRUE(mReporter.reports.empty());
    EXPECT_EQ(mComm.getConnection("Shm"), nullptr);
}

TEST_F(CommunicatorShmTest, ASegmentIsRecordedAndLaidOutWithOneOrTwoBuffers)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, true, 0x6, true, true));
    const Communicator::ConnStruct* conn = mComm.getConnection("Shm");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->mType, 5u);
    EXPECT_EQ(conn->mPortNo, 0u);
    EXPECT_EQ(conn->mServer, "0");
    EXPECT_EQ(conn->mProtocol, Com::PortBase::protoRDB);
    EXPECT_TRUE(conn->mConnected);
    EXPECT_EQ(conn->mShmKey, static_cast<uint32_t>(mKey.key()));
    EXPECT_EQ(conn->mShmSize, 65536u);
    EXPECT_EQ(conn->mShmReleaseMask, 0x6u);
    EXPECT_TRUE(conn->mCanSend);
    EXPECT_TRUE(conn->mCanReceive);
    ASSERT_NE(conn->mpShm, nullptr);
    EXPECT_EQ(layout(*conn).shmGetNoBuffers(), 2u);

    // The reports give the key in decimal but the mask in hexadecimal.
    const std::string key = std::to_string(mKey.key());
    EXPECT_TRUE(mReporter.has(
        kNotice, "Communicator::createConnectionShm: opened or attached to SHM <Shm>, key = " + key +
                     ", size = 65536"));
    EXPECT_TRUE(mReporter.has(kNotice, "Communicator::createConnectionShm: configured SHM <Shm>, key = " +
                                           key + ", size = 65536, releaseMask = 0x6"));

    // The second connection needs a key of its own, or it would find the first one's segment.
    SorvekTest::ShmKeyGuard single(SorvekTest::uniqueIpcKey());
    ASSERT_TRUE(mComm.createConnectionShm("Single", single.key(), 8192, false, 0x2, true, false));
    EXPECT_EQ(layout(*mComm.getConnection("Single")).shmGetNoBuffers(), 1u);
}

TEST_F(CommunicatorShmTest, AnExistingSmallerSegmentIsLaidOutByItsRealSizeAndCleared)
{
    // Another process's segment of 4 KiB, with contents.
    ShdMem other(mKey.key(), 4096, true);
    ASSERT_NE(other.getStart(), nullptr);
    // A pattern without zero bytes, so that the clearing can be seen below.
    std::memset(other.getStart(), 0xA5, 4096);

    // Asks for 1,048,576 bytes where the existing segment has 4096; the connection has to record
    // and use the latter.
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 1 << 20, true, 0x2, true, false));
    const Communicator::ConnStruct* conn = mComm.getConnection("Shm");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->mShmSize, 4096u);
    RDBHandler& view = layout(*conn);
    ASSERT_EQ(view.shmGetNoBuffers(), 2u);
    const RDB_SHM_BUFFER_INFO_t* last = view.shmBufferGetInfo(1);
    ASSERT_NE(last, nullptr);
    // Buffer 1 is the one checked against the segment's end. Its offset is widened to 64 bits so
    // that the sum cannot wrap around and look small.
    EXPECT_LE(uint64_t(last->offset) + last->bufferSize, 4096u) << "the buffers stay inside the segment";
    // Two buffers in 4096 bytes get less than 2048 each; more than 1000 shows that the space is
    // really shared out between them.
    EXPECT_GT(last->bufferSize, 1000u);

    // Everything behind the layout was cleared, up to the segment's end.
    const unsigned char* bytes = static_cast<const unsigned char*>(other.getStart());
    // Starts behind the header and the two info records, which the layout fills. The bytes are
    // read through the other mapping of the same memory.
    for (size_t i = sizeof(RDB_SHM_HDR_t) + 2 * sizeof(RDB_SHM_BUFFER_INFO_t); i < 4096; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // A message that fits the small buffers is written, one that would fit the asked
    // size is not.
    std::vector<uint32_t> small = CommTest::rdbFrame(1, 512);
    EXPECT_TRUE(mComm.sendViaConnection("Shm", small.data(), CommTest::rdbSize(small), 0.0));
    // A payload of 8192 bytes exceeds the whole segment, though it would fit half of the 1 MiB
    // asked for.
    std::vector<uint32_t> large = CommTest::rdbFrame(2, 8192);
    EXPECT_FALSE(mComm.sendViaConnection("Shm", large.data(), CommTest::rdbSize(large), 0.0));
}

TEST_F(CommunicatorShmTest, ASegmentThatCannotBeObtainedIsReportedAndNotRecorded)
{
    // A segment of this key that the process may not map.
    const int id = shmget(mKey.key(), 4096, IPC_CREAT | IPC_EXCL | 0000);
    ASSERT_GE(id, 0);
    // Permission bits do not hold root back, so the refusal cannot be provoked; the segment is
    // removed before the test is skipped.
    if (geteuid() == 0) {
        shmctl(id, IPC_RMID, nullptr);
        GTEST_SKIP() << "root maps every segment; a segment without permissions cannot be refused";
    }
    EXPECT_FALSE(mComm.createConnectionShm("Shm", mKey.key(), 4096, true, 0x2, true, false));
    EXPECT_EQ(mComm.getConnection("Shm"), nullptr);
    const std::string key = std::to_string(mKey.key());
    EXPECT_TRUE(
        mReporter.has(kWarn, "Communicator::createConnectionShm: could not open or attach to SHM <Shm>, "
                             "key = " +
                                 key + ", size = 4096"));
    // The other process's segment is still there.
    struct shmid_ds info;
    EXPECT_EQ(shmctl(id, IPC_STAT, &info), 0);
}

/// Size of this process's address space in bytes (VmSize), 0 if unknown.
unsigned long addressSpace()
{
    // The first number in statm is the total size in pages: 2560 pages of 4096 bytes make
    // 10,485,760 bytes. If the file cannot be read, pages stays 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
}

TEST_F(CommunicatorShmTest, ASegmentThatCannotBeMappedIsLeftToItsOwner)
{
    // Another process's segment of 1 GiB (never touched, so it takes no memory).
    const unsigned long size = 1ul << 30;
    // Mode 0600 lets this user attach, so the failure below comes from the address space and not
    // from permissions.
    const int id = shmget(mKey.key(), size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        GTEST_SKIP() << "no 1 GiB segment can be made here";
    // A process whose address space has no room for it: attaching fails, and so does
    // creating, which finds the same segment.
    const SorvekTest::ChildResult child = SorvekTest::runInChild([&] {
        // The limit is set in the child, so the test process keeps its own. It leaves 268,435,456
        // bytes beyond the present use, enough for ordinary work but not for a mapping of
        // 1,073,741,824.
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = addressSpace() + (256ul << 20);
        // The codes 40 to 43 tell from the child's status which step failed.
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 40;
        HostTest::RecordingReporter reporter;
        TestCommunicator comm(nullptr, &reporter);
        if (comm.createConnectionShm("Shm", mKey.key(), 4096, true, 0x2, true, false))
            return 41;
        if (comm.getConnection("Shm"))
            return 42;
        const std::string key = std::to_string(mKey.key());
        if (!reporter.has(kWarn,
                          "Communicator::createConnectionShm: could not open or attach to SHM <Shm>, key = " +
                              key + ", size = 4096"))
            return 43;
        return 0;
    });
    EXPECT_EQ(child.status, 0) << child.err;
    // The segment is still there under its key, unmarked.
    struct shmid_ds info;
    // Three signs that the segment was left alone: it can still be queried, SHM_DEST (set once
    // removal has been asked for) is absent, and its key still leads to the same id.
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_FALSE(info.shm_perm.mode & SHM_DEST);
    EXPECT_EQ(shmget(mKey.key(), 0, 0), id);
}

TEST_F(CommunicatorShmTest, DoubleBuffersAlternateFromBufferOneAndCarryTheReleaseMask)
{
    ASSERT_TRUE(mComm.createConnectionShm("Double", mKey.key(), 65536, true, 0x6, true, false));
    SorvekTest::ShmKeyGuard singleKey(SorvekTest::uniqueIpcKey());
    ASSERT_TRUE(mComm.createConnectionShm("Single", singleKey.key(), 65536, false, 0x2, true, false));
    RDBHandler& view = layout(*mComm.getConnection("Double"));
    // A separate handler, because view is the fixture's mView and has to stay on the
    // double-buffered segment.
    RDBHandler single;
    single.shmSetAddress(mComm.getConnection("Single")->mpShm->getStart(), 65536);

    // Indexed by frame - 1: frame 1 goes to buffer 1, frame 2 to buffer 0 and frame 3 to buffer 1
    // again.
    const unsigned int expected[] = {1, 0, 1};
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<uint32_t> msg = CommTest::rdbFrame(frame);
        ASSERT_TRUE(mComm.sendViaConnection("Double", msg.data(), CommTest::rdbSize(msg), 0.0));
        const unsigned int buffer = expected[frame - 1];
        EXPECT_EQ(mComm.getConnection("Double")->mShmCurrentBuffer, buffer);
        // Equality with the whole mask also shows that the lock bit 0 is not left set.
        EXPECT_EQ(view.shmBufferGetFlags(buffer), 0x6u);
        EXPECT_TRUE(
            CommTest::isFrame(view.shmBufferGetPtr(buffer), view.shmBufferGetUsedSize(buffer), frame));
        // The readers are done with it.
        view.shmBufferReleaseFlags(buffer, 0x6);

        // The same frame goes through the single-buffered connection, which has to use buffer 0
        // each time.
        ASSERT_TRUE(mComm.sendViaConnection("Single", msg.data(), CommTest::rdbSize(msg), 0.0));
        EXPECT_EQ(mComm.getConnection("Single")->mShmCurrentBuffer, 0u);
        EXPECT_EQ(single.shmBufferGetFlags(0), 0x2u);
        EXPECT_TRUE(CommTest::isFrame(single.shmBufferGetPtr(0), single.shmBufferGetUsedSize(0), frame));
        // Without this release the next round's write would find its one buffer still taken.
        single.shmBufferReleaseFlags(0, 0x2);
    }
}

TEST_F(CommunicatorShmTest, TheLengthInTheCallersHeaderMustLieWithinTheBytesGiven)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, false, 0x2, true, false));
    RDBHandler& view = layout(*mComm.getConnection("Shm"));
    const std::vector<uint32_t> frame = CommTest::rdbFrame(5);
    const unsigned int size = CommTest::rdbSize(frame);

    // The two sizes are judged by their true sum. 24 + (size - 23) is size + 1, one too many. In
    // 32 bits, 24 + 0xFFFFFFF0 would wrap to 8 and 0xFFFFFFF0 + 0x20 to 16, and both would look
    // small enough. 8 + 8 is 16, less than the 24 bytes of a header.
    const struct
    {
        const char* label;
        uint32_t headerSize;
        uint32_t dataSize;
        unsigned int given;
        bool sent;
    } cases[] = {
        {"exactly the bytes given", 24, size - 24, size, true},
        {"fewer than given", 24, size - 40, size, true},
        {"one byte more than given", 24, size - 23, size, false},
        {"a huge data size", 24, 0xFFFFFFF0u, size, false},
        {"sizes that wrap around 32 bits", 0xFFFFFFF0u, 0x20u, size, false},
        {"shorter than a header", 8, 8, size, false},
        {"fewer bytes than a header given", 24, 0, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint32_t> msg = frame;
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, msg.data(), sizeof(hdr));
        hdr.headerSize = c.headerSize;
        hdr.dataSize = c.dataSize;
        std::memcpy(msg.data(), &hdr, sizeof(hdr));
        // Cleared for each case, so that the count of warnings below belongs to this case alone.
        mReporter.reports.clear();
        EXPECT_EQ(mComm.sendViaConnection("Shm", msg.data(), c.given, 0.0), c.sent);
        if (c.sent) {
            EXPECT_EQ(view.shmBufferGetFlags(0), 0x2u);
            // Frees the only buffer for the next case that may be sent.
            view.shmBufferReleaseFlags(0, 0x2);
        } else {
            // A refusal gives exactly one warning, and flags of 0 show that no reader was told of
            // a message.
            EXPECT_EQ(mReporter.texts(kWarn).size(), 1u);
            EXPECT_EQ(view.shmBufferGetFlags(0), 0u) << "nothing was written";
        }
    }
}

TEST_F(CommunicatorShmTest, AMessageTooLargeForItsBufferIsReportedAndNotCountedAsSent)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 4096, false, 0x2, true, false));
    // A payload of 8000 bytes is larger than the whole segment of 4096, so no layout could hold
    // it.
    std::vector<uint32_t> msg = CommTest::rdbFrame(1, 8000);
    EXPECT_FALSE(mComm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0));
    const std::vector<std::string> warnings = mReporter.texts(kWarn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Communicator::sendViaConnection: <Shm>: message of "), std::string::npos);
    EXPECT_NE(warnings[0].find("shmTooLarge"), std::string::npos) << warnings[0];
}

TEST_F(CommunicatorShmTest, AReaderThatNeverReleasesMakesTheWriteTimeOutWithAReport)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, false, 0x2, true, false));
    // Short, so that the write that has to fail does so after about 50 ms.
    mComm.setShmTimeout(0.05);
    std::vector<uint32_t> first = CommTest::rdbFrame(1);
    ASSERT_TRUE(mComm.sendViaConnection("Shm", first.data(), CommTest::rdbSize(first), 0.0));
    // Nobody clears bit 0x2 of the only buffer.
    std::vector<uint32_t> second = CommTest::rdbFrame(2);
    // The single buffer still carries 0x2 from the first frame, so this write waits for its
    // time-out and gives up.
    EXPECT_FALSE(mComm.sendViaConnection("Shm", second.data(), CommTest::rdbSize(second), 0.0));
    const std::vector<std::string> warnings = mReporter.texts(kWarn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("shmTimeOut"), std::string::npos) << warnings[0];
    // The first frame is still there for the reader.
    RDBHandler& view = layout(*mComm.getConnection("Shm"));
    // The failed write must not have touched the buffer, which still holds the frame its reader
    // has not taken.
    EXPECT_TRUE(CommTest::isFrame(view.shmBufferGetPtr(0), view.shmBufferGetUsedSize(0), 1));
}

TEST_F(CommunicatorShmTest, AFrameComposedInPlaceIsPublishedWithTheConnectionsMaskAndBufferOrder)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, true, 0x6, true, false));
    // Makes a composer for one frame. The number is captured by value because the composer
    // outlives this call's parameter. Its result is true when the last package found room, which
    // tells sendComposed to publish.
    auto compose = [](uint32_t frame) {
        return [frame](Framework::RDBShmLoan& loan) {
            loan.addPackage(0.01 * frame, frame, RDB_PKG_ID_START_OF_FRAME);
            return loan.addPackage(0.01 * frame, frame, RDB_PKG_ID_END_OF_FRAME) != nullptr;
        };
    };
    ASSERT_TRUE(mComm.sendComposed("Shm", compose(1)));
    RDBHandler& view = layout(*mComm.getConnection("Shm"));
    EXPECT_EQ(mComm.getConnection("Shm")->mShmCurrentBuffer, 1u) << "the first write goes to buffer 1";
    EXPECT_EQ(view.shmBufferGetFlags(1), 0x6u);
    // The same two packages built by an ordinary handler give the bytes that composing in place
    // has to match.
    RDBHandler expected;
    expected.addPackage(0.01, 1, RDB_PKG_ID_START_OF_FRAME);
    expected.addPackage(0.01, 1, RDB_PKG_ID_END_OF_FRAME);
    // An ASSERT, because the comparison below reads that many bytes from both messages.
    ASSERT_EQ(view.shmBufferGetUsedSize(1), expected.getMsgTotalSize());
    EXPECT_EQ(std::memcmp(view.shmBufferGetPtr(1), expected.getMsg(), expected.getMsgTotalSize()), 0);

    // A composer that gives up: nothing published, the buffer given back, no report.
    mReporter.reports.clear();
    // A package is added before giving up, so the checks below show that begun work is dropped
    // too: flags and used size are 0, and the current buffer stays 1. The next frame therefore
    // goes to buffer 0.
    EXPECT_FALSE(mComm.sendComposed("Shm", [](Framework::RDBShmLoan& loan) {
        loan.addPackage(0.0, 9, RDB_PKG_ID_START_OF_FRAME);
        return false;
    }));
    EXPECT_TRUE(mReporter.reports.empty());
    EXPECT_EQ(view.shmBufferGetFlags(0), 0u);
    EXPECT_EQ(view.shmBufferGetUsedSize(0), 0u);
    EXPECT_EQ(mComm.getConnection("Shm")->mShmCurrentBuffer, 1u);
    ASSERT_TRUE(mComm.sendComposed("Shm", compose(2)));
    EXPECT_EQ(mComm.getConnection("Shm")->mShmCurrentBuffer, 0u);

    // A composer that composes nothing, and a name that is no shared-memory connection.
    view.shmBufferSetFlags(1, 0);
    // Buffer 1 is next in turn and still had 0x6 from the first frame, hence the clearing above.
    // The composer returns true without adding a package, so the refusal comes from the empty
    // message and not from a busy buffer.
    EXPECT_FALSE(mComm.sendComposed("Shm", [](Framework::RDBShmLoan&) { return true; }));
    EXPECT_FALSE(mComm.sendComposed("Nobody", compose(3)));
    const std::vector<std::string> warnings = mReporter.texts(kWarn);
    // One warning for each of the two refused calls, in the order they were made.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Communicator::sendComposed: <Shm>: nothing composed: shmNoMessage"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(
        warnings[1].find("Communicator::sendComposed: <Nobody> is no shared-memory connection that may send"),
        std::string::npos)
        << warnings[1];
}

TEST_F(CommunicatorShmTest, AConnectionThatMayNotSendGoesToTheHandlersRawSend)
{
    // The last two arguments forbid sending and allow receiving.
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, true, 0x2, false, true));
    std::vector<uint32_t> msg = CommTest::rdbFrame(1);
    // The handler has no port of that name.
    EXPECT_FALSE(mComm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0));
    RDBHandler& view = layout(*mComm.getConnection("Shm"));
    // Both buffers are checked, since a write could have gone to either.
    EXPECT_EQ(view.shmBufferGetFlags(0), 0u);
    EXPECT_EQ(view.shmBufferGetFlags(1), 0u);
}

TEST_F(CommunicatorShmTest, AMisalignedMessageIsWrittenAsItIs)
{
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 65536, false, 0x2, true, false));
    const std::vector<uint32_t> frame = CommTest::rdbFrame(9);
    const unsigned int size = CommTest::rdbSize(frame);
    // One spare byte lets the message start at data() + 1, an odd address that does not suit its
    // 32-bit fields.
    std::vector<unsigned char> bytes(size + 1);
    std::memcpy(bytes.data() + 1, frame.data(), size);
    ASSERT_TRUE(mComm.sendViaConnection("Shm", bytes.data() + 1, size, 0.0));
    RDBHandler& view = layout(*mComm.getConnection("Shm"));
    EXPECT_TRUE(CommTest::isFrame(view.shmBufferGetPtr(0), view.shmBufferGetUsedSize(0), 9));
}

// ---- across processes ----

/// Counters shared with the reader processes.
struct Board
{
    // Counts the frames taken and is written by the reader process alone; the test process just
    // reads it. It is atomic because the two run at the same time.
    std::atomic<uint32_t> frames;
    std::atomic<uint32_t> lastFrame;
};

Board* makeBoard()
{
    // A shared anonymous page stays common to parent and child after a fork, so it has to be made
    // before the reader starts.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // The counters start at 0. The page is given back with munmap of the same 4096 bytes.
    return page == MAP_FAILED ? nullptr : new (page) Board();
}

// The highest 32-bit number, far above the frame numbers the tests count up from 1.
const uint32_t kStop = 0xFFFFFFFFu;

/// Reads frames 1, 2, ... from the segment `key` with reader bit `mask` until the stop
/// frame; 0 when every frame came whole and in order.
int readFrames(key_t key, unsigned int mask, Board* board)
{
    // Attaches in the child by key alone, so the segment must exist before the child starts. The
    // codes 20 to 22 stand for no segment, a wrong frame and a failed read.
    ShdMem shm(static_cast<unsigned int>(key), 0, false);
    if (!shm.getStart())
        return 20;
    RDBShmReader reader(shm.getStart(), shm.getSize(), mask);
    uint32_t expected = 1;
    int fault = 0;
    bool stop = false;
    while (!stop) {
        const int n = reader.read(
            [&](RDB_MSG_t* msg) {
                // The stop frame is neither checked nor counted. The return leaves just the
                // callback; the loop ends after read() has come back.
                if (msg->hdr.frameNo == kStop) {
                    stop = true;
                    return;
                }
                // Keeps the first fault but reads on to the stop frame, so that the writer is not
                // left waiting for this reader's bit. The payload of 256 has to match what the
                // senders pass to rdbFrame.
                if (msg->hdr.frameNo != expected ||
                    !CommTest::isFrame(msg, msg->hdr.headerSize + msg->hdr.dataSize, expected, 256))
                    fault = fault ? fault : 21;
                board->lastFrame = msg->hdr.frameNo;
                // Stores the old value and then counts on: after frame 1, frames is 1 and expected
                // is 2.
                board->frames = expected++;
            },
            20.0);
        // A reader that gets nothing for 20 seconds gives up, so the child cannot hang when the
        // writer has failed.
        if (n < 0)
            return 22;
    }
    return fault;
}

TEST_F(CommunicatorShmTest, ReadersInOtherProcessesGetEveryFrameInOrder)
{
    Board* board = makeBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 1 << 16, true, 0x2, true, false));
    // Long enough for the writer to wait for a slow reader; a frame given up on time-out would
    // fail the ASSERT in the loop.
    mComm.setShmTimeout(20.0);
    SorvekTest::BackgroundChild reader([&] { return readFrames(mKey.key(), 0x2, board); });

    const uint32_t kFrames = 500;
    double t = 0.0;
    for (uint32_t frame = 1; frame <= kFrames; ++frame) {
        std::vector<uint32_t> msg = CommTest::rdbFrame(frame, 256);
        ASSERT_TRUE(mComm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0)) << frame;
        mComm.update(t += 0.01);
    }
    // Sent after the last counted frame, to let the child end by itself.
    std::vector<uint32_t> stop = CommTest::rdbFrame(kStop, 256);
    ASSERT_TRUE(mComm.sendViaConnection("Shm", stop.data(), CommTest::rdbSize(stop), 0.0));
    // Waits for the child to end before the counter is read, so the value is final. Status 0 means
    // that the frames came whole and in order.
    EXPECT_EQ(reader.wait(30000), 0);
    EXPECT_EQ(board->frames.load(), kFrames);
    munmap(board, 4096);
}

TEST_F(CommunicatorShmTest, AKilledReaderDoesNotStopTheFrameLoop)
{
    Board* board = makeBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(mComm.createConnectionShm("Shm", mKey.key(), 1 << 16, true, 0x2, true, false));
    mComm.setShmTimeout(0.05);
    SorvekTest::BackgroundChild reader([&] { return readFrames(mKey.key(), 0x2, board); });
    // Another process stays attached, so that the writer waits for the dead reader's
    // bits (with nobody else attached it would not wait at all).
    SorvekTest::BackgroundChild attached([] {
        for (int i = 0; i < 60000; ++i)
            usleep(1000);
        return 0;
    });

    // Frames until the reader has taken some, then it dies in the middle of the run.
    uint32_t frame = 0;
    // Bounded by 20000 rounds. Results of the sends are ignored, since writes may time out while
    // the reader is still starting. A frame number lost that way does not matter, as the reader
    // counts each frame it takes and its exit status is not looked at here.
    for (int i = 0; i < 20000 && board->frames.load() < 20; ++i) {
        std::vector<uint32_t> msg = CommTest::rdbFrame(++frame, 256);
        mComm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0);
    }
    ASSERT_GE(board->frames.load(), 20u);
    reader.kill();
    // Forgets time-outs from the start-up phase, so that the warnings below come from the time
    // after the kill.
    mReporter.reports.clear();

    // The frame loop goes on: every frame ends within the time-out, and a write that
    // could not be made is reported.
    const int kMore = 20;
    // The two buffers can take at most two more frames without a release. After that a write meets
    // bits that the dead reader cannot clear, so 20 rounds are enough to see a time-out.
    for (int i = 0; i < kMore; ++i) {
        std::vector<uint32_t> msg = CommTest::rdbFrame(++frame, 256);
        mComm.sendViaConnection("Shm", msg.data(), CommTest::rdbSize(msg), 0.0);
        mComm.update(i * 0.01);
    }
    const std::vector<std::string> warnings = mReporter.texts(kWarn);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("shmTimeOut"), std::string::npos) << warnings[0];
    munmap(board, 4096);
}

} // namespace
