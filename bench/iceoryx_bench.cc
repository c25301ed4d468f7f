// One-way latency of 1 KiB messages back to back, copied in by shmWriteMsg and out by
// RDBShmReader::read, against iceoryx's publisher and subscriber with the same copies:
// the publisher loans a chunk and copies the message in, the subscriber polls take(),
// copies the message out and releases the chunk. The benchmark starts its own
// iox-roudi (found on PATH), waits until it says it is ready, and stops it at the
// end; one that already runs is used as it is. Writer and reader run pinned each to
// its own core: the first and the second CPU of the benchmark's affinity mask (run it
// under taskset -c A,B).

#include "RatioReport.hh"
#include "ShmBenchSupport.hh"

#include "iceoryx_posh/popo/untyped_publisher.hpp"
#include "iceoryx_posh/popo/untyped_subscriber.hpp"
#include "iceoryx_posh/runtime/posh_runtime.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

using namespace ShmBench;

const size_t kBytes = 1024;
const iox::capro::ServiceDescription kService{"SorvekBench", "Latency", "Message"};

/// The iceoryx daemon for the length of the run (none of its own when one already
/// runs: a second one ends at once).
class RouDi
{
public:
    RouDi()
    {
        // Its output goes to an unnamed file, where the line that says it is ready is
        // looked for.
        std::FILE* log = std::tmpfile();
        if (!log)
            return;
        mOwner = getpid();
        mPid = fork();
        if (mPid == 0) {
            dup2(fileno(log), STDOUT_FILENO);
            if (!std::freopen("/dev/null", "w", stderr))
                _exit(126);
            execlp("iox-roudi", "iox-roudi", static_cast<char*>(nullptr));
            _exit(127);
        }
        // At most 10 s for "RouDi is ready for clients", or for its end.
        for (int i = 0; i < 1000 && mPid > 0; ++i) {
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                // Not started (127), or ended because another one runs.
                mAvailable = !(WIFEXITED(status) && WEXITSTATUS(status) >= 126);
                mPid = -1;
                break;
            }
            if (said(log, "RouDi is ready for clients")) {
                mAvailable = true;
                break;
            }
            usleep(10000);
        }
        std::fclose(log);
    }
    /// Whether a daemon runs that clients can register with (without one they would
    /// wait for it for ever).
    bool available() const { return mAvailable; }
    ~RouDi()
    {
        // Only in the process that started it, not in a child that inherited this.
        if (mPid > 0 && getpid() == mOwner) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }

private:
    static bool said(std::FILE* log, const char* line)
    {
        char text[4096];
        const size_t n = pread(fileno(log), text, sizeof(text) - 1, 0);
        text[n == size_t(-1) ? 0 : n] = 0;
        return std::strstr(text, line) != nullptr;
    }

    pid_t mOwner = -1;
    pid_t mPid = -1;
    bool mAvailable = false;
};

/// A subscriber process and this process's publisher, made once for all runs:
/// iceoryx registers one runtime per process, and a process forked from one that has
/// registered its runtime would inherit it, so the subscriber is forked first.
class Peers
{
public:
    Peers() : mBoard(makeBoard())
    {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        mActive = page == MAP_FAILED ? nullptr : new (page) std::atomic<int>(0);
        if (!mBoard || !mActive)
            return;
        // The child ends with exit(), which flushes what it inherited: nothing then.
        std::fflush(nullptr);
        mChild = forkReader();
        if (mChild == 0)
            subscribe();
        registerRuntime("sorvek-bench-pub-");
        mPublisher.reset(new iox::popo::UntypedPublisher(kService));
        // The subscriber is there, and its subscription has reached the publisher.
        for (int i = 0; i < 5000 && mBoard->seq.load(std::memory_order_acquire) == 0; ++i)
            usleep(1000);
        for (int i = 0; i < 5000 && !mPublisher->hasSubscribers(); ++i)
            usleep(1000);
        mSeq = mBoard->seq.load(std::memory_order_acquire);
    }
    ~Peers()
    {
        if (mChild > 0) {
            if (!mPublisher || !send(-1))
                kill(mChild, SIGKILL);
            waitpid(mChild, nullptr, 0);
        }
        if (mBoard)
            munmap(mBoard, 4096);
        if (mActive)
            munmap(mActive, 4096);
    }
    /// While a run measures, the subscriber polls without pause; between runs it
    /// polls once a millisecond, so that it leaves the core to the other benchmarks.
    void setActive(bool active) { mActive->store(active ? 1 : 0, std::memory_order_release); }
    bool ready() const { return mPublisher && mPublisher->hasSubscribers(); }
    /// Sends a message stamped `stamp` (negative: the last) and waits until the
    /// subscriber has it: its one-way latency in nanoseconds, or -1.
    int64_t handOver(int64_t stamp)
    {
        if (!send(stamp))
            return -1;
        ++mSeq;
        while (mBoard->seq.load(std::memory_order_acquire) < mSeq)
            __builtin_ia32_pause();
        return mBoard->latencyNs.load(std::memory_order_relaxed);
    }

private:
    static void registerRuntime(const char* prefix)
    {
        const std::string name = prefix + std::to_string(getpid());
        iox::runtime::PoshRuntime::initRuntime(
            iox::RuntimeName_t(iox::cxx::TruncateToCapacity, name.c_str()));
    }
    [[noreturn]] void subscribe()
    {
        registerRuntime("sorvek-bench-sub-");
        iox::popo::UntypedSubscriber subscriber(kService);
        std::vector<unsigned char> out(kBytes);
        mBoard->seq.store(1, std::memory_order_release); // subscribed
        for (;;) {
            bool got = false;
            subscriber.take().and_then([&](const void* payload) {
                std::memcpy(out.data(), payload, kBytes);
                got = true;
                subscriber.release(payload);
            });
            if (!got) {
                if (mActive->load(std::memory_order_acquire))
                    __builtin_ia32_pause();
                else
                    usleep(1000);
                continue;
            }
            int64_t stamp;
            std::memcpy(&stamp, out.data(), sizeof stamp);
            if (stamp < 0) {
                // A normal exit deregisters this process from the daemon, which would
                // otherwise try to stop it again when it stops itself, and fail.
                std::exit(0);
            }
            mBoard->latencyNs.store(nowNs() - stamp, std::memory_order_relaxed);
            mBoard->seq.fetch_add(1, std::memory_order_release);
        }
    }
    bool send(int64_t stamp)
    {
        std::memcpy(mIn.data(), &stamp, sizeof stamp);
        bool sent = false;
        mPublisher->loan(kBytes).and_then([&](void* payload) {
            std::memcpy(payload, mIn.data(), kBytes);
            mPublisher->publish(payload);
            sent = true;
        });
        return sent;
    }

    Board* mBoard;
    std::atomic<int>* mActive = nullptr;
    pid_t mChild = -1;
    std::unique_ptr<iox::popo::UntypedPublisher> mPublisher;
    std::vector<unsigned char> mIn = std::vector<unsigned char>(kBytes, 0x5A);
    uint64_t mSeq = 0;
};

void BM_IceoryxLatency(benchmark::State& state)
{
    static RouDi roudi;
    if (!roudi.available()) {
        state.SkipWithError("no iox-roudi to register with (is it on PATH?)");
        return;
    }
    static Peers peers;
    if (!peers.ready()) {
        state.SkipWithError("no subscriber (is iox-roudi on PATH?)");
        return;
    }
    peers.setActive(true);
    for (auto _ : state) {
        const int64_t ns = peers.handOver(nowNs());
        if (ns < 0) {
            state.SkipWithError("no chunk to loan");
            break;
        }
        state.SetIterationTime(double(ns) * 1e-9);
    }
    peers.setActive(false);
}
BENCHMARK(BM_IceoryxLatency)->UseManualTime()->Apply(withMinMax);

/// The same with this library's copying path.
void BM_ShmLatency(benchmark::State& state)
{
    shmLatency(state, 0, Framework::RDBHandler::sShmDefaultSpinBound, kBytes);
}
BENCHMARK(BM_ShmLatency)->UseManualTime()->Apply(withMinMax);

} // namespace

SORVEK_BENCH_MAIN({{"BM_ShmLatency/manual_time", "BM_IceoryxLatency/manual_time"}})
