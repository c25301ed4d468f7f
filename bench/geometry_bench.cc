// Cost per call of the oriented box overlap test and of the camera projection, each
// reported in nanoseconds and as a ratio to an empty loop over the same inputs measured
// in the same run.

#include "Camera.hh"
#include "CoordFr.hh"
#include "Intersection.hh"
#include "RatioReport.hh"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using Framework::Camera;
using Framework::CoordFr;
using Framework::Intersection;
using VECTOR = Framework::Intersection::VECTOR;

namespace {

const size_t kInputs = 1024; // power of two: the index is masked

// One set of arguments for the overlap test: a size, a position and three axes for each box. The
// pairs are prepared up front, so the timed loop just reads them.
struct BoxPair
{
    VECTOR a, pa, axesA[3];
    VECTOR b, pb, axesB[3];
};

// Draws four normally distributed numbers and scales them to a unit quaternion, which gives
// uniformly distributed rotations. The axes written are the columns of its rotation matrix, so
// they are perpendicular and of length one, up to rounding. For example, w = 1 and x = y = z = 0
// gives (1,0,0), (0,1,0) and (0,0,1).
void randomOrientation(std::mt19937& gen, VECTOR* axes)
{
    std::normal_distribution<double> gauss;
    double q[4];
    double len = 0;
    for (double& v : q) {
        v = gauss(gen);
        len += v * v;
    }
    len = std::sqrt(len);
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    axes[0] = VECTOR(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    axes[1] = VECTOR(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    axes[2] = VECTOR(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
}

bool overlaps(const BoxPair& p)
{
    return Intersection::OBBOverlap(p.a, p.pa, p.axesA, p.b, p.pb, p.axesB);
}

// kInputs random pairs with the wanted share of overlapping ones, in random order.
std::vector<BoxPair> makePairs(double overlapShare)
{
    // The fixed seed repeats the same sequence, so runs with the same share and the same standard
    // library time the same pairs.
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> size(0.3, 2.5);
    std::uniform_real_distribution<double> pos(-4.0, 4.0);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::vector<BoxPair> pairs;
    pairs.reserve(kInputs);
    // Rejected candidates are dropped and drawn anew, so the loop runs until kInputs pairs have
    // been accepted, however many draws that takes.
    while (pairs.size() < kInputs) {
        BoxPair p;
        p.a = VECTOR(size(gen), size(gen), size(gen));
        p.b = VECTOR(size(gen), size(gen), size(gen));
        p.pa = VECTOR();
        p.pb = VECTOR(pos(gen), pos(gen), pos(gen));
        randomOrientation(gen, p.axesA);
        randomOrientation(gen, p.axesB);
        // The coin lies in [0, 1). A share of 0.0 therefore never asks for an overlap, and a share
        // of 1.0 asks for one each time.
        const bool wantOverlap = coin(gen) < overlapShare;
        // The function being timed also sorts the candidates, so a pair counts as overlapping by
        // that function's own answer.
        if (overlaps(p) == wantOverlap)
            pairs.push_back(p);
    }
    return pairs;
}

struct Point
{
    double x, y, z;
};

std::vector<Point> makePoints()
{
    std::mt19937 gen(7);
    // The camera looks roughly along +x, so the first range is depth. With a focal length of 1000,
    // a side offset of 50 lands about 250 pixels from the centre at depth 200 but about 10000 at
    // depth 5, so the points fall both on and off the screen.
    std::uniform_real_distribution<double> ahead(5.0, 200.0), side(-50.0, 50.0);
    std::vector<Point> pts(kInputs);
    for (Point& p : pts)
        p = Point{ahead(gen), side(gen), side(gen)};
    return pts;
}

Camera makeCamera()
{
    Camera cam;
    cam.setIntrinsicParams(800, 600, 0.5f, 1500.0f, 1000.0f, 1000.0f, 400.0f, 300.0f);
    cam.setPos(CoordFr(0.0, 0.0, 1.5, 0.05, -0.02, 0.01));
    return cam;
}

// Steps the index just as the other benchmarks do. Used as the baseline, it shows how far a call's
// cost exceeds that of the bare loop.
void BM_EmptyLoop(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        // The mask wraps the index without a division: 1023 + 1 = 1024, and 1024 & 1023 = 0.
        i = (i + 1) & (kInputs - 1);
    }
}

void runOverlap(benchmark::State& state, double overlapShare)
{
    const std::vector<BoxPair> pairs = makePairs(overlapShare);
    size_t i = 0;
    for (auto _ : state) {
        bool r = overlaps(pairs[i]);
        // Without this use of the result the compiler could drop the call and the loop would time
        // nothing.
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kInputs - 1);
    }
}

void BM_OBBOverlap_Separated(benchmark::State& state)
{
    runOverlap(state, 0.0);
}
void BM_OBBOverlap_Overlapping(benchmark::State& state)
{
    runOverlap(state, 1.0);
}
void BM_OBBOverlap_Mixed(benchmark::State& state)
{
    runOverlap(state, 0.5);
}

void runProjection(benchmark::State& state, bool update)
{
    const std::vector<Point> pts = makePoints();
    Camera cam = makeCamera();
    float sx = 0.0f, sy = 0.0f;
    // This untimed call passes true, so that runs with update false have matrices to reuse from
    // the first iteration on.
    cam.inertialToScreen(pts[0].x, pts[0].y, pts[0].z, sx, sy, true);
    size_t i = 0;
    for (auto _ : state) {
        bool r = cam.inertialToScreen(pts[i].x, pts[i].y, pts[i].z, sx, sy, update);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sx);
        benchmark::DoNotOptimize(sy);
        i = (i + 1) & (kInputs - 1);
    }
}

void BM_InertialToScreen_WithUpdate(benchmark::State& state)
{
    runProjection(state, true);
}
void BM_InertialToScreen_CachedMatrices(benchmark::State& state)
{
    runProjection(state, false);
}

BENCHMARK(BM_EmptyLoop)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_OBBOverlap_Separated)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_OBBOverlap_Overlapping)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_OBBOverlap_Mixed)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_InertialToScreen_WithUpdate)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_InertialToScreen_CachedMatrices)->Unit(benchmark::kNanosecond);

} // namespace

// Each pair names a benchmark and then its baseline. The strings must match the registered
// function names, so rename both together.
SORVEK_BENCH_MAIN({{"BM_OBBOverlap_Separated", "BM_EmptyLoop"},
                   {"BM_OBBOverlap_Overlapping", "BM_EmptyLoop"},
                   {"BM_OBBOverlap_Mixed", "BM_EmptyLoop"},
                   {"BM_InertialToScreen_WithUpdate", "BM_EmptyLoop"},
                   {"BM_InertialToScreen_CachedMatrices", "BM_EmptyLoop"}})
