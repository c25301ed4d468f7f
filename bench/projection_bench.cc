// Camera::inertialToScreen with cached matrices against gluProject (Debian's GLU) on the
// same points with the same view and perspective matrices, both timed in this run; the
// ratio is printed at the end. The matrices are built as the camera builds them.

#include "Camera.hh"
#include "CoordFr.hh"
#include "CoordTrans.hh"
#include "RatioReport.hh"

#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using Framework::Camera;
using Framework::CoordFr;
using Framework::CoordTrans;

namespace {

const size_t kInputs = 1024; // power of two: the index is masked

struct Point
{
    double x, y, z;
};

// Both benchmarks call this, and the fixed seed gives them identical points, so the ratio compares
// the same work.
std::vector<Point> makePoints()
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> ahead(5.0, 200.0), side(-50.0, 50.0);
    std::vector<Point> pts(kInputs);
    for (Point& p : pts)
        p = Point{ahead(gen), side(gen), side(gen)};
    return pts;
}

// The camera and the hand-built matrices both read these constants and the pose below. Changing a
// value here keeps the two sides alike.
const int kW = 800, kH = 600;
const float kNear = 0.5f, kFar = 1500.0f, kFocal = 1000.0f, kPx = 400.0f, kPy = 300.0f;
const CoordFr kPose(0.0, 0.0, 1.5, 0.05, -0.02, 0.01);

/// The camera's view and perspective matrices (column-major).
void cameraMatrices(double view[16], double proj[16])
{
    for (int i = 0; i < 16; ++i)
        proj[i] = 0.0;
    const double n = kNear, f = kFar;
    // Scales focal lengths in pixels to the -1 to 1 clip range: 2 * 1000 / 800 = 2.5 across and 2
    // * 1000 / 600 = 3.33 down.
    proj[0] = 2.0 * kFocal / kW;
    proj[5] = 2.0 * kFocal / kH;
    // Shifts the image centre. Both shifts are 0 here, since 400 / 800 and 300 / 600 are 0.5. The
    // signs differ because kPy counts from the top while OpenGL's window y counts from the bottom.
    proj[8] = -2.0 * (kPx / static_cast<float>(kW) - 0.5);
    proj[9] = 2.0 * (kPy / static_cast<float>(kH) - 0.5);
    // Together with the -1 below, which makes w the depth ahead of the eye, this maps depth 0.5 to
    // -1 and depth 1500 to 1 after the division by w.
    proj[10] = (f + n) / (n - f);
    proj[11] = -1.0;
    proj[14] = 2.0 * f * n / (n - f);

    double e[9];
    CoordTrans::getEulerMat3(e, kPose.getH(), kPose.getP(), kPose.getR());
    // Forward is the first row of the Euler matrix and up is the third. With no rotation, forward
    // (1,0,0) and up (0,0,1) give side (0,-1,0), the viewer's right.
    double fw[3] = {e[0], e[1], e[2]}, up[3] = {e[6], e[7], e[8]}, side[3];
    CoordTrans::normVec3(fw);
    CoordTrans::normVec3(up);
    CoordTrans::crossVec3(side, fw, up);
    CoordTrans::normVec3(side);
    // Recomputes up from two perpendicular unit vectors, so it needs no further normalising.
    CoordTrans::crossVec3(up, side, fw);
    double rot[16] = {}, trans[16] = {};
    for (int j = 0; j < 3; ++j) {
        // Side, up and negated forward become the rows of the rotation, stored column by column.
        // Forward is negated because an OpenGL eye looks along -z.
        rot[4 * j] = side[j];
        rot[4 * j + 1] = up[j];
        rot[4 * j + 2] = -fw[j];
    }
    rot[15] = 1.0;
    trans[0] = trans[5] = trans[10] = trans[15] = 1.0;
    trans[12] = -kPose.getX();
    trans[13] = -kPose.getY();
    trans[14] = -kPose.getZ();
    Camera::MultiplyMatrices4by4OpenGL_DOUBLE(view, rot, trans);
}

void BM_InertialToScreenCached(benchmark::State& state)
{
    const std::vector<Point> pts = makePoints();
    Camera cam;
    cam.setIntrinsicParams(kW, kH, kNear, kFar, kFocal, kFocal, kPx, kPy);
    cam.setPos(kPose);
    float sx = 0.0f, sy = 0.0f;
    // Fills the matrices before timing starts, since the loop passes false.
    cam.inertialToScreen(pts[0].x, pts[0].y, pts[0].z, sx, sy, true);
    size_t i = 0;
    for (auto _ : state) {
        bool r = cam.inertialToScreen(pts[i].x, pts[i].y, pts[i].z, sx, sy, false);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sx);
        benchmark::DoNotOptimize(sy);
        i = (i + 1) & (kInputs - 1);
    }
}

void BM_GluProject(benchmark::State& state)
{
    const std::vector<Point> pts = makePoints();
    double view[16], proj[16];
    // Built once outside the loop, so matrix setup stays out of this figure as it does out of the
    // camera's.
    cameraMatrices(view, proj);
    const GLint viewport[4] = {0, 0, kW, kH};
    double wx = 0, wy = 0, wz = 0;
    size_t i = 0;
    for (auto _ : state) {
        GLint r = gluProject(pts[i].x, pts[i].y, pts[i].z, view, proj, viewport, &wx, &wy, &wz);
        // the same visibility decision as the camera's, on the result
        bool inside = r == GL_TRUE && wx >= 0 && wy >= 0 && wx <= kW && wy <= kH;
        benchmark::DoNotOptimize(inside);
        benchmark::DoNotOptimize(wx);
        benchmark::DoNotOptimize(wy);
        i = (i + 1) & (kInputs - 1);
    }
}

BENCHMARK(BM_InertialToScreenCached)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GluProject)->Unit(benchmark::kNanosecond);

} // namespace

// The ratio is camera time over gluProject time, so a value below 1 means the camera's call is
// faster.
SORVEK_BENCH_MAIN({{"BM_InertialToScreenCached", "BM_GluProject"}})
