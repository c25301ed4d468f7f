// RDB messages passed writer -> reader between two processes through the shared-memory
// flag protocol (RDBHandler::shmWriteMsg, RDBShmReader), each against a bare
// two-process hand-over of the same bytes written here: two slots in a shared page,
// the writer copies in and sets an atomic flag, the reader spins on it, copies out
// and clears it. Measured:
//   - throughput of 1 KiB and 1 MiB messages, and of 1 KiB messages passed with the
//     flag protocol's atomic steps alone on the same layout (what layout and
//     protocol cost, apart from the library's checks);
//   - one-way latency of 1 KiB messages, back to back and 200 us apart, with the
//     reader's default spin bound and with one above the gap;
//   - one-way latency of 1 KiB messages 200 us and 1 ms apart to a reader that sleeps
//     past its spin bound, against a bare futex-woken flag;
//   - one-way latency of 1 KiB and 1 MiB messages composed in a lent buffer and read
//     where they lie (loan and borrow), against the copying path;
//   - the writer's cost for a 1 KiB message into a 5 KiB and into a 32 MiB buffer.
// Writer and reader run pinned each to its own core: the first and the second CPU of
// the benchmark's affinity mask (run it under taskset -c A,B).

#include "RDBHandler.hh"
#include "RDBShmBorrow.hh"
#include "RDBShmLoan.hh"
#include "RDBShmReader.hh"
#include "RatioReport.hh"
#include "ShdMem.hh"
#include "ShmBenchSupport.hh"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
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

namespace {

using namespace ShmBench;

/// Args: message size (bytes), spin bound of both sides (us).
void BM_ShmHandOver(benchmark::State& state)
{
    size_t payload = static_cast<size_t>(state.range(0)) - sizeof(RDB_MSG_HDR_t);
    const double spinBound = double(state.range(1)) * 1e-6;
    Segment seg(payload);
    if (!seg.mem.getStart()) {
        state.SkipWithError("no segment");
        return;
    }
    seg.writer.shmSetSpinBound(spinBound);
    std::vector<unsigned char> sink(payload + sizeof(RDB_MSG_HDR_t));
    seg.startReader(spinBound, [&](RDB_MSG_t* msg) {
        std::memcpy(sink.data(), msg, sizeof(RDB_MSG_HDR_t));
        benchmark::DoNotOptimize(sink.data());
    });
    std::vector<uint32_t> msg = makeMsg(payload, 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    for (auto _ : state) {
        if (!seg.writer.shmWriteMsg(m, 0x2, seg.last, 5.0)) {
            state.SkipWithError("writer timed out");
            break;
        }
        ++m->hdr.frameNo;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// The default spin bound (100 us), and one of 1 ms: on a loaded host a side that was
// preempted for longer than the bound finds the other asleep, and the two can take
// turns sleeping.
BENCHMARK(BM_ShmHandOver)
    ->Args({1024, 100})
    ->Args({1024, 1000})
    ->Args({1 << 20, 100})
    ->UseRealTime()
    ->Apply(withMinMax);

/// Two slots in a shared mapping, each with its flag on its own cache line.
struct BareSlots
{
    explicit BareSlots(size_t bytes) : size(bytes), span(4096 + ((2 * bytes + 4095) / 4096) * 4096)
    {
        void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~BareSlots()
    {
        if (base)
            munmap(base, span);
    }
    uint32_t* flag(int i) { return reinterpret_cast<uint32_t*>(base + 64 * i); }
    int64_t* stamp() { return reinterpret_cast<int64_t*>(base + 256); }
    unsigned char* slot(int i) { return base + 4096 + i * size; }
    size_t size, span;
    unsigned char* base;
};

void BM_BareHandOver(benchmark::State& state)
{
    size_t bytes = static_cast<size_t>(state.range(0));
    BareSlots s(bytes);
    if (!s.base) {
        state.SkipWithError("no mapping");
        return;
    }
    pid_t child = forkReader();
    if (child == 0) {
        std::vector<unsigned char> out(bytes);
        for (int i = 0;; i ^= 1) {
            uint32_t v;
            while ((v = __atomic_load_n(s.flag(i), __ATOMIC_ACQUIRE)) == 0)
                __builtin_ia32_pause();
            if (v == 2)
                _exit(0);
            std::memcpy(out.data(), s.slot(i), bytes);
            benchmark::DoNotOptimize(out.data());
            __atomic_store_n(s.flag(i), 0u, __ATOMIC_RELEASE);
        }
    }
    std::vector<unsigned char> in(bytes, 0x5A);
    int i = 0;
    for (auto _ : state) {
        while (__atomic_load_n(s.flag(i), __ATOMIC_ACQUIRE) != 0)
            __builtin_ia32_pause();
        std::memcpy(s.slot(i), in.data(), bytes);
        __atomic_store_n(s.flag(i), 1u, __ATOMIC_RELEASE);
        i ^= 1;
    }
    while (__atomic_load_n(s.flag(i), __ATOMIC_ACQUIRE) != 0)
        __builtin_ia32_pause();
    __atomic_store_n(s.flag(i), 2u, __ATOMIC_RELEASE);
    waitpid(child, nullptr, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BareHandOver)->Arg(1024)->Arg(1 << 20)->UseRealTime()->Apply(withMinMax);

/// The flag protocol's own steps and nothing else, on a segment laid out as
/// shmConfigure lays it out: the writer waits for a free buffer, locks it with a
/// compare-and-swap, copies the message in and publishes the release mask with an
/// exchange; the reader waits for its bit without the lock, copies the message out
/// (its size known beforehand) and clears its bit with a compare-and-swap. What the
/// layout (both flags words and the header in one cache line) and the protocol's
/// atomic steps cost, against which the library's checks and bookkeeping show.
void BM_ProtocolHandOver(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const size_t total = 2 * (bytes + 4096) + 256;
    void* area = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        state.SkipWithError("no mapping");
        return;
    }
    Framework::RDBHandler layout;
    layout.shmConfigure(area, 2, total);
    uint32_t* flags[2] = {&layout.shmBufferGetInfo(0)->flags, &layout.shmBufferGetInfo(1)->flags};
    unsigned char* slot[2] = {static_cast<unsigned char*>(layout.shmBufferGetPtr(0)),
                              static_cast<unsigned char*>(layout.shmBufferGetPtr(1))};
    const uint32_t kLock = RDB_SHM_BUFFER_FLAG_LOCK, kBit = 0x2, kStop = 0x4;
    pid_t child = forkReader();
    if (child == 0) {
        std::vector<unsigned char> out(bytes);
        for (int i = 0;; i ^= 1) {
            uint32_t v;
            while (((v = __atomic_load_n(flags[i], __ATOMIC_ACQUIRE)) & (kBit | kLock)) != kBit)
                __builtin_ia32_pause();
            if (v & kStop)
                _exit(0);
            std::memcpy(out.data(), slot[i], bytes);
            benchmark::DoNotOptimize(out.data());
            while (!__atomic_compare_exchange_n(flags[i], &v, v & ~kBit, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE))
                __builtin_ia32_pause();
        }
    }
    std::vector<unsigned char> in(bytes, 0x5A);
    auto write = [&](int i, uint32_t mask) {
        uint32_t free = 0;
        while (
            !__atomic_compare_exchange_n(flags[i], &free, kLock, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            free = 0;
            __builtin_ia32_pause();
        }
        std::memcpy(slot[i], in.data(), bytes);
        __atomic_exchange_n(flags[i], mask, __ATOMIC_SEQ_CST);
    };
    int i = 0;
    for (auto _ : state) {
        write(i, kBit);
        i ^= 1;
    }
    write(i, kBit | kStop);
    waitpid(child, nullptr, 0);
    munmap(area, total);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ProtocolHandOver)->Arg(1024)->UseRealTime()->Apply(withMinMax);

/// 1 KiB messages: args gap (us) and reader spin bound (us).
void BM_ShmLatency(benchmark::State& state)
{
    shmLatency(state, state.range(0) * 1000, double(state.range(1)) * 1e-6, 1024);
}
/// The copying path back to back: arg message size.
void BM_CopyLatency(benchmark::State& state)
{
    shmLatency(state, 0, Framework::RDBHandler::sShmDefaultSpinBound, static_cast<size_t>(state.range(0)));
}
// With gaps, a fixed number of messages: the gaps do not count as measured time.
BENCHMARK(BM_ShmLatency)->Args({0, 100})->UseManualTime()->Apply(withMinMax);
BENCHMARK(BM_ShmLatency)
    ->Args({200, 100})
    ->Args({200, 500})
    ->UseManualTime()
    ->Iterations(3000)
    ->Apply(withMinMax);
// Past the default spin bound: the reader sleeps and is woken by the writer.
BENCHMARK(BM_ShmLatency)->Args({1000, 100})->UseManualTime()->Iterations(1000)->Apply(withMinMax);
BENCHMARK(BM_CopyLatency)->Arg(1 << 20)->UseManualTime()->Apply(withMinMax);

/// One-way latency of messages of the given size composed in place (a loan; the
/// writer writes only its time stamp into the element) and read where they lie (a
/// borrow): the hand-over without the copies.
void BM_LoanLatency(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const size_t element = bytes - sizeof(RDB_MSG_HDR_t) - sizeof(RDB_MSG_ENTRY_HDR_t);
    Board* board = makeBoard();
    Segment seg(bytes);
    if (!board || !seg.mem.getStart()) {
        state.SkipWithError("no segment");
        return;
    }
    seg.child = forkReader();
    if (seg.child == 0) {
        Framework::RDBShmReader reader(seg.mem.getStart(), seg.mem.getSize(), 0x2);
        for (;;) {
            Framework::RDBShmBorrow borrow = reader.borrow(5.0);
            if (!borrow.valid() || borrow.count() != 1)
                _exit(1);
            const unsigned char* msg = reinterpret_cast<const unsigned char*>(borrow.message(0));
            uint32_t frame;
            std::memcpy(&frame, msg + offsetof(RDB_MSG_HDR_t, frameNo), sizeof frame);
            if (frame == kStopFrame)
                _exit(0);
            int64_t stamp;
            std::memcpy(&stamp, msg + sizeof(RDB_MSG_HDR_t) + sizeof(RDB_MSG_ENTRY_HDR_t), sizeof stamp);
            board->latencyNs.store(nowNs() - stamp, std::memory_order_relaxed);
            borrow.release();
            board->seq.fetch_add(1, std::memory_order_release);
        }
    }
    uint64_t seq = 0;
    uint32_t frame = 1;
    for (auto _ : state) {
        Framework::RDBShmLoan loan = seg.writer.shmLoan(seg.last, 5.0);
        void* data = loan.addCustomPackage(0.0, frame++, 10001, 1, element, Framework::RDBShmLoan::noFill);
        if (!data) {
            state.SkipWithError("no loan");
            break;
        }
        int64_t stamp = nowNs();
        std::memcpy(data, &stamp, sizeof stamp);
        loan.commit(0x2);
        ++seq;
        while (board->seq.load(std::memory_order_acquire) < seq)
            __builtin_ia32_pause();
        state.SetIterationTime(double(board->latencyNs.load(std::memory_order_relaxed)) * 1e-9);
    }
    munmap(board, 4096);
}
BENCHMARK(BM_LoanLatency)->Arg(1024)->Arg(1 << 20)->UseManualTime()->Apply(withMinMax);

/// The same with the bare hand-over: a spinning reader of one slot.
void BM_BareLatency(benchmark::State& state)
{
    const int64_t gapNs = state.range(0) * 1000;
    const size_t bytes = 1024;
    BareSlots s(bytes);
    Board* board = makeBoard();
    if (!s.base || !board) {
        state.SkipWithError("no mapping");
        return;
    }
    pid_t child = forkReader();
    if (child == 0) {
        std::vector<unsigned char> out(bytes);
        for (;;) {
            uint32_t v;
            while ((v = __atomic_load_n(s.flag(0), __ATOMIC_ACQUIRE)) == 0)
                __builtin_ia32_pause();
            if (v == 2)
                _exit(0);
            std::memcpy(out.data(), s.slot(0), bytes);
            int64_t stamp;
            std::memcpy(&stamp, out.data(), sizeof stamp);
            board->latencyNs.store(nowNs() - stamp, std::memory_order_relaxed);
            __atomic_store_n(s.flag(0), 0u, __ATOMIC_RELEASE);
        }
    }
    std::vector<unsigned char> in(bytes, 0x5A);
    for (auto _ : state) {
        if (gapNs)
            spinFor(gapNs);
        int64_t stamp = nowNs();
        std::memcpy(in.data(), &stamp, sizeof stamp);
        std::memcpy(s.slot(0), in.data(), bytes);
        __atomic_store_n(s.flag(0), 1u, __ATOMIC_RELEASE);
        while (__atomic_load_n(s.flag(0), __ATOMIC_ACQUIRE) != 0)
            __builtin_ia32_pause();
        state.SetIterationTime(double(board->latencyNs.load(std::memory_order_relaxed)) * 1e-9);
    }
    __atomic_store_n(s.flag(0), 2u, __ATOMIC_RELEASE);
    waitpid(child, nullptr, 0);
    munmap(board, 4096);
}
BENCHMARK(BM_BareLatency)->Arg(0)->UseManualTime()->Apply(withMinMax);
BENCHMARK(BM_BareLatency)->Arg(200)->UseManualTime()->Iterations(3000)->Apply(withMinMax);

/// The same with a reader that sleeps in a futex wait on the flag and a writer that
/// wakes it after each store: what waking a sleeping process costs on this machine.
void BM_FutexLatency(benchmark::State& state)
{
    const int64_t gapNs = state.range(0) * 1000;
    const size_t bytes = 1024;
    BareSlots s(bytes);
    Board* board = makeBoard();
    if (!s.base || !board) {
        state.SkipWithError("no mapping");
        return;
    }
    pid_t child = forkReader();
    if (child == 0) {
        std::vector<unsigned char> out(bytes);
        for (;;) {
            uint32_t v;
            while ((v = __atomic_load_n(s.flag(0), __ATOMIC_ACQUIRE)) == 0)
                futex(s.flag(0), FUTEX_WAIT, 0);
            if (v == 2)
                _exit(0);
            std::memcpy(out.data(), s.slot(0), bytes);
            int64_t stamp;
            std::memcpy(&stamp, out.data(), sizeof stamp);
            board->latencyNs.store(nowNs() - stamp, std::memory_order_relaxed);
            __atomic_store_n(s.flag(0), 0u, __ATOMIC_RELEASE);
        }
    }
    std::vector<unsigned char> in(bytes, 0x5A);
    for (auto _ : state) {
        spinFor(gapNs);
        int64_t stamp = nowNs();
        std::memcpy(in.data(), &stamp, sizeof stamp);
        std::memcpy(s.slot(0), in.data(), bytes);
        __atomic_store_n(s.flag(0), 1u, __ATOMIC_SEQ_CST);
        futex(s.flag(0), FUTEX_WAKE, INT_MAX);
        while (__atomic_load_n(s.flag(0), __ATOMIC_ACQUIRE) != 0)
            __builtin_ia32_pause();
        state.SetIterationTime(double(board->latencyNs.load(std::memory_order_relaxed)) * 1e-9);
    }
    __atomic_store_n(s.flag(0), 2u, __ATOMIC_SEQ_CST);
    futex(s.flag(0), FUTEX_WAKE, INT_MAX);
    waitpid(child, nullptr, 0);
    munmap(board, 4096);
}
BENCHMARK(BM_FutexLatency)->Arg(200)->UseManualTime()->Iterations(3000)->Apply(withMinMax);
BENCHMARK(BM_FutexLatency)->Arg(1000)->UseManualTime()->Iterations(1000)->Apply(withMinMax);

/// The writer alone: a 1 KiB message into one buffer of the given size (no reader
/// bits, so the buffer is free again at once).
void BM_ShmWriteInto(benchmark::State& state)
{
    const size_t bufferSize = static_cast<size_t>(state.range(0));
    const size_t total = 12 + 36 + bufferSize;
    void* area = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        state.SkipWithError("no mapping");
        return;
    }
    Framework::RDBHandler writer;
    writer.shmConfigure(area, 1, total);
    std::vector<uint32_t> msg = makeMsg(1024 - sizeof(RDB_MSG_HDR_t), 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    int last = -1;
    for (auto _ : state) {
        writer.shmWriteMsg(m, 0, last, 1.0);
        ++m->hdr.frameNo;
    }
    munmap(area, total);
}
BENCHMARK(BM_ShmWriteInto)->Arg(5 * 1024)->Arg(32 << 20)->Apply(withMinMax);

} // namespace

SORVEK_BENCH_MAIN(
    {{"BM_ShmHandOver/1024/100/real_time", "BM_BareHandOver/1024/real_time"},
     {"BM_ShmHandOver/1024/1000/real_time", "BM_BareHandOver/1024/real_time"},
     {"BM_ShmHandOver/1048576/100/real_time", "BM_BareHandOver/1048576/real_time"},
     {"BM_ProtocolHandOver/1024/real_time", "BM_BareHandOver/1024/real_time"},
     {"BM_ShmHandOver/1024/100/real_time", "BM_ProtocolHandOver/1024/real_time"},
     {"BM_ShmLatency/0/100/manual_time", "BM_BareLatency/0/manual_time"},
     {"BM_ShmLatency/200/100/iterations:3000/manual_time", "BM_BareLatency/200/iterations:3000/manual_time"},
     {"BM_ShmLatency/200/500/iterations:3000/manual_time", "BM_BareLatency/200/iterations:3000/manual_time"},
     {"BM_ShmLatency/200/100/iterations:3000/manual_time", "BM_FutexLatency/200/iterations:3000/manual_time"},
     {"BM_ShmLatency/1000/100/iterations:1000/manual_time",
      "BM_FutexLatency/1000/iterations:1000/manual_time"},
     {"BM_CopyLatency/1048576/manual_time", "BM_ShmLatency/0/100/manual_time"},
     {"BM_LoanLatency/1048576/manual_time", "BM_LoanLatency/1024/manual_time"},
     {"BM_LoanLatency/1024/manual_time", "BM_ShmLatency/0/100/manual_time"},
     {"BM_LoanLatency/1048576/manual_time", "BM_CopyLatency/1048576/manual_time"},
     {"BM_ShmWriteInto/33554432", "BM_ShmWriteInto/5120"}})
