// The C++ side of bench/python_bench.py: parses the RDB frame in the file named by
// SORVEK_BENCH_FRAME with the library's handler, reading the x position of every
// object state, as the Python side reads the same frame into a numpy view.

#include "RDBHandler.hh"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

/// Sums the x positions of the object states it is handed.
class PositionSum : public Framework::RDBHandler
{
public:
    double sum = 0.0;
    void parseStartOfFrame(const double&, const unsigned int&) override {}
    void parseEndOfFrame(const double&, const unsigned int&) override {}
    void parseEntry(RDB_OBJECT_STATE_t* s, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short&, const unsigned int&, const unsigned int&) override
    {
        sum += s->base.pos.x;
    }
};

void BM_ParseObjectStatesInCpp(benchmark::State& state)
{
    const char* path = std::getenv("SORVEK_BENCH_FRAME");
    std::ifstream in(path ? path : "", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(RDB_MSG_HDR_t)) {
        state.SkipWithError("SORVEK_BENCH_FRAME names no frame");
        return;
    }
    std::vector<uint64_t> aligned((bytes.size() + 7) / 8);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(aligned.data());
    PositionSum handler;
    for (auto _ : state) {
        handler.sum = 0.0;
        handler.parseMessage(msg);
        benchmark::DoNotOptimize(handler.sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParseObjectStatesInCpp)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
