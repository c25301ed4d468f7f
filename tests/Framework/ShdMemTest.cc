/*
 * Checks a System V shared memory wrapper against the kernel's own view: segments are looked up
 * with shmget and shmctl beside the object's return values and its stderr text. Tests take a key
 * from uniqueIpcKey so that they do not meet in one segment. Where the count of attached processes
 * matters, forked children act as the other users, pipes fix the order of attach and detach, and a
 * child's exit code tells which of its steps failed.
 */
#include "ShdMem.hh"

#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/IpcKey.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

using Framework::ShdMem;
using namespace SorvekTest;

namespace {

// Size 0 without IPC_CREAT makes shmget a pure lookup, so asking never creates the segment. On
// Linux a segment marked for removal is no longer found by its key, even while processes are still
// attached.
bool segmentExists(key_t key)
{
    return shmget(key, 0, 0) >= 0;
}

int segmentMode(key_t key)
{
    int id = shmget(key, 0, 0);
    struct shmid_ds info;
    // -1 cannot be mistaken for a mode, since the masked result lies between 0 and 0777.
    if (id < 0 || shmctl(id, IPC_STAT, &info) < 0)
        return -1;
    // The kernel keeps status flags, such as the mark for removal, in the same field; the mask
    // leaves the nine permission bits.
    return static_cast<int>(info.shm_perm.mode & 0777);
}

/// A one-byte pipe that lets a parent release a child it has forked.
struct Gate
{
    // The pipe has to exist before the fork, so that parent and child share it. Each open() puts
    // in one byte and each successful wait() takes one out, so one open() releases one wait(),
    // even if it comes first.
    int fds[2];
    Gate() { EXPECT_EQ(pipe(fds), 0); }
    ~Gate()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void open() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    bool wait()
    {
        char c;
        return read(fds[0], &c, 1) == 1;
    }
};

} // namespace

TEST(ShdMemTest, AttachWithoutASegmentIsSilentAndNull)
{
    ShmKeyGuard key(uniqueIpcKey());
    // Starts before the constructor runs, so that a message from the failed attach would be caught
    // too.
    StderrCapture err;
    ShdMem mem(key.key(), 4096, false);
    EXPECT_EQ(mem.getStart(), nullptr);
    EXPECT_TRUE(mem.idle());
    EXPECT_EQ(mem.detach(), -1);
    EXPECT_EQ(err.stop(), "");
    EXPECT_FALSE(segmentExists(key.key()));
}

TEST(ShdMemTest, CreateMakesAWritableSegmentOfTheRequestedSize)
{
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem mem(key.key(), 8192, true);
    ASSERT_NE(mem.getStart(), nullptr);
    EXPECT_EQ(mem.getKey(), static_cast<unsigned>(key.key()));
    EXPECT_EQ(mem.getSize(), 8192u);
    EXPECT_FALSE(mem.idle());
    // Writes up to the last byte, which would crash on a read-only mapping or one shorter than the
    // pages asked for.
    std::memset(mem.getStart(), 0x5A, 8192);
    EXPECT_TRUE(segmentExists(key.key()));
}

TEST(ShdMemTest, CreateOnAnExistingSegmentOfAnotherSizeMapsItAndReportsItsRealSize)
{
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem first(key.key(), 4096, true);
    ASSERT_NE(first.getStart(), nullptr);
    static_cast<char*>(first.getStart())[10] = 42;

    ChildResult r = runInChild([&] {
        ShdMem second(key.key(), 100000, true);
        if (!second.getStart())
            return 1;
        // The 100000 bytes asked for must not be reported: the segment made by the parent has
        // 4096.
        if (second.getSize() != 4096u)
            return 2;
        if (static_cast<char*>(second.getStart())[10] != 42)
            return 3;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(segmentExists(key.key())) << "the parent still holds the segment";
}

TEST(ShdMemTest, DetachInOneOfTwoProcessesKeepsTheSegmentAndTheLastRemovesIt)
{
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem owner(key.key(), 4096, true);
    ASSERT_NE(owner.getStart(), nullptr);

    Gate attached, release;
    BackgroundChild child([&] {
        // A forked child inherits the parent's mapping; drop it so that the child is
        // attached once, like an independent process.
        shmdt(owner.getStart());
        ShdMem user(key.key(), 4096, false);
        if (!user.getStart())
            return 1;
        attached.open();
        if (!release.wait())
            return 2;
        // The owner has detached: this process is the last one and removes the segment.
        return user.detach() == 0 ? 0 : 3;
    });
    // Without this wait the owner could detach first, as the last process attached, and the child
    // would find no segment and return 1.
    ASSERT_TRUE(attached.wait());

    EXPECT_EQ(owner.detach(), 0);
    EXPECT_TRUE(segmentExists(key.key()));
    EXPECT_EQ(owner.detach(), -1) << "a second detach does nothing";

    release.open();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(segmentExists(key.key()));
}

TEST(ShdMemTest, DestructorAfterAnExplicitDetachLeavesTheOtherProcessesSegment)
{
    ShmKeyGuard key(uniqueIpcKey());
    Gate attached, checked;
    BackgroundChild child([&] {
        ShdMem user(key.key(), 4096, true);
        if (!user.getStart())
            return 1;
        attached.open();
        // Keeps the child attached until the parent has made its check; returning earlier would
        // end the mapping that the test relies on.
        checked.wait();
        return 0;
    });
    ASSERT_TRUE(attached.wait());
    {
        ShdMem mine(key.key(), 4096, false);
        ASSERT_NE(mine.getStart(), nullptr);
        EXPECT_EQ(mine.detach(), 0);
        // The child still holds the segment; leaving the scope must not remove it.
    }
    EXPECT_TRUE(segmentExists(key.key()));
    checked.open();
    EXPECT_EQ(child.wait(), 0);
}

TEST(ShdMemTest, AnObjectThatNeverMappedRemovesNothing)
{
    ShmKeyGuard key(uniqueIpcKey());
    {
        ShdMem late(key.key(), 4096, false);
        ASSERT_EQ(late.getStart(), nullptr);
        // Another object makes a segment under the same key afterwards.
        int id = shmget(key.key(), 4096, IPC_CREAT | 0600);
        ASSERT_GE(id, 0);
        StderrCapture err;
        EXPECT_EQ(late.destroy(), -1);
        // rfind with position 0 tests for a prefix only, so the system's error text behind it may
        // vary.
        EXPECT_EQ(err.stop().rfind("ShdMem::destroy: shmget(): ", 0), 0u) << "the failed lookup is reported";
    }
    // Checked outside the scope, so it covers the destructor of the unmapped object as well as the
    // failed destroy().
    EXPECT_TRUE(segmentExists(key.key()));
}

TEST(ShdMemTest, AttachOrCreateWhileMappedKeepsTheOneMapping)
{
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem mem(key.key(), 4096, true);
    void* start = mem.getStart();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(mem.attach(), start);
    EXPECT_EQ(mem.create(), start);
    struct shmid_ds info;
    ASSERT_EQ(shmctl(shmget(key.key(), 0, 0), IPC_STAT, &info), 0);
    // The kernel counts mappings, not processes: a second shmat here would give 2, and the detach
    // below would then not be the last.
    EXPECT_EQ(info.shm_nattch, 1u);
    // Still the only process attached: detach removes the segment.
    EXPECT_EQ(mem.detach(), 0);
    EXPECT_FALSE(segmentExists(key.key()));
}

TEST(ShdMemTest, ASegmentAnotherProcessMarkedForRemovalIsGoneForDetachAndDestroy)
{
    ShmKeyGuard key(uniqueIpcKey());
    ShdMem mine(key.key(), 4096, true);
    ASSERT_NE(mine.getStart(), nullptr);
    ChildResult r = runInChild([&] {
        shmdt(mine.getStart());
        ShdMem other(key.key(), 4096, false);
        if (!other.getStart())
            return 1;
        // The parent is still attached, so removal only marks the segment: its key is gone at
        // once, its memory stays until the last detach.
        return other.destroy() == 0 ? 0 : 2;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(segmentExists(key.key()));

    StderrCapture err;
    EXPECT_EQ(mine.detach(), -1);
    EXPECT_EQ(err.stop(), "") << "detach of a segment that no longer exists is silent";
    // A fresh capture keeps the report of destroy() apart from the silence expected of detach().
    StderrCapture err2;
    EXPECT_EQ(mine.destroy(), -1);
    EXPECT_EQ(err2.stop().rfind("ShdMem::destroy: shmget(): ", 0), 0u);
}

TEST(ShdMemTest, TwoProcessesDetachingAtOnceLeaveNoSegmentBehind)
{
    // Each round, two processes attached to a segment detach at the same moment; the
    // parent is not attached. Whatever the interleaving, one of them removes it.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ShmKeyGuard key(uniqueIpcKey());
        // Made with shmget alone, so the children inherit no mapping and only their own two
        // attachments count. A new segment is zero-filled, which starts the counter below at 0.
        ASSERT_GE(shmget(key.key(), 4096, IPC_CREAT | 0600), 0);
        auto user = [&] {
            ShdMem mem(key.key(), 4096, false);
            if (!mem.getStart())
                return 1;
            // Meet the other process in the segment, then detach at once.
            unsigned* count = static_cast<unsigned*>(mem.getStart());
            __atomic_fetch_add(count, 1u, __ATOMIC_ACQ_REL);
            // The count reaches 2 only when both have mapped the segment, and it never falls, so
            // the slower process still sees 2. The spin limit turns a missing partner into exit
            // code 2 instead of an endless loop.
            for (long spin = 0; __atomic_load_n(count, __ATOMIC_ACQUIRE) < 2; ++spin)
                if (spin > 200000000L)
                    return 2;
            return mem.detach() == 0 ? 0 : 3;
        };
        BackgroundChild a(user), b(user);
        ASSERT_EQ(a.wait(20000), 0);
        ASSERT_EQ(b.wait(20000), 0);
        EXPECT_FALSE(segmentExists(key.key()));
    }
}

TEST(ShdMemTest, KeyZeroIsRefusedWithAReport)
{
    StderrCapture err;
    // Key 0 is IPC_PRIVATE, for which shmget makes a new segment on each call that no other
    // process can find by key.
    ShdMem mem(0, 4096, true);
    EXPECT_EQ(mem.getStart(), nullptr);
    EXPECT_NE(err.stop().find("ShdMem::ShdMem: key <0>"), std::string::npos);
}

TEST(ShdMemTest, NewSegmentsArePrivateToOwnerAndGroupUnlessConfigured)
{
    struct Case
    {
        const char* env;
        // -1 leaves the choice to the variable or the default; another value wins over the
        // variable, as 0640 does over "0644". Extra bits are cut from an argument (03666 gives
        // 0666) but make the variable refused ("3666" gives the default 0660).
        int argument;
        int expected;
        bool refused; ///< the variable is refused with a report
    } cases[] = {
        {nullptr, -1, 0660, false},
        {"0600", -1, 0600, false},
        {"0666", -1, 0666, false},
        {"not-octal", -1, 0660, true},
        {"0644", 0640, 0640, false},
        // Bits above 0777 are creation flags of the system (create, exclusive, huge
        // pages): neither source ever passes them on.
        {"3666", -1, 0660, true},
        {"4666", -1, 0660, true},
        {"1000", -1, 0660, true},
        {nullptr, 03666, 0666, false},
        {nullptr, 04666, 0666, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + ", argument " + std::to_string(c.argument));
        EnvGuard env("QZ_SHM_PERMISSIONS", c.env);
        ShmKeyGuard key(uniqueIpcKey());
        StderrCapture err;
        ShdMem mem(key.key(), 4096, true, c.argument);
        const std::string text = err.stop();
        ASSERT_NE(mem.getStart(), nullptr) << text;
        EXPECT_EQ(mem.getPermissions(), c.expected);
        // Compares the kernel's mode as well, since getPermissions() alone would not show what the
        // segment was really created with.
        EXPECT_EQ(segmentMode(key.key()), c.expected);
        // Only the chosen branch is evaluated, so a null env never reaches std::string; a refused
        // case therefore needs a non-null env.
        EXPECT_EQ(text, c.refused ? "ShdMem::ShdMem: invalid QZ_SHM_PERMISSIONS <" + std::string(c.env) +
                                        ">, using <660>\n"
                                  : "");
    }
}
