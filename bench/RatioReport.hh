#pragma once
// Runs the registered benchmarks and then prints, for each pair given, the ratio of a
// measured benchmark against its baseline from the same run, so that the figures do
// not depend on the machine's speed.
//
//   SORVEK_BENCH_MAIN({{"BM_Port/1024", "BM_Plain/1024"}, ...})

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SorvekBench {

/// Console output as usual, plus the time per iteration and the bytes per second of
/// every run, kept by name. With --benchmark_repetitions the median of the repetitions
/// is kept.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median))
                continue;
            Figures& f = mFigures[run.run_name.str()];
            if (f.fromMedian && !median)
                continue;
            f.fromMedian = median;
            f.nsPerIteration = run.GetAdjustedRealTime() * toNs(run.time_unit);
            auto bytes = run.counters.find("bytes_per_second");
            f.bytesPerSecond = bytes == run.counters.end() ? 0.0 : double(bytes->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Prints "measured / baseline" lines: time ratio (lower is faster) and, where both
    /// report bytes, the throughput ratio (higher is better).
    void printRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const
    {
        std::printf("\nratios against baselines of this run\n");
        for (const auto& p : pairs) {
            auto m = mFigures.find(p.first);
            auto b = mFigures.find(p.second);
            if (m == mFigures.end() || b == mFigures.end() || b->second.nsPerIteration <= 0.0)
                continue;
            std::printf("  %-44s / %-36s time x%.4g", p.first.c_str(), p.second.c_str(),
                        m->second.nsPerIteration / b->second.nsPerIteration);
            if (m->second.bytesPerSecond > 0.0 && b->second.bytesPerSecond > 0.0)
                std::printf("  throughput x%.4g", m->second.bytesPerSecond / b->second.bytesPerSecond);
            std::printf("\n");
        }
    }

private:
    struct Figures
    {
        double nsPerIteration = 0.0;
        double bytesPerSecond = 0.0;
        bool fromMedian = false;
    };
    static double toNs(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1.0;
        }
    }
    std::map<std::string, Figures> mFigures;
};

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace SorvekBench

#define SORVEK_BENCH_MAIN(...)                                                                               \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        return SorvekBench::runWithRatios(argc, argv, __VA_ARGS__);                                          \
    }
