#pragma once
// What the shared-memory benchmarks share: pinning writer and reader to their own
// cores, unique segment keys, messages with a frame number, a shared board for
// acknowledgements and latencies, a segment with a reader process, and the one-way
// latency of messages copied in by shmWriteMsg and out by RDBShmReader::read.

#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <new>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ShmBench {

const uint32_t kStopFrame = 0xFFFFFFFFu;

/// Pins the calling process to the `side`-th CPU (0: writer, 1: reader) of the mask
/// the benchmark started with, so that both sides run on distinct cores.
inline void pinSide(int side)
{
    static cpu_set_t initial;
    static bool known = false;
    if (!known) {
        CPU_ZERO(&initial);
        sched_getaffinity(0, sizeof(initial), &initial);
        known = true;
    }
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &initial) && seen++ == side) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
}

/// A process on the reader's core.
inline pid_t forkReader()
{
    pinSide(0);
    pid_t pid = fork();
    if (pid == 0)
        pinSide(1);
    return pid;
}

inline long futex(uint32_t* word, int op, uint32_t value)
{
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

/// Reports the smallest and largest repetition beside the median (run with
/// --benchmark_repetitions).
inline void withMinMax(benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics("min",
                         [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max",
                         [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

inline key_t benchKey()
{
    static unsigned n = 0;
    for (;;) {
        key_t key = static_cast<key_t>(
            0x20000000u |
            ((unsigned(getpid()) * 40503u + unsigned(time(nullptr)) + ++n * 7919u) & 0x0FFFFFFFu));
        if (shmget(key, 0, 0) < 0)
            return key;
    }
}

inline int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void spinFor(int64_t ns)
{
    int64_t end = nowNs() + ns;
    while (nowNs() < end)
        __builtin_ia32_pause();
}

inline std::vector<uint32_t> makeMsg(size_t payload, uint32_t frame)
{
    size_t total = sizeof(RDB_MSG_HDR_t) + payload;
    std::vector<uint32_t> words((total + 3) / 4, 0x5A5A5A5Au);
    RDB_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.version = RDB_VERSION;
    hdr.headerSize = sizeof(hdr);
    hdr.dataSize = static_cast<uint32_t>(payload);
    hdr.frameNo = frame;
    std::memcpy(words.data(), &hdr, sizeof(hdr));
    return words;
}

/// A page shared with the child: acknowledgements and measured latencies.
struct Board
{
    alignas(64) std::atomic<uint64_t> seq{0};
    alignas(64) std::atomic<int64_t> latencyNs{0};
};

inline Board* makeBoard()
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : new (page) Board();
}

/// A segment with two buffers for messages of `payload` bytes, and a reader process.
struct Segment
{
    explicit Segment(size_t payload) : key(benchKey()), mem(key, 2 * (payload + 4096) + 256, true)
    {
        if (mem.getStart())
            writer.shmConfigure(mem.getStart(), 2, mem.getSize());
    }
    ~Segment()
    {
        if (child > 0) {
            std::vector<uint32_t> stop = makeMsg(0, kStopFrame);
            if (!writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x2, last, 2.0))
                kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    /// Runs `onMsg` in a reader process for every message until the stop frame.
    template <class OnMsg> void startReader(double spinBound, OnMsg onMsg)
    {
        child = forkReader();
        if (child == 0) {
            Framework::RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
            reader.setSpinBound(spinBound);
            bool stop = false;
            while (!stop)
                if (reader.read(
                        [&](RDB_MSG_t* msg) {
                            stop = msg->hdr.frameNo == kStopFrame;
                            if (!stop)
                                onMsg(msg);
                        },
                        5.0) < 0)
                    break;
            _exit(0);
        }
    }
    key_t key;
    Framework::ShdMem mem;
    Framework::RDBHandler writer;
    int last = -1;
    pid_t child = -1;
};

/// One-way latency of messages of `bytes` copied in by shmWriteMsg and out by
/// RDBShmReader::read, `gapNs` apart, the reader with spin bound `spinBound`.
inline void shmLatency(benchmark::State& state, int64_t gapNs, double spinBound, size_t bytes)
{
    const size_t payload = bytes - sizeof(RDB_MSG_HDR_t);
    Board* board = makeBoard();
    Segment seg(payload);
    if (!board || !seg.mem.getStart()) {
        state.SkipWithError("no segment");
        return;
    }
    seg.startReader(spinBound, [&](RDB_MSG_t* msg) {
        int64_t stamp;
        std::memcpy(&stamp, reinterpret_cast<unsigned char*>(msg) + sizeof(RDB_MSG_HDR_t), sizeof stamp);
        board->latencyNs.store(nowNs() - stamp, std::memory_order_relaxed);
        board->seq.fetch_add(1, std::memory_order_release);
    });
    std::vector<uint32_t> msg = makeMsg(payload, 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    unsigned char* stampAt = reinterpret_cast<unsigned char*>(m) + sizeof(RDB_MSG_HDR_t);
    uint64_t seq = 0;
    for (auto _ : state) {
        if (gapNs)
            spinFor(gapNs);
        int64_t stamp = nowNs();
        std::memcpy(stampAt, &stamp, sizeof stamp);
        if (!seg.writer.shmWriteMsg(m, 0x2, seg.last, 5.0)) {
            state.SkipWithError("writer timed out");
            break;
        }
        ++seq;
        while (board->seq.load(std::memory_order_acquire) < seq)
            __builtin_ia32_pause();
        state.SetIterationTime(double(board->latencyNs.load(std::memory_order_relaxed)) * 1e-9);
        ++m->hdr.frameNo;
    }
    munmap(board, 4096);
}

} // namespace ShmBench
