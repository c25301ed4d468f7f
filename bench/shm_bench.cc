// RDB messages passed writer -> reader between two processes through the shared-memory
// flag protocol, against memcpy of the same bytes in one process (throughput) and
// against a bare atomic-flag ping-pong between two processes (latency).

#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "RatioReport.hh"
#include "ShdMem.hh"

#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t kStopFrame = 0xFFFFFFFFu;

key_t benchKey()
{
    static unsigned n = 0;
    for (;;) {
        key_t key = static_cast<key_t>(0x20000000u | ((unsigned(getpid()) * 40503u + unsigned(time(nullptr)) +
                                                       ++n * 7919u) & 0x0FFFFFFFu));
        if (shmget(key, 0, 0) < 0)
            return key;
    }
}

std::vector<uint32_t> makeMsg(size_t payload, uint32_t frame)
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

/// A segment with two buffers and a reader process that consumes every message until
/// the stop frame; `waitForReader` makes each write wait until the reader has taken it.
void passThroughSegment(benchmark::State& state, bool waitForReader)
{
    size_t payload = static_cast<size_t>(state.range(0));
    unsigned long segSize = 2 * (payload + 4096) + 256;
    key_t key = benchKey();
    Framework::ShdMem mem(key, segSize, true);
    if (!mem.getStart()) {
        state.SkipWithError("no segment");
        return;
    }
    Framework::RDBHandler writer;
    writer.shmConfigure(mem.getStart(), 2, mem.getSize());
    pid_t child = fork();
    if (child == 0) {
        Framework::RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
        bool stop = false;
        volatile uint32_t sink = 0;
        while (!stop) {
            if (reader.read(
                    [&](RDB_MSG_t* msg) {
                        stop = msg->hdr.frameNo == kStopFrame;
                        sink = sink + msg->hdr.dataSize;
                    },
                    5.0) < 0)
                break;
        }
        _exit(0);
    }
    std::vector<uint32_t> msg = makeMsg(payload, 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    int last = -1;
    for (auto _ : state) {
        if (!writer.shmWriteMsg(m, 0x2, last, 5.0)) {
            state.SkipWithError("writer timed out");
            break;
        }
        if (waitForReader)
            while (writer.shmBufferGetFlags(static_cast<unsigned>(last)) != 0)
                ;
        ++m->hdr.frameNo;
    }
    std::vector<uint32_t> stop = makeMsg(0, kStopFrame);
    writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x2, last, 5.0);
    waitpid(child, nullptr, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload + sizeof(RDB_MSG_HDR_t)));
}

void BM_ShmProtocolThroughput(benchmark::State& state)
{
    passThroughSegment(state, false);
}
BENCHMARK(BM_ShmProtocolThroughput)->Arg(1024)->Arg(1 << 20)->UseRealTime();

void BM_ShmProtocolRoundTrip(benchmark::State& state)
{
    passThroughSegment(state, true);
}
BENCHMARK(BM_ShmProtocolRoundTrip)->Arg(1024)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    size_t payload = static_cast<size_t>(state.range(0)) + sizeof(RDB_MSG_HDR_t);
    std::vector<unsigned char> src(payload, 0x5A), dst(payload);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), payload);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload));
}
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(1 << 20)->UseRealTime();

/// One flag word in a shared page: the parent sets it to 1, the child sets it back to 0.
void BM_AtomicPingPong(benchmark::State& state)
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    uint32_t* flag = static_cast<uint32_t*>(page);
    *flag = 0;
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            uint32_t v;
            while ((v = __atomic_load_n(flag, __ATOMIC_ACQUIRE)) == 0)
                __builtin_ia32_pause();
            if (v == 2)
                _exit(0);
            __atomic_store_n(flag, 0u, __ATOMIC_RELEASE);
        }
    }
    for (auto _ : state) {
        __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
        while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0)
            ;
    }
    __atomic_store_n(flag, 2u, __ATOMIC_RELEASE);
    waitpid(child, nullptr, 0);
    munmap(page, 4096);
}
BENCHMARK(BM_AtomicPingPong)->UseRealTime();

} // namespace

SORVEK_BENCH_MAIN({{"BM_ShmProtocolThroughput/1024/real_time", "BM_Memcpy/1024/real_time"},
                   {"BM_ShmProtocolThroughput/1048576/real_time", "BM_Memcpy/1048576/real_time"},
                   {"BM_ShmProtocolRoundTrip/1024/real_time", "BM_AtomicPingPong/real_time"}})
