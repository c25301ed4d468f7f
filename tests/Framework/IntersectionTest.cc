/*
 * Tests the vector type and the oriented box overlap test of Framework::Intersection. Vector
 * behaviour is pinned with small hand-computed values, and OBBOverlap with a table of placed
 * boxes, null axis arrays and seeded random pairs. For the random pairs, the helpers build a
 * second answer: randomBox makes the boxes, largestGap projects their corners on the candidate
 * separating axes, and samplesInsideOther looks for a shared point. These helpers use VECTOR
 * arithmetic themselves, so a fault there can also show up as a failure in the overlap tests.
 */
#include "Intersection.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using Framework::Intersection;
using VECTOR = Framework::Intersection::VECTOR;

namespace {

const double kPi = 3.14159265358979323846;

// An oriented box. The axes must be of length one and perpendicular to each other, because
// corner() scales them by the half sizes and inside() reads dot products with them as distances.
// The member order matters, since the builders below fill the box by position.
struct Box
{
    // Half the edge length along each of the box's own axes, so VECTOR(0.5, 0.5, 0.5) is a unit
    // cube.
    VECTOR half;
    VECTOR centre;
    VECTOR axes[3];
};

Box axisAligned(VECTOR half, VECTOR centre)
{
    return Box{half, centre, {VECTOR(1, 0, 0), VECTOR(0, 1, 0), VECTOR(0, 0, 1)}};
}

// Turns the box counter-clockwise about z by `angle` radians. The x and y axes become (c, s, 0)
// and (-s, c, 0), which stay perpendicular and of length one for any angle.
Box rotatedAboutZ(VECTOR half, VECTOR centre, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return Box{half, centre, {VECTOR(c, s, 0), VECTOR(-s, c, 0), VECTOR(0, 0, 1)}};
}

bool overlap(const Box& a, const Box& b)
{
    return Intersection::OBBOverlap(a.half, a.centre, a.axes, b.half, b.centre, b.axes);
}

// A box with a uniformly random orientation (from a random unit quaternion).
Box randomBox(std::mt19937& gen, double spread)
{
    std::uniform_real_distribution<double> uni(-1, 1);
    std::uniform_real_distribution<double> size(0.2, 2.0);
    std::normal_distribution<double> gauss;
    double q[4];
    double len = 0;
    // Four independent normal values point in a uniformly random direction, which gives a uniform
    // rotation once scaled to length one. A draw very close to zero is repeated, as dividing by
    // its length would be unstable. Up to the square root below, `len` holds the squared length.
    do {
        len = 0;
        for (double& v : q) {
            v = gauss(gen);
            len += v * v;
        }
    } while (len < 1e-6);
    len = std::sqrt(len);
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    Box box;
    box.half = VECTOR(size(gen), size(gen), size(gen));
    // Each coordinate lies within `spread` of zero, so a spread of 0 puts the centre at the
    // origin.
    box.centre = VECTOR(spread * uni(gen), spread * uni(gen), spread * uni(gen));
    // The axes are the columns of the quaternion's rotation matrix, so they are perpendicular unit
    // vectors up to rounding. With w = 1 and x = y = z = 0 they are the coordinate axes.
    box.axes[0] = VECTOR(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    box.axes[1] = VECTOR(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    box.axes[2] = VECTOR(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
    return box;
}

// Bits 0, 1 and 2 of `i` choose the side along the x, y and z axis of the box, so 0 to 7 reach all
// eight corners. For i = 5 the signs are +, -, +.
VECTOR corner(const Box& b, int i)
{
    const double sx = (i & 1) ? 1 : -1, sy = (i & 2) ? 1 : -1, sz = (i & 4) ? 1 : -1;
    return b.centre + b.axes[0] * (sx * b.half.x) + b.axes[1] * (sy * b.half.y) + b.axes[2] * (sz * b.half.z);
}

// Largest gap between the corner projections of the two boxes on any of the 15 candidate
// axes (normalised); positive when the boxes are apart. `faceGap` gets the largest over the
// six face axes alone.
double largestGap(const Box& a, const Box& b, double& faceGap)
{
    // The face axes must fill the first six slots, because the loop below tells them from the edge
    // cross products by index.
    VECTOR axes[15];
    int n = 0;
    for (int i = 0; i < 3; ++i)
        axes[n++] = a.axes[i];
    for (int i = 0; i < 3; ++i)
        axes[n++] = b.axes[i];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            axes[n++] = a.axes[i].cross(b.axes[k]);
    double best = -1e300;
    faceGap = -1e300;
    for (int j = 0; j < 15; ++j) {
        const double len = axes[j].length();
        // Parallel edges have a cross product of almost zero, and scaling that up would give a
        // direction made of rounding noise. Skipping it loses nothing, as the face axes already
        // decide such pairs.
        if (len < 1e-6)
            continue;
        const VECTOR axis = axes[j] * (1.0 / len);
        double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
        for (int c = 0; c < 8; ++c) {
            const double pa = corner(a, c).dot(axis), pb = corner(b, c).dot(axis);
            minA = std::min(minA, pa);
            maxA = std::max(maxA, pa);
            minB = std::min(minB, pb);
            maxB = std::max(maxB, pb);
        }
        // Positive when the two intervals are apart, negative when they overlap. For [-1, 1] and
        // [1.5, 3.5] it is max(0.5, -4.5) = 0.5.
        const double gap = std::max(minB - maxA, minA - maxB);
        best = std::max(best, gap);
        if (j < 6)
            faceGap = std::max(faceGap, gap);
    }
    return best;
}

// A positive margin shrinks the box on every side, so points on or just under a face do not count.
bool inside(const Box& b, const VECTOR& p, double margin)
{
    const VECTOR d = p - b.centre;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(d.dot(b.axes[k])) > b.half[k] - margin)
            return false;
    return true;
}

// True if a grid point of one box lies well inside the other.
bool samplesInsideOther(const Box& from, const Box& into)
{
    const int steps = 8;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            for (int k = 0; k <= steps; ++k) {
                // Maps the steps 0 to 8 onto -1 to 1, so the 729 points include the faces and
                // corners. A hit proves that the boxes overlap, but a miss proves nothing, since a
                // thin overlap can fall between the points.
                const double u = 2.0 * i / steps - 1, v = 2.0 * j / steps - 1, w = 2.0 * k / steps - 1;
                const VECTOR p = from.centre + from.axes[0] * (u * from.half.x) +
                                 from.axes[1] * (v * from.half.y) + from.axes[2] * (w * from.half.z);
                if (inside(into, p, 1e-3))
                    return true;
            }
    return false;
}

} // namespace

// ---- VECTOR ----

TEST(IntersectionTest, VectorElementAccessAndArithmetic)
{
    VECTOR v(1, 2, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    v[1] = 5;
    EXPECT_EQ(v.y, 5);

    const VECTOR a(1, 2, 3), b(-4, 0.5, 2);
    EXPECT_EQ(a + b, VECTOR(-3, 2.5, 5));
    EXPECT_EQ(a - b, VECTOR(5, 1.5, 1));
    EXPECT_EQ(a * 2, VECTOR(2, 4, 6));
    EXPECT_EQ(2 * a, VECTOR(2, 4, 6));
    EXPECT_EQ(-a, VECTOR(-1, -2, -3));
    EXPECT_NE(a, b);
    EXPECT_EQ(VECTOR(), VECTOR(0, 0, 0));

    VECTOR c = a;
    c += b;
    EXPECT_EQ(c, a + b);
    c -= b;
    EXPECT_EQ(c, a);
    c *= -1;
    EXPECT_EQ(c, -a);
}

TEST(IntersectionTest, VectorDotCrossAndLength)
{
    const VECTOR a(1, 2, 3), b(-4, 0.5, 2);
    EXPECT_DOUBLE_EQ(a.dot(b), -4 + 1 + 6);
    const VECTOR c = a.cross(b);
    // Works out to (2.5, -14, 8.5). These values are exact in binary, so plain equality holds.
    EXPECT_EQ(c, VECTOR(2 * 2 - 3 * 0.5, 3 * -4 - 1 * 2, 1 * 0.5 - 2 * -4));
    EXPECT_NEAR(c.dot(a), 0, 1e-12);
    EXPECT_NEAR(c.dot(b), 0, 1e-12);
    EXPECT_EQ(VECTOR(1, 0, 0).cross(VECTOR(0, 1, 0)), VECTOR(0, 0, 1));
    EXPECT_DOUBLE_EQ(VECTOR(2, -3, 6).length(), 7);
}

TEST(IntersectionTest, UnitAndNormalizeScaleToLengthOneAndLeaveAZeroVectorAlone)
{
    const VECTOR v(0, 3, -4);
    const VECTOR u = v.unit();
    EXPECT_TRUE(u.nearlyEquals(VECTOR(0, 0.6, -0.8)));
    EXPECT_EQ(v, VECTOR(0, 3, -4)); // unit() makes a copy

    VECTOR w(10, 0, 0);
    w.normalize();
    EXPECT_EQ(w, VECTOR(1, 0, 0));

    VECTOR zero;
    EXPECT_EQ(zero.unit(), VECTOR(0, 0, 0));
    zero.normalize();
    EXPECT_EQ(zero, VECTOR(0, 0, 0));
}

// Pins the tolerance between 1e-12, which must pass, and 1e-6, which must not.
TEST(IntersectionTest, NearlyEqualsAllowsOnlyASmallFixedDifference)
{
    const VECTOR a(1, 2, 3);
    EXPECT_TRUE(a.nearlyEquals(a));
    EXPECT_TRUE(a.nearlyEquals(VECTOR(1 + 1e-12, 2 - 1e-12, 3)));
    EXPECT_FALSE(a.nearlyEquals(VECTOR(1 + 1e-6, 2, 3)));
    EXPECT_FALSE(a.nearlyEquals(VECTOR(1, 2, 3.001)));
}

// ---- OBBOverlap ----

TEST(IntersectionTest, OverlapTable)
{
    const VECTOR unitHalf(0.5, 0.5, 0.5);
    const VECTOR one(1, 1, 1);
    struct Case
    {
        const char* name;
        Box a, b;
        bool expected;
    };
    // Touching counts as overlap. A cube of half size 1 turned by 45 degrees reaches sqrt(2),
    // about 1.414, along x, so it meets the other cube up to a centre distance of about 2.414;
    // hence 2.3 overlaps and 2.5 does not. The thin plate's underside is at 1.02 - 0.01 = 1.01,
    // just above the box top at 1.
    const Case cases[] = {
        {"touching cubes", axisAligned(unitHalf, VECTOR()), axisAligned(unitHalf, VECTOR(1.0, 0, 0)), true},
        {"cubes a hair apart", axisAligned(unitHalf, VECTOR()),
         axisAligned(unitHalf, VECTOR(1.0000001, 0, 0)), false},
        {"touching along z", axisAligned(unitHalf, VECTOR()), axisAligned(unitHalf, VECTOR(0, 0, -1.0)),
         true},
        {"touching along y", axisAligned(unitHalf, VECTOR()), axisAligned(unitHalf, VECTOR(0, 1.0, 0)), true},
        {"apart along y", axisAligned(unitHalf, VECTOR()), axisAligned(unitHalf, VECTOR(0.2, 1.01, 0)),
         false},
        {"rotated box at 2.3", axisAligned(one, VECTOR()), rotatedAboutZ(one, VECTOR(2.3, 0, 0), kPi / 4),
         true},
        {"rotated box at 2.5", axisAligned(one, VECTOR()), rotatedAboutZ(one, VECTOR(2.5, 0, 0), kPi / 4),
         false},
        {"rotated box first at 2.3", rotatedAboutZ(one, VECTOR(2.3, 0, 0), kPi / 4),
         axisAligned(one, VECTOR()), true},
        {"rotated box first at 2.5", rotatedAboutZ(one, VECTOR(2.5, 0, 0), kPi / 4),
         axisAligned(one, VECTOR()), false},
        {"identical boxes", rotatedAboutZ(VECTOR(1, 2, 3), VECTOR(4, 5, 6), 0.3),
         rotatedAboutZ(VECTOR(1, 2, 3), VECTOR(4, 5, 6), 0.3), true},
        {"one box inside the other", axisAligned(VECTOR(5, 5, 5), VECTOR()),
         rotatedAboutZ(VECTOR(0.5, 0.5, 0.5), VECTOR(1, -1, 2), 1.0), true},
        {"parallel edges, diagonal offset inside every face slab", axisAligned(one, VECTOR()),
         axisAligned(one, VECTOR(1.9, 1.9, 1.9)), true},
        {"parallel edges, apart on one face axis only", axisAligned(one, VECTOR()),
         axisAligned(one, VECTOR(1.9, 2.1, 1.9)), false},
        {"thin plate above a box", axisAligned(VECTOR(3, 3, 0.01), VECTOR(0, 0, 1.02)),
         axisAligned(one, VECTOR()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlap(c.a, c.b), c.expected);
    }
}

TEST(IntersectionTest, NullAxisArraysGiveNoOverlap)
{
    // Both boxes share the same place and size, so with valid axes they would overlap; false can
    // only come from the null array.
    const VECTOR half(1, 1, 1), centre;
    const VECTOR axes[3] = {VECTOR(1, 0, 0), VECTOR(0, 1, 0), VECTOR(0, 0, 1)};
    EXPECT_FALSE(Intersection::OBBOverlap(half, centre, nullptr, half, centre, axes));
    EXPECT_FALSE(Intersection::OBBOverlap(half, centre, axes, half, centre, nullptr));
}

TEST(IntersectionTest, OverlapAgreesWithBruteForceOnRandomBoxes)
{
    std::mt19937 gen(8);
    int overlapping = 0;
    int separated = 0;
    int separatedOnlyByAnEdgeAxis = 0;
    for (int n = 0; n < 4000; ++n) {
        const Box a = randomBox(gen, 0.0);
        const Box b = randomBox(gen, 3.0);
        double faceGap = 0;
        const double gap = largestGap(a, b, faceGap);
        const bool result = overlap(a, b);
        // Pairs with a clear gap must be reported apart, and pairs with a shared sample point must
        // overlap. Those that fit neither, such as barely touching ones, are left unchecked
        // because the reference cannot decide them.
        if (gap > 1e-3) {
            SCOPED_TRACE(testing::Message() << "case " << n << ": apart by " << gap);
            EXPECT_FALSE(result);
            EXPECT_FALSE(samplesInsideOther(a, b)); // the reference itself is consistent
            ++separated;
            // All six face axes show overlap here, so only an edge cross product separates the
            // pair. An overlap test that left out those nine axes would fail on such pairs.
            if (faceGap < 0)
                ++separatedOnlyByAnEdgeAxis;
        } else if (samplesInsideOther(a, b) || samplesInsideOther(b, a)) {
            SCOPED_TRACE(testing::Message() << "case " << n << ": sample points inside");
            EXPECT_TRUE(result);
            ++overlapping;
        }
    }
    // Guards against a run that hardly exercises one of the outcomes. Keep these as loose lower
    // bounds: the standard does not fix the algorithms of the random distributions, so the counts
    // can differ between libraries.
    EXPECT_GT(overlapping, 500);
    EXPECT_GT(separated, 500);
    EXPECT_GT(separatedOnlyByAnEdgeAxis, 5);
}

TEST(IntersectionTest, OverlapIsSymmetricOnRandomBoxes)
{
    std::mt19937 gen(21);
    for (int n = 0; n < 2000; ++n) {
        const Box a = randomBox(gen, 2.0);
        const Box b = randomBox(gen, 2.0);
        double faceGap = 0;
        if (std::fabs(largestGap(a, b, faceGap)) < 1e-6)
            continue; // touching within rounding: either answer is right
        ASSERT_EQ(overlap(a, b), overlap(b, a)) << n;
    }
}
