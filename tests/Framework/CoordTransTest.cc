/*
 * Checks the frame mathematics of CoordTrans by comparing it with independent calculations,
 * hand-worked tables and round trips. The helpers at the top build reference results by another
 * route: Euler matrices as products of elementary rotations, skewed axes from their definition,
 * and skewed co-ordinates by elimination. The tests climb from angles through vectors and matrices
 * to frames and relative orientations, so a failure in an early group often explains later ones.
 * Random cases come from generators with fixed seeds, created inside each test, so no test depends
 * on another. Angles are in radians throughout.
 */
#include "CoordTrans.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using Framework::CoordTrans;

namespace {

const double kPi = 3.14159265358979323846;
// The same double as 2 * kPi. The exact comparison in the stepwise angle test relies on CoordTrans
// subtracting this very value.
const double kTwoPi = 6.283185307179586;

// Row-by-row 3x3 product c = a * b.
void mul3(const double* a, const double* b, double* c)
{
    // The result is written while the inputs are still being read, so c must not overlap a or b.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Elementary frame rotations (they take vectors of the old frame into the rotated frame).
void frameRotZ(double h, double* m)
{
    // The frame turns, not the vector: at h = pi/2 the old x axis (1, 0, 0) gets the new
    // co-ordinates (0, -1, 0).
    const double c = std::cos(h), s = std::sin(h);
    const double v[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        m[i] = v[i];
}

void frameRotY(double p, double* m)
{
    const double c = std::cos(p), s = std::sin(p);
    // The minus sign sits in the first row, unlike in the other two rotations where it is below
    // the diagonal. This makes the x axis of the rotated frame (cos p, 0, -sin p), so positive
    // pitch points it down.
    const double v[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    for (int i = 0; i < 9; ++i)
        m[i] = v[i];
}

void frameRotX(double r, double* m)
{
    const double c = std::cos(r), s = std::sin(r);
    const double v[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    for (int i = 0; i < 9; ++i)
        m[i] = v[i];
}

// Euler matrix as Rx(r) * Ry(p) * Rz(h).
void eulerByElementaryRotations(double h, double p, double r, double* m)
{
    // mul3 cannot work in place, hence the separate ryz. Heading is applied first and roll last,
    // because the rightmost matrix acts first on a vector.
    double rz[9], ry[9], rx[9], ryz[9];
    frameRotZ(h, rz);
    frameRotY(p, ry);
    frameRotX(r, rx);
    mul3(ry, rz, ryz);
    mul3(rx, ryz, m);
}

// Heading, pitch and roll of an orthonormal Euler matrix.
void anglesOfEulerMatrix(const double* m, double& h, double& p, double& r)
{
    // The first row of the matrix is (cos p cos h, cos p sin h, -sin p), and m[5] and m[8] are sin
    // r cos p and cos r cos p. While cos p is positive it cancels inside atan2. At a pitch of
    // +-pi/2 these four elements vanish and heading and roll can no longer be told apart.
    h = std::atan2(m[1], m[0]);
    // The square root is |cos p|, never negative, so the pitch found lies in [-pi/2, pi/2]. A
    // matrix built with a larger pitch gives back an equivalent set of angles instead.
    p = std::atan2(-m[2], std::sqrt(m[0] * m[0] + m[1] * m[1]));
    r = std::atan2(m[5], m[8]);
}

// Difference of two angles brought into [-pi, pi].
double angleDiff(double a, double b)
{
    // fmod keeps the sign of a - b and leaves a value inside (-2pi, 2pi), so one correction by 2pi
    // is enough. For a = 3.1 and b = -3.1 the difference 6.2 becomes about -0.083, the short way
    // round.
    double d = std::fmod(a - b, kTwoPi);
    if (d > kPi)
        d -= kTwoPi;
    if (d < -kPi)
        d += kTwoPi;
    return d;
}

// The elimination by which the skewed co-ordinates were originally solved; valid where the
// first axis has a clearly non-zero x component (cos h away from 0).
void skewedByElimination(const double* d, double h, double p, double r, double* out)
{
    // Solves d = X*a + Y*b + Z*c for X, Y and Z, where d is the offset of the point from the
    // frame's origin.
    double a[3] = {std::cos(h), std::sin(h), -std::sin(p)};
    double b[3] = {-std::sin(h), std::cos(h), std::sin(r)};
    CoordTrans::normVec3(a);
    CoordTrans::normVec3(b);
    // n keeps the unscaled cross product because its components are the coefficients of Y below; c
    // is the same direction at unit length, the real third axis.
    double n[3], c[3];
    CoordTrans::crossVec3(n, a, b);
    CoordTrans::crossVec3(c, a, b);
    CoordTrans::normVec3(c);
    // Both combinations cancel X: u = n[1]*Y + k1*Z and w = -n[2]*Y + k2*Z. With a[0] = 0 they
    // shrink to d[0]*a[2] and d[0]*a[1], so d[1] and d[2] drop out and the system cannot be
    // solved.
    const double u = d[0] * a[2] - d[2] * a[0];
    const double w = d[0] * a[1] - d[1] * a[0];
    const double k1 = a[2] * c[0] - c[2] * a[0];
    const double k2 = a[1] * c[0] - c[1] * a[0];
    // Adding n[1]*w and n[2]*u removes Y, which leaves one equation for Z.
    const double Z = (n[1] * w + n[2] * u) / (n[1] * k2 + n[2] * k1);
    // Y can come from either equation; the second is taken when n[1] is too small to divide by.
    const double Y = std::fabs(n[1]) > 0.001 ? (u - k1 * Z) / n[1] : (w - k2 * Z) / (-n[2]);
    const double X =
        std::fabs(a[0]) > 0.001 ? (d[0] - Y * b[0] - Z * c[0]) / a[0] : (d[1] - Y * b[1] - Z * c[1]) / a[1];
    out[0] = X;
    out[1] = Y;
    out[2] = Z;
}

// The skewed axes a, b, c of (h, p, r), built directly from their definition.
void skewedAxes(double h, double p, double r, double* a, double* b, double* c)
{
    // cos^2 h + sin^2 h is 1, so the length of (cos h, sin h, -sin p) depends on the pitch alone;
    // lb follows in the same way from the roll.
    const double la = std::sqrt(1.0 + std::sin(p) * std::sin(p));
    const double lb = std::sqrt(1.0 + std::sin(r) * std::sin(r));
    a[0] = std::cos(h) / la;
    a[1] = std::sin(h) / la;
    a[2] = -std::sin(p) / la;
    b[0] = -std::sin(h) / lb;
    b[1] = std::cos(h) / lb;
    b[2] = std::sin(r) / lb;
    // a and b are not perpendicular once pitch and roll are both non-zero: their dot product is
    // -sin p * sin r / (la * lb), about -0.02 for p = 0.2 and r = 0.1. Its size never exceeds 1/2,
    // so the cross product keeps a length of at least 0.86 and the division by lc is well defined.
    // c is perpendicular to both.
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
    const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int i = 0; i < 3; ++i)
        c[i] /= lc;
}

// A frame as position x, y, z and angles h, p, r.
struct Pose
{
    double x, y, z, h, p, r;
};

// Source of repeatable random values. Each draw advances the one generator, so adding or moving a
// draw changes the values that follow it in that test.
class RandomPoses
{
public:
    explicit RandomPoses(unsigned seed) : mGen(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(mGen); }
    // The default limit of 1.5 stays short of pi/2 = 1.5708, where heading and roll merge. Callers
    // that compare matrices or points rather than angles may pass kPi.
    Pose next(double maxPitch = 1.5)
    {
        // Braced initializers are evaluated from left to right, so the six draws happen in a fixed
        // order; function arguments would not guarantee that.
        return Pose{uniform(-100, 100), uniform(-100, 100),           uniform(-100, 100),
                    uniform(-kPi, kPi), uniform(-maxPitch, maxPitch), uniform(-kPi, kPi)};
    }

private:
    std::mt19937 mGen;
};

} // namespace

// ---- angles ----

TEST(CoordTransTest, NormalizeAngleRadReducesOrdinaryAnglesStepwise)
{
    struct Case
    {
        double in;
        double expected;
    };
    // The result range is closed at both ends: 2pi stays while -2pi becomes 0. As a longer
    // example, -7 needs two additions of 2pi and ends near 5.57.
    const Case cases[] = {
        {-kPi / 2, 3 * kPi / 2},
        {kTwoPi, kTwoPi}, // 2pi itself stays
        {5 * kPi, 5 * kPi - kTwoPi - kTwoPi},
        {0.0, 0.0},
        {1.0, 1.0},
        {-kTwoPi, 0.0},
        {-7.0, -7.0 + kTwoPi + kTwoPi},
        {100.0, 100.0 - 15 * kTwoPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        double a = c.in;
        const double result = CoordTrans::normalizeAngleRad(a);
        // The function changes its argument and also returns the value; the two must agree.
        EXPECT_EQ(a, result);
        // Exact: ordinary angles are reduced by repeated subtraction of 2pi.
        double stepwise = c.in;
        while (stepwise > kTwoPi)
            stepwise -= kTwoPi;
        while (stepwise < 0)
            stepwise += kTwoPi;
        EXPECT_EQ(a, stepwise);
        EXPECT_NEAR(a, c.expected, 1e-12);
    }
}

TEST(CoordTransTest, NormalizeAngleRadEndsForHugeAndNonFiniteAngles)
{
    // Near 1e18 neighbouring doubles are 128 apart, so subtracting 2pi changes nothing and a plain
    // subtraction loop would never end.
    const double huge[] = {1e300,
                           -1e300,
                           1e18,
                           -1e18,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           1e6 * kTwoPi + 1.0};
    for (double in : huge) {
        SCOPED_TRACE(in);
        double a = in;
        CoordTrans::normalizeAngleRad(a);
        EXPECT_GE(a, 0.0);
        EXPECT_LE(a, kTwoPi);
        // sin and cos are unchanged by the reduction, up to the rounding of 2pi itself.
        EXPECT_NEAR(std::remainder(a - std::fmod(in, kTwoPi), kTwoPi), 0.0, 1e-9);
    }
    // Doubles of this size, about 6.3 million, are roughly 1e-9 apart, so the remainder 1 can only
    // be recovered to about that accuracy.
    double big = 1e6 * kTwoPi + 1.0;
    CoordTrans::normalizeAngleRad(big);
    EXPECT_NEAR(big, 1.0, 1e-8);

    const double nonFinite[] = {std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
    for (double in : nonFinite) {
        SCOPED_TRACE(in);
        double a = in;
        // NaN compares unequal even to itself, so isnan has to do the check.
        EXPECT_TRUE(std::isnan(CoordTrans::normalizeAngleRad(a)));
        EXPECT_TRUE(std::isnan(a));
    }
}

// ---- vectors and matrices ----

TEST(CoordTransTest, CrossProductFollowsTheRightHandRuleAndMayOverwriteAnInput)
{
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    double out[3] = {7, 7, 7};
    CoordTrans::crossVec3(out, x, y);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);

    double a[3] = {1, 2, 3};
    const double b[3] = {-2, 0.5, 4};
    // The first operand is also the output. Writing a[0] before a[1] and a[2] have been computed
    // would feed the new value into them. The expected result is (6.5, -10, 4.5).
    CoordTrans::crossVec3(a, a, b);
    EXPECT_DOUBLE_EQ(a[0], 2 * 4 - 3 * 0.5);
    EXPECT_DOUBLE_EQ(a[1], 3 * -2 - 1 * 4);
    EXPECT_DOUBLE_EQ(a[2], 1 * 0.5 - 2 * -2);
}

TEST(CoordTransTest, CrossProductWithANullPointerDoesNothing)
{
    const double a[3] = {1, 2, 3};
    // Distinct values reveal any write, including one to a single component.
    double out[3] = {7, 8, 9};
    CoordTrans::crossVec3(out, nullptr, a);
    CoordTrans::crossVec3(out, a, nullptr);
    CoordTrans::crossVec3(nullptr, a, a);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
    EXPECT_EQ(out[2], 9);
}

TEST(CoordTransTest, NormVecScalesToUnitLengthButKeepsTinyVectors)
{
    double v[3] = {3, 0, -4};
    CoordTrans::normVec3(v);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    EXPECT_DOUBLE_EQ(v[1], 0.0);
    EXPECT_DOUBLE_EQ(v[2], -0.8);

    // Scaling this vector would give (1, 0, 0). A length this close to zero has no dependable
    // direction, so the values must stay exactly as they were, and the zero vector must not turn
    // into NaN.
    double tiny[3] = {1e-11, 0, 0};
    CoordTrans::normVec3(tiny);
    EXPECT_EQ(tiny[0], 1e-11);

    double zero[3] = {0, 0, 0};
    CoordTrans::normVec3(zero);
    EXPECT_EQ(zero[0], 0);
    EXPECT_EQ(zero[1], 0);
    EXPECT_EQ(zero[2], 0);

    CoordTrans::normVec3(nullptr); // must not crash
}

TEST(CoordTransTest, DeterminantOfTwoAndThreeDimensionalMatrices)
{
    const double m2[4] = {3, 8, 4, 6};
    const double m3[9] = {6, 1, 1, 4, -2, 5, 2, 8, 7};
    EXPECT_DOUBLE_EQ(CoordTrans::matrixGetDeterminant(m2, 2), 3 * 6 - 8 * 4);
    EXPECT_DOUBLE_EQ(CoordTrans::matrixGetDeterminant(m3, 3), -306);
    // Sizes other than 2 and 3 give 0. The array has nine elements, so n = 4 has to be turned away
    // before any element is read.
    EXPECT_EQ(CoordTrans::matrixGetDeterminant(m3, 4), 0.0);
    EXPECT_EQ(CoordTrans::matrixGetDeterminant(m3, 1), 0.0);
    EXPECT_EQ(CoordTrans::matrixGetDeterminant(nullptr, 3), 0.0);
}

TEST(CoordTransTest, InverseTimesMatrixIsTheIdentity)
{
    const double m[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4}; // determinant 25
    double inv[9];
    ASSERT_TRUE(CoordTrans::matrixGetInverse(inv, m, 3));
    double prod[9];
    mul3(m, inv, prod);
    // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix stored by rows, hence i % 4.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(prod[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-14) << i;

    // Input and output are the same array, so each cofactor must be computed from elements that
    // have not been overwritten yet.
    double inPlace[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4};
    ASSERT_TRUE(CoordTrans::matrixGetInverse(inPlace, inPlace, 3));
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(inPlace[i], inv[i]) << i;
}

TEST(CoordTransTest, InverseIsRefusedForReflectionsSingularMatricesAndBadArguments)
{
    // This matrix is its own inverse, yet its determinant of -1 is refused: an inverse is not
    // given for every matrix that has one. In the singular matrix the second row is twice the
    // first.
    const double reflection[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const double nearlySingular[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01}; // determinant 1e-6
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case
    {
        const char* name;
        const double* in;
        int n;
    };
    const Case cases[] = {
        {"reflection", reflection, 3}, {"singular", singular, 3}, {"nearly singular", nearlySingular, 3},
        {"n = 2", identity, 2},        {"n = 4", identity, 4},    {"null input", nullptr, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double out[9];
        // The filler proves that a refused call leaves the output array untouched.
        for (double& v : out)
            v = 42.0;
        EXPECT_FALSE(CoordTrans::matrixGetInverse(out, c.in, c.n));
        for (double v : out)
            EXPECT_EQ(v, 42.0);
    }
    EXPECT_FALSE(CoordTrans::matrixGetInverse(nullptr, identity, 3));
}

TEST(CoordTransTest, TransformVecMultipliesWithTheTransposedMatrix)
{
    // The matrix is not symmetric, so the two possible products differ: the transposed one gives x
    // = 1 - 4 + 14 = 11, the plain one would give 1 - 2 + 6 = 5.
    const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    double x = 0, y = 0, z = 0;
    CoordTrans::transformVec3(1, -1, 2, m, x, y, z);
    EXPECT_DOUBLE_EQ(x, 1 - 4 + 14);
    EXPECT_DOUBLE_EQ(y, 2 - 5 + 16);
    EXPECT_DOUBLE_EQ(z, 3 - 6 + 20);

    // The outputs may be the inputs.
    double a = 1, b = -1, c = 2;
    CoordTrans::transformVec3(a, b, c, m, a, b, c);
    EXPECT_DOUBLE_EQ(a, 11);
    EXPECT_DOUBLE_EQ(b, 13);
    EXPECT_DOUBLE_EQ(c, 17);

    double ux = 5, uy = 6, uz = 7;
    CoordTrans::transformVec3(1, 1, 1, nullptr, ux, uy, uz);
    EXPECT_EQ(ux, 5);
    EXPECT_EQ(uy, 6);
    EXPECT_EQ(uz, 7);
}

// ---- Euler matrix ----

TEST(CoordTransTest, EulerMatrixOfZeroAnglesIsTheIdentity)
{
    double m[9];
    ASSERT_TRUE(CoordTrans::getEulerMat3(m, 0, 0, 0));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], (i % 4 == 0) ? 1.0 : 0.0) << i;
    EXPECT_FALSE(CoordTrans::getEulerMat3(nullptr, 0, 0, 0));
}

TEST(CoordTransTest, EulerMatrixIsTheProductOfTheThreeElementaryFrameRotations)
{
    RandomPoses rnd(11);
    for (int n = 0; n < 200; ++n) {
        // Pitch may run over the full range here because matrices are compared, not angles taken
        // out of them.
        const Pose pose = rnd.next(kPi);
        SCOPED_TRACE(testing::Message() << "h " << pose.h << " p " << pose.p << " r " << pose.r);
        double m[9], ref[9];
        ASSERT_TRUE(CoordTrans::getEulerMat3(m, pose.h, pose.p, pose.r));
        eulerByElementaryRotations(pose.h, pose.p, pose.r, ref);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m[i], ref[i], 1e-14) << i;
    }
}

TEST(CoordTransTest, PositivePitchTurnsTheLocalXAxisDownwards)
{
    double x = 0, y = 0, z = 0;
    // The arguments are the local point, the frame's origin, its h, p, r and then the outputs.
    CoordTrans::local2inertial(1, 0, 0, 0, 0, 0, 0, 0.3, 0, x, y, z);
    EXPECT_NEAR(x, std::cos(0.3), 1e-15);
    EXPECT_NEAR(y, 0.0, 1e-15);
    EXPECT_NEAR(z, -std::sin(0.3), 1e-15);
}

// ---- local and inertial frames ----

TEST(CoordTransTest, LocalToInertialTable)
{
    struct Case
    {
        const char* name;
        double in[3];
        double origin[3];
        double hpr[3];
        double expected[3];
    };
    // In the half turn, (1, 2, 3) becomes (-1, -2, 3) by the rotation, and adding the origin (-1,
    // -1, -1) gives (-2, -3, 2). Rotation comes before translation; the other order would give a
    // different point.
    const Case cases[] = {
        {"quarter turn", {1, 0, 0}, {10, 0, 0}, {kPi / 2, 0, 0}, {10, 1, 0}},
        {"identity", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}},
        {"half turn", {1, 2, 3}, {-1, -1, -1}, {kPi, 0, 0}, {-2, -3, 2}},
        {"quarter roll", {0, 1, 0}, {0, 0, 5}, {0, 0, kPi / 2}, {0, 0, 6}},
        {"quarter pitch", {1, 0, 0}, {0, 0, 0}, {0, kPi / 2, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x = 0, y = 0, z = 0;
        CoordTrans::local2inertial(c.in[0], c.in[1], c.in[2], c.origin[0], c.origin[1], c.origin[2], c.hpr[0],
                                   c.hpr[1], c.hpr[2], x, y, z);
        EXPECT_NEAR(x, c.expected[0], 1e-14);
        EXPECT_NEAR(y, c.expected[1], 1e-14);
        EXPECT_NEAR(z, c.expected[2], 1e-14);
    }
}

TEST(CoordTransTest, InertialToLocalInvertsLocalToInertialForRandomPoses)
{
    // Each point goes out to the inertial frame and back through the same frame, which needs no
    // reference values but would miss an error that both directions share. The table above covers
    // that gap.
    RandomPoses rnd(1234);
    for (int n = 0; n < 1000; ++n) {
        const Pose frame = rnd.next(kPi);
        const double lx = rnd.uniform(-50, 50), ly = rnd.uniform(-50, 50), lz = rnd.uniform(-50, 50);
        double ix = 0, iy = 0, iz = 0, bx = 0, by = 0, bz = 0;
        CoordTrans::local2inertial(lx, ly, lz, frame.x, frame.y, frame.z, frame.h, frame.p, frame.r, ix, iy,
                                   iz);
        CoordTrans::inertial2local(ix, iy, iz, frame.x, frame.y, frame.z, frame.h, frame.p, frame.r, bx, by,
                                   bz);
        // Coordinates up to ~250 in size: 1e-9 is a few thousand ulps.
        ASSERT_NEAR(bx, lx, 1e-9) << n;
        ASSERT_NEAR(by, ly, 1e-9) << n;
        ASSERT_NEAR(bz, lz, 1e-9) << n;
    }
}

TEST(CoordTransTest, InertialToLocalLeavesTheOutputsAloneWhenTheFrameCannotBeInverted)
{
    double x = 1, y = 2, z = 3;
    // The NaN heading spreads through sine and cosine into the matrix, so no usable inverse
    // exists.
    CoordTrans::inertial2local(5, 5, 5, 0, 0, 0, std::nan(""), 0, 0, x, y, z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(z, 3);
}

TEST(CoordTransTest, InertialToLocalOutputsMayAliasTheInputs)
{
    double x = 11, y = 1, z = 0;
    // The offset from the origin is (1, 1, 0), and a quarter turn of the frame makes it (1, -1,
    // 0). Writing x before y has been computed would spoil the second value.
    CoordTrans::inertial2local(x, y, z, 10, 0, 0, kPi / 2, 0, 0, x, y, z);
    EXPECT_NEAR(x, 1, 1e-14);
    EXPECT_NEAR(y, -1, 1e-14);
    EXPECT_NEAR(z, 0, 1e-14);
}

// ---- skewed frame ----

TEST(CoordTransTest, SkewedFrameWithoutPitchAndRollIsTheLocalFrame)
{
    // With p = r = 0 the skewed axes are (cos h, sin h, 0), (-sin h, cos h, 0) and (0, 0, 1),
    // which are orthonormal and equal to the local ones.
    RandomPoses rnd(77);
    for (int n = 0; n < 500; ++n) {
        const Pose frame = rnd.next();
        const double px = rnd.uniform(-100, 100), py = rnd.uniform(-100, 100), pz = rnd.uniform(-100, 100);
        double ux = 0, uy = 0, uz = 0, lx = 0, ly = 0, lz = 0;
        CoordTrans::inertial2usk(px, py, pz, frame.x, frame.y, frame.z, frame.h, 0, 0, ux, uy, uz);
        CoordTrans::inertial2local(px, py, pz, frame.x, frame.y, frame.z, frame.h, 0, 0, lx, ly, lz);
        ASSERT_NEAR(ux, lx, 1e-9) << n;
        ASSERT_NEAR(uy, ly, 1e-9) << n;
        ASSERT_NEAR(uz, lz, 1e-9) << n;
    }
}

TEST(CoordTransTest, SkewedCoordinatesRebuildThePointForEveryHeadingQuarterTurnsIncluded)
{
    RandomPoses rnd(99);
    const double headings[] = {kPi / 2, -kPi / 2, 3 * kPi / 2, 0.0, kPi, 0.7};
    for (int n = 0; n < 600; ++n) {
        Pose frame = rnd.next(1.2);
        frame.r = rnd.uniform(-1.2, 1.2);
        // The first six rounds force the listed headings with random pitch and roll, and the next
        // six repeat them with fixed small angles. Random headings would practically never hit a
        // quarter turn, where cos h vanishes.
        if (n < 6) {
            frame.h = headings[n];
        } else if (n < 12) {
            frame.h = headings[n - 6];
            frame.p = 0.2;
            frame.r = 0.1;
        }
        SCOPED_TRACE(testing::Message() << "h " << frame.h << " p " << frame.p << " r " << frame.r);
        const double px = rnd.uniform(-100, 100), py = rnd.uniform(-100, 100), pz = rnd.uniform(-100, 100);
        double X = 0, Y = 0, Z = 0;
        CoordTrans::inertial2usk(px, py, pz, frame.x, frame.y, frame.z, frame.h, frame.p, frame.r, X, Y, Z);
        double a[3], b[3], c[3];
        skewedAxes(frame.h, frame.p, frame.r, a, b, c);
        const double d[3] = {px - frame.x, py - frame.y, pz - frame.z};
        // The co-ordinates are right exactly when the weighted axes add up to the offset again, so
        // the check needs no second solver and works at each heading.
        for (int i = 0; i < 3; ++i)
            ASSERT_NEAR(X * a[i] + Y * b[i] + Z * c[i], d[i], 1e-9) << i;
    }
}

TEST(CoordTransTest, SkewedCoordinatesAtAQuarterHeadingAreTheExpectedPoint)
{
    // At h = pi/2 the axes are a = unit(0, 1, -sin p), b = unit(-1, 0, sin r) and c = unit(a x b).
    const double h = kPi / 2, p = 0.2, r = 0.1;
    double a[3], b[3], c[3];
    skewedAxes(h, p, r, a, b, c);
    const double X0 = 3.0, Y0 = -2.0, Z0 = 1.5;
    // The point is put together from known co-ordinates and moved by the origin (1, 2, 3), so the
    // call has to return 3, -2 and 1.5.
    const double pt[3] = {X0 * a[0] + Y0 * b[0] + Z0 * c[0] + 1, X0 * a[1] + Y0 * b[1] + Z0 * c[1] + 2,
                          X0 * a[2] + Y0 * b[2] + Z0 * c[2] + 3};
    double X = 0, Y = 0, Z = 0;
    CoordTrans::inertial2usk(pt[0], pt[1], pt[2], 1, 2, 3, h, p, r, X, Y, Z);
    EXPECT_NEAR(X, X0, 1e-12);
    EXPECT_NEAR(Y, Y0, 1e-12);
    EXPECT_NEAR(Z, Z0, 1e-12);
}

TEST(CoordTransTest, SkewedCoordinatesAgreeWithTheEliminationAwayFromQuarterHeadings)
{
    RandomPoses rnd(5);
    int compared = 0;
    for (int n = 0; n < 1000; ++n) {
        const Pose frame = rnd.next(1.2);
        // The elimination loses accuracy as cos h nears zero, so such headings are left out.
        if (std::fabs(std::cos(frame.h)) < 0.1)
            continue;
        ++compared;
        const double d[3] = {rnd.uniform(-100, 100), rnd.uniform(-100, 100), rnd.uniform(-100, 100)};
        double ref[3];
        skewedByElimination(d, frame.h, frame.p, frame.r, ref);
        double X = 0, Y = 0, Z = 0;
        // The origin is zero, so d is both the inertial point and the offset the elimination
        // expects.
        CoordTrans::inertial2usk(d[0], d[1], d[2], 0, 0, 0, frame.h, frame.p, frame.r, X, Y, Z);
        ASSERT_NEAR(X, ref[0], 1e-8) << n;
        ASSERT_NEAR(Y, ref[1], 1e-8) << n;
        ASSERT_NEAR(Z, ref[2], 1e-8) << n;
    }
    // About 6 percent of the headings are skipped, which leaves some 940 of 1000. The limit keeps
    // the test from passing with hardly any comparison made.
    EXPECT_GT(compared, 800);
}

// ---- relative orientation ----

TEST(CoordTransTest, AnOrientationRelativeToItselfWithoutPitchAndRollIsZero)
{
    const double headings[] = {0.0, 0.5, kPi / 2, -kPi / 2, kPi - 1e-3, 2.5, -3.0};
    for (double h : headings) {
        SCOPED_TRACE(h);
        // Nine is outside the expected results, so an output that is never written fails the
        // check.
        double oh = 9, op = 9, orr = 9;
        CoordTrans::transformHPR(h, 0, 0, h, 0, 0, oh, op, orr);
        EXPECT_NEAR(oh, 0, 1e-12);
        EXPECT_NEAR(op, 0, 1e-12);
        EXPECT_NEAR(orr, 0, 1e-12);
        CoordTrans::inertial2uskHPR(h, 0, 0, h, 0, 0, oh, op, orr);
        EXPECT_NEAR(oh, 0, 1e-12);
        // An error of 1e-16 in the cosine already shifts an angle near zero by about 1.5e-8, hence
        // the wider limit than for the heading.
        EXPECT_NEAR(op, 0, 1e-7); // acos near 1 loses half the digits
        EXPECT_NEAR(orr, 0, 1e-7);
    }
}

TEST(CoordTransTest, RelativeOrientationTable)
{
    struct Case
    {
        const char* name;
        double o[3];
        double frame[3];
        double expected[3];
    };
    // The frames have no pitch or roll, so only the heading is reduced: 1.0 - 0.4 = 0.6 in the
    // last case, while pitch and roll pass through unchanged.
    const Case cases[] = {
        {"pitch up is positive", {0, 0.4, 0}, {0, 0, 0}, {0, 0.4, 0}},
        {"pitch down is negative", {0, -0.4, 0}, {0, 0, 0}, {0, -0.4, 0}},
        {"roll", {0, 0, 0.3}, {0, 0, 0}, {0, 0, 0.3}},
        {"roll at a quarter heading", {kPi / 2, 0, 0.3}, {0, 0, 0}, {kPi / 2, 0, 0.3}},
        {"pitch and roll at a heading", {1.0, 0.5, -0.7}, {0, 0, 0}, {1.0, 0.5, -0.7}},
        {"heading difference", {1.0, 0.2, 0.1}, {0.4, 0, 0}, {0.6, 0.2, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double h = 9, p = 9, r = 9;
        CoordTrans::transformHPR(c.o[0], c.o[1], c.o[2], c.frame[0], c.frame[1], c.frame[2], h, p, r);
        EXPECT_NEAR(h, c.expected[0], 1e-12);
        EXPECT_NEAR(p, c.expected[1], 1e-12);
        EXPECT_NEAR(r, c.expected[2], 1e-12);
        CoordTrans::inertial2uskHPR(c.o[0], c.o[1], c.o[2], c.frame[0], c.frame[1], c.frame[2], h, p, r);
        EXPECT_NEAR(h, c.expected[0], 1e-12);
        EXPECT_NEAR(p, c.expected[1], 1e-7); // acos near 1 loses half the digits
        EXPECT_NEAR(r, c.expected[2], 1e-7);
    }
}

TEST(CoordTransTest, BothRelativeOrientationsAgreeWithTheEulerConventionOnRandomOrientations)
{
    // Relative to a frame without pitch and roll the skewed frame is orthonormal, so the
    // relative orientation is the Euler decomposition of E(orientation) * transpose(E(frame)).
    RandomPoses rnd(2024);
    for (int n = 0; n < 1000; ++n) {
        // Pitch stays below pi/2 so that the decomposition gives back a unique set of angles.
        const double h1 = rnd.uniform(-kPi, kPi), p1 = rnd.uniform(-1.4, 1.4), r1 = rnd.uniform(-3.1, 3.1);
        // Even rounds use a frame with zero heading, odd rounds a random one.
        const double h2 = (n % 2) ? rnd.uniform(-kPi, kPi) : 0.0;
        SCOPED_TRACE(testing::Message() << n << ": " << h1 << " " << p1 << " " << r1 << " / " << h2);

        double e1[9], e2[9], e2t[9], rel[9];
        CoordTrans::getEulerMat3(e1, h1, p1, r1);
        CoordTrans::getEulerMat3(e2, h2, 0, 0);
        // The transpose of a rotation is its inverse, so rel takes vectors from the reference
        // frame into the orientation. Here it equals Rx(r1) * Ry(p1) * Rz(h1 - h2).
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                e2t[3 * i + j] = e2[3 * j + i];
        mul3(e1, e2t, rel);
        double eh, ep, er;
        anglesOfEulerMatrix(rel, eh, ep, er);

        double th, tp, tr, uh, up, ur;
        CoordTrans::transformHPR(h1, p1, r1, h2, 0, 0, th, tp, tr);
        CoordTrans::inertial2uskHPR(h1, p1, r1, h2, 0, 0, uh, up, ur);
        // Heading and roll may differ by a full turn and still mean the same direction, so they
        // are compared through angleDiff. Pitch stays within +-1.4 and can be compared directly.
        ASSERT_NEAR(angleDiff(th, eh), 0, 1e-9);
        ASSERT_NEAR(tp, ep, 1e-9);
        ASSERT_NEAR(angleDiff(tr, er), 0, 1e-9);
        // The angle-between-axes form uses acos, which is less precise near 0 and pi.
        ASSERT_NEAR(angleDiff(uh, th), 0, 1e-9);
        ASSERT_NEAR(up, tp, 1e-6);
        ASSERT_NEAR(angleDiff(ur, tr), 0, 1e-6);
    }
}
