// Composing and parsing RDB frames. Every benchmark times a baseline in the same run
// and reports its own time per frame as a ratio to it (counter "x_baseline"):
//  - composing (one addPackage per element, or one call for all) against memcpy of the
//    finished frame's bytes into a buffer of the same size;
//  - parsing with a handler that only counts elements against a hand-written loop
//    over the same bytes.
// The composing runs at 250 to 16000 elements: the time per element stays flat when
// adding one element at a time grows linearly with the number of elements. The ratios
// printed at the end put composing one element at a time against one call for the
// frame (object states, and custom packages of the same size through addCustomPackage),
// each side pinned to a core of its own, and parsing against the hand-written walk as
// a benchmark of its own.

#include "RDBHandler.hh"

#include "PinCore.hh"
#include "RatioReport.hh"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

using Framework::RDBHandler;

namespace {

using Clock = std::chrono::steady_clock;

void fill(RDB_OBJECT_STATE_t* s, unsigned int i)
{
    s->base.id = i;
    s->base.pos.x = i * 0.5;
    s->ext.traveledDist = float(i);
}

void composeOneCall(RDBHandler& h, unsigned int n)
{
    h.initMsg();
    h.addPackage(1.0, 1, RDB_PKG_ID_START_OF_FRAME);
    auto* s = static_cast<RDB_OBJECT_STATE_t*>(h.addPackage(1.0, 1, RDB_PKG_ID_OBJECT_STATE, n, true));
    for (unsigned int i = 0; i < n; ++i)
        fill(s + i, i);
    h.addPackage(1.0, 1, RDB_PKG_ID_END_OF_FRAME);
}

void composePerElement(RDBHandler& h, unsigned int n)
{
    h.initMsg();
    h.addPackage(1.0, 1, RDB_PKG_ID_START_OF_FRAME);
    for (unsigned int i = 0; i < n; ++i)
        fill(static_cast<RDB_OBJECT_STATE_t*>(h.addPackage(1.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, true)), i);
    h.addPackage(1.0, 1, RDB_PKG_ID_END_OF_FRAME);
}

// Custom packages of the size of an extended object state, as one call and one at a time.
constexpr unsigned int kCustomPkg = 12050;
constexpr unsigned long kCustomSize = sizeof(RDB_OBJECT_STATE_t);

void composeCustomOneCall(RDBHandler& h, unsigned int n)
{
    h.initMsg();
    h.addPackage(1.0, 1, RDB_PKG_ID_START_OF_FRAME);
    auto* s = static_cast<RDB_OBJECT_STATE_t*>(h.addCustomPackage(1.0, 1, kCustomPkg, n, kCustomSize));
    for (unsigned int i = 0; i < n; ++i)
        fill(s + i, i);
    h.addPackage(1.0, 1, RDB_PKG_ID_END_OF_FRAME);
}

void composeCustomPerElement(RDBHandler& h, unsigned int n)
{
    h.initMsg();
    h.addPackage(1.0, 1, RDB_PKG_ID_START_OF_FRAME);
    for (unsigned int i = 0; i < n; ++i)
        fill(static_cast<RDB_OBJECT_STATE_t*>(h.addCustomPackage(1.0, 1, kCustomPkg, 1, kCustomSize)), i);
    h.addPackage(1.0, 1, RDB_PKG_ID_END_OF_FRAME);
}

/// Seconds per call of `f`, over enough calls to take about 20 ms.
template <class F> double secondsPerCall(F&& f)
{
    unsigned long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.02);
    return elapsed / double(calls);
}

double memcpyBaseline(unsigned int n)
{
    RDBHandler h;
    composeOneCall(h, n);
    std::vector<unsigned char> dst(h.getMsgTotalSize());
    const void* src = h.getMsg();
    return secondsPerCall([&] {
        std::memcpy(dst.data(), src, dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
}

/// Counts elements and frame delimiters, nothing else.
class Counter : public RDBHandler
{
public:
    unsigned long elements = 0;
    unsigned long frames = 0;
    void parseStartOfFrame(const double&, const unsigned int&) override { ++frames; }
    void parseEndOfFrame(const double&, const unsigned int&) override { ++frames; }
    void parseEntry(RDB_OBJECT_STATE_t* d, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short&, const unsigned int&, const unsigned int&) override
    {
        benchmark::DoNotOptimize(d);
        ++elements;
    }
};

/// The same walk written out by hand for this one kind of frame.
unsigned long handLoop(const unsigned char* msg)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, msg, sizeof hdr);
    const unsigned char* pos = msg + hdr.headerSize;
    uint64_t remaining = hdr.dataSize;
    unsigned long elements = 0;
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        RDB_MSG_ENTRY_HDR_t e;
        std::memcpy(&e, pos, sizeof e);
        const uint64_t size = uint64_t(e.headerSize) + e.dataSize;
        if (e.headerSize < 16 || size > remaining)
            break;
        if (e.pkgId == RDB_PKG_ID_OBJECT_STATE && e.elementSize) {
            const unsigned int n = e.dataSize / e.elementSize;
            for (unsigned int i = 0; i < n; ++i) {
                const unsigned char* d = pos + e.headerSize + uint64_t(i) * e.elementSize;
                benchmark::DoNotOptimize(d);
                ++elements;
            }
        }
        pos += size;
        remaining -= size;
    }
    return elements;
}

/// A handler interface of its own for the hand-written walk that calls one per element.
struct ElementSink
{
    virtual ~ElementSink() = default;
    virtual void element(RDB_OBJECT_STATE_t* d, const double& t, const unsigned int& f,
                         const unsigned short& id, const unsigned short& fl, const unsigned int& i,
                         const unsigned int& n) = 0;
};

struct CountingSink : ElementSink
{
    unsigned long elements = 0;
    // not inlined into the walk, as a handler in another module is not
    __attribute__((noinline)) void element(RDB_OBJECT_STATE_t* d, const double&, const unsigned int&,
                                           const unsigned short&, const unsigned short&, const unsigned int&,
                                           const unsigned int&) override
    {
        benchmark::DoNotOptimize(d);
        ++elements;
    }
};

/// The hand-written walk that hands every element to a handler through a virtual call,
/// as any parser with overridable handlers must.
void handLoopCalling(const unsigned char* msg, ElementSink& sink)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, msg, sizeof hdr);
    const double t = hdr.simTime;
    const unsigned int f = hdr.frameNo;
    const unsigned char* pos = msg + hdr.headerSize;
    uint64_t remaining = hdr.dataSize;
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        RDB_MSG_ENTRY_HDR_t e;
        std::memcpy(&e, pos, sizeof e);
        const uint64_t size = uint64_t(e.headerSize) + e.dataSize;
        if (e.headerSize < 16 || size > remaining)
            break;
        if (e.pkgId == RDB_PKG_ID_OBJECT_STATE && e.elementSize) {
            const unsigned int n = e.dataSize / e.elementSize;
            const unsigned short id = e.pkgId;
            const unsigned short fl = e.flags;
            for (unsigned int i = 0; i < n; ++i) {
                auto* d = reinterpret_cast<RDB_OBJECT_STATE_t*>(const_cast<unsigned char*>(pos) +
                                                                e.headerSize + uint64_t(i) * e.elementSize);
                sink.element(d, t, f, id, fl, i, n);
            }
        }
        pos += size;
        remaining -= size;
    }
}

void reportRatio(benchmark::State& state, double seconds, double baseline, unsigned int n)
{
    state.counters["x_baseline"] = seconds / baseline;
    state.counters["ns_per_element"] = seconds * 1e9 / n;
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

/// Seconds per iteration of the benchmark loop that began at `start`.
double secondsPerIteration(const benchmark::State& state, Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
}

/// Times `Compose` on frames of state.range(0) elements against the memcpy baseline.
template <void (*Compose)(RDBHandler&, unsigned int)> void composeAgainstMemcpy(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    RDBHandler h;
    const auto start = Clock::now();
    for (auto _ : state) {
        Compose(h, n);
        benchmark::DoNotOptimize(h.getMsg());
    }
    reportRatio(state, secondsPerIteration(state, start), memcpyBaseline(n), n);
}

// The two ways of composing run pinned to cores of their own.
void BM_ComposeOneCall(benchmark::State& state)
{
    SorvekBench::pinToCore(2);
    composeAgainstMemcpy<composeOneCall>(state);
}

void BM_ComposePerElement(benchmark::State& state)
{
    SorvekBench::pinToCore(3);
    composeAgainstMemcpy<composePerElement>(state);
}

void BM_ComposeCustomOneCall(benchmark::State& state)
{
    SorvekBench::pinToCore(2);
    composeAgainstMemcpy<composeCustomOneCall>(state);
}

void BM_ComposeCustomPerElement(benchmark::State& state)
{
    SorvekBench::pinToCore(3);
    composeAgainstMemcpy<composeCustomPerElement>(state);
}

void BM_ParseCounting(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    RDBHandler h;
    composeOneCall(h, n);
    Counter c;
    const auto start = Clock::now();
    for (auto _ : state)
        c.parseMessage(h.getMsg());
    const double s = secondsPerIteration(state, start);
    if (c.elements != uint64_t(n) * uint64_t(state.iterations()))
        state.SkipWithError("wrong element count");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(h.getMsg());
    const double baseline = secondsPerCall([&] { benchmark::DoNotOptimize(handLoop(bytes)); });
    reportRatio(state, s, baseline, n);
}

void BM_HandWalk(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    RDBHandler h;
    composeOneCall(h, n);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(h.getMsg());
    for (auto _ : state)
        benchmark::DoNotOptimize(handLoop(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_HandWalkCalling(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    RDBHandler h;
    composeOneCall(h, n);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(h.getMsg());
    CountingSink sink;
    ElementSink* through = &sink;
    benchmark::DoNotOptimize(through);
    for (auto _ : state)
        handLoopCalling(bytes, *through);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_MemcpyFrame(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    RDBHandler h;
    composeOneCall(h, n);
    std::vector<unsigned char> dst(h.getMsgTotalSize());
    for (auto _ : state) {
        std::memcpy(dst.data(), h.getMsg(), dst.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

} // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(1000);
BENCHMARK(BM_ComposeOneCall)->Arg(250)->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK(BM_ComposePerElement)->Arg(250)->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK(BM_ComposeCustomOneCall)->Arg(1000)->Arg(16000);
BENCHMARK(BM_ComposeCustomPerElement)->Arg(1000)->Arg(16000);
BENCHMARK(BM_ParseCounting)->Arg(1000)->Arg(16000);
BENCHMARK(BM_HandWalk)->Arg(1000)->Arg(16000);
BENCHMARK(BM_HandWalkCalling)->Arg(1000)->Arg(16000);

// Per element against one call at each size; the per-element times against the smallest
// frame show the growth (linear composing: 4, 16 and 64 times the time of 250 elements).
SORVEK_BENCH_MAIN({{"BM_ComposePerElement/250", "BM_ComposeOneCall/250"},
                   {"BM_ComposePerElement/1000", "BM_ComposeOneCall/1000"},
                   {"BM_ComposePerElement/4000", "BM_ComposeOneCall/4000"},
                   {"BM_ComposePerElement/16000", "BM_ComposeOneCall/16000"},
                   {"BM_ComposePerElement/1000", "BM_ComposePerElement/250"},
                   {"BM_ComposePerElement/4000", "BM_ComposePerElement/250"},
                   {"BM_ComposePerElement/16000", "BM_ComposePerElement/250"},
                   {"BM_ComposeCustomPerElement/1000", "BM_ComposeCustomOneCall/1000"},
                   {"BM_ComposeCustomPerElement/16000", "BM_ComposeCustomOneCall/16000"},
                   {"BM_ParseCounting/1000", "BM_HandWalk/1000"},
                   {"BM_ParseCounting/16000", "BM_HandWalk/16000"},
                   {"BM_ParseCounting/1000", "BM_HandWalkCalling/1000"},
                   {"BM_ParseCounting/16000", "BM_HandWalkCalling/16000"}})
