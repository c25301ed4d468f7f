// RDB frames of 1 KiB and 1 MiB handed to a reader in another process: through the
// communicator's sendViaConnection into a shared-memory connection, through the
// shared-memory writer called directly, and through a bare hand-over of the same bytes
// (copy in, atomic flag, copy out). The communicator's path should keep the writer's
// speed; the bare hand-over shows what the buffer protocol costs.

#include "ComHandler.hh"
#include "Communicator.hh"
#include "Controller.hh"
#include "ErrorBase.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "RatioReport.hh"
#include "ShdMem.hh"
#include "ShmBenchSupport.hh"

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ShmBench::benchKey;
using ShmBench::kStopFrame;
using ShmBench::makeMsg;

/// A reader process on segment `key` that takes every message (copying it out) until
/// the stop frame.
pid_t startReader(key_t key)
{
    // The segment must exist before this call, as the child only attaches to it. The parent gets
    // the process id back at once and has to wait for the child later.
    pid_t child = fork();
    if (child != 0)
        return child;
    Framework::ShdMem mem(static_cast<unsigned int>(key), 0, false);
    if (mem.getStart()) {
        Framework::RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
        bool stop = false;
        // Being volatile, it keeps the compiler from dropping the read of each message.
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
    }
    // The child must not return into the benchmark code it inherited. _exit also skips the exit
    // handlers and the flushing of stdio buffers copied from the parent, which would print their
    // text twice.
    _exit(0);
}

/// A do-nothing controller: the communicator needs one to hand packages to.
class BenchController : public Framework::Controller
{
public:
    explicit BenchController(Util::ErrorBase* error) : Framework::Controller("BenchController", error) {}
    void handleMessage(void*, size_t, int) override {}
};

/// A reporter that prints nothing: the set-up notices would mix with the tables.
class QuietReporter : public Util::ErrorBase
{
public:
    QuietReporter() : Util::ErrorBase("Bench", Util::ErrorBase::NONE) {}

protected:
    // With the empty body nothing is printed here even if the environment raises the level above
    // NONE.
    void processMsgStrg(const char*, int) override {}
};

void BM_CommunicatorShm(benchmark::State& state)
{
    const size_t payload = static_cast<size_t>(state.range(0));
    // Room for two messages with 4096 spare bytes each, plus 256: a payload of 1024 gives 2 * 5120
    // + 256 = 10496 bytes.
    const unsigned int segSize = static_cast<unsigned int>(2 * (payload + 4096) + 256);
    // The reporter is declared first because the objects below receive its address; destruction in
    // reverse order keeps it alive until they are gone.
    QuietReporter quiet;
    Com::ComHandler handler("Bench", &quiet, false, false, "lo");
    BenchController controller(&quiet);
    Framework::Communicator comm("Bench", &controller, &quiet, "lo");
    const key_t key = benchKey();
    if (!comm.createConnectionShm("Shm", static_cast<unsigned int>(key), segSize, true, 0x2, true, false)) {
        state.SkipWithError("no segment");
        return;
    }
    comm.setShmTimeout(5.0);
    const pid_t reader = startReader(key);
    std::vector<uint32_t> msg = makeMsg(payload, 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    const unsigned int size = static_cast<unsigned int>(payload + sizeof(RDB_MSG_HDR_t));
    for (auto _ : state) {
        if (!comm.sendViaConnection("Shm", m, size, 0.0)) {
            state.SkipWithError("write failed");
            break;
        }
        ++m->hdr.frameNo;
    }
    // Also reached after a failed write, so that the reader is told to stop before it is waited
    // for. None of this is timed.
    std::vector<uint32_t> stop = makeMsg(0, kStopFrame);
    comm.sendViaConnection("Shm", stop.data(), sizeof(RDB_MSG_HDR_t), 0.0);
    waitpid(reader, nullptr, 0);
    // Header and payload both count, as in the other two benchmarks, so the throughput ratios
    // compare equal amounts of data.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
// Wall time is used because the CPU time of this process would leave out time spent blocked on the
// reader. It also adds "/real_time" to the run names used in the pairs at the end.
BENCHMARK(BM_CommunicatorShm)->Arg(1024)->Arg(1 << 20)->UseRealTime();

void BM_WriterShm(benchmark::State& state)
{
    const size_t payload = static_cast<size_t>(state.range(0));
    const unsigned long segSize = 2 * (payload + 4096) + 256;
    const key_t key = benchKey();
    Framework::ShdMem mem(static_cast<unsigned int>(key), segSize, true);
    if (!mem.getStart()) {
        state.SkipWithError("no segment");
        return;
    }
    Framework::RDBHandler writer;
    // The buffers are laid out before the fork, so the reader does not attach to an unprepared
    // segment.
    writer.shmConfigure(mem.getStart(), 2, mem.getSize());
    const pid_t reader = startReader(key);
    std::vector<uint32_t> msg = makeMsg(payload, 1);
    RDB_MSG_t* m = reinterpret_cast<RDB_MSG_t*>(msg.data());
    int last = 0;
    for (auto _ : state) {
        if (!writer.shmWriteMsg(m, 0x2, last, 5.0)) {
            state.SkipWithError("write failed");
            break;
        }
        ++m->hdr.frameNo;
    }
    std::vector<uint32_t> stop = makeMsg(0, kStopFrame);
    writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x2, last, 5.0);
    waitpid(reader, nullptr, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload + sizeof(RDB_MSG_HDR_t)));
}
BENCHMARK(BM_WriterShm)->Arg(1024)->Arg(1 << 20)->UseRealTime();

/// Two slots of bytes with one flag each: 1 = full (the reader's turn), 0 = empty.
struct HandOver
{
    // The sizes are plain integers guarded by the flags: a side touches a slot's size and bytes
    // only while the flag gives it the turn.
    std::atomic<uint32_t> flag[2];
    uint32_t size[2];
};

/// Bare hand-over of the same bytes between two processes: copy in, set the flag,
/// copy out, clear the flag; two slots in turn.
void BM_BareHandOver(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) + sizeof(RDB_MSG_HDR_t);
    // Rounds up to a multiple of 64 so that the slots do not share a 64-byte block: 1048 bytes
    // would become 1088.
    const size_t slot = (bytes + 63) & ~size_t(63);
    const size_t total = 64 + 2 * slot;
    // The mapping has to be shared and made before the fork, or each process would work on its own
    // copy.
    void* page = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        state.SkipWithError("no shared mapping");
        return;
    }
    HandOver* ho = new (page) HandOver();
    unsigned char* data = static_cast<unsigned char*>(page) + 64;
    pid_t child = fork();
    if (child == 0) {
        std::vector<unsigned char> out(slot);
        volatile uint32_t sink = 0;
        for (unsigned i = 0;; i ^= 1) {
            // The acquire load pairs with the writer's release store, so once the flag reads 1 the
            // size and the bytes are visible too.
            while (ho->flag[i].load(std::memory_order_acquire) == 0)
                ;
            const uint32_t n = ho->size[i];
            if (n == 0)
                _exit(0);
            std::memcpy(out.data(), data + i * slot, n);
            sink = sink + out[0];
            // Cleared only after the copy, otherwise the writer could overwrite bytes still being
            // read.
            ho->flag[i].store(0, std::memory_order_release);
        }
    }
    std::vector<unsigned char> in(bytes, 0x5A);
    unsigned i = 0;
    for (auto _ : state) {
        // The writer waits only if the next slot is still full, so it can fill one slot while the
        // reader empties the other.
        while (ho->flag[i].load(std::memory_order_acquire) != 0)
            ;
        std::memcpy(data + i * slot, in.data(), bytes);
        ho->size[i] = static_cast<uint32_t>(bytes);
        ho->flag[i].store(1, std::memory_order_release);
        i ^= 1;
    }
    // The end mark must go into the slot the child looks at next. After three frames, in slots 0,
    // 1 and 0, both sides stand at slot 1.
    while (ho->flag[i].load(std::memory_order_acquire) != 0)
        ;
    ho->size[i] = 0;
    ho->flag[i].store(1, std::memory_order_release);
    waitpid(child, nullptr, 0);
    munmap(page, total);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BareHandOver)->Arg(1024)->Arg(1 << 20)->UseRealTime();

} // namespace

// The measured run comes first and its baseline second. The names must match the registered ones
// exactly, argument and suffix included (1 << 20 appears as 1048576), because a pair with an
// unknown name is left out of the printout without a message.
SORVEK_BENCH_MAIN({{"BM_CommunicatorShm/1024/real_time", "BM_WriterShm/1024/real_time"},
                   {"BM_CommunicatorShm/1048576/real_time", "BM_WriterShm/1048576/real_time"},
                   {"BM_CommunicatorShm/1024/real_time", "BM_BareHandOver/1024/real_time"},
                   {"BM_CommunicatorShm/1048576/real_time", "BM_BareHandOver/1048576/real_time"}})
