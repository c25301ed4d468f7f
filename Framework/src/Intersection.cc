/*
 * Double-precision 3D vector arithmetic, and an overlap test for two oriented boxes built on it.
 * The test looks for an axis on which the projections of the boxes are disjoint, and one such axis
 * settles that they do not meet. It projects the centre offset and B's axes onto A's axes once,
 * then works from those numbers alone. The functions keep no state between calls.
 */
#include "Intersection.hh"

#include <cmath>

namespace Framework {

namespace {
// Absolute limit per component, not scaled to the size of the values. Above roughly 8.4 million,
// neighbouring doubles lie further apart than this, so nearlyEquals then amounts to exact
// equality.
const double kNearlyEqualTolerance = 1e-9;
} // namespace

Intersection::VECTOR::VECTOR() : x(0.0), y(0.0), z(0.0) {}

Intersection::VECTOR::VECTOR(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

// Exact comparison: 0.0 equals -0.0, and a vector holding a NaN differs even from itself. Use
// nearlyEquals for computed values.
bool Intersection::VECTOR::operator==(const VECTOR& other) const
{
    return x == other.x && y == other.y && z == other.z;
}

bool Intersection::VECTOR::operator!=(const VECTOR& other) const
{
    return !(*this == other);
}

Intersection::VECTOR Intersection::VECTOR::operator+(const VECTOR& other) const
{
    return VECTOR(x + other.x, y + other.y, z + other.z);
}

Intersection::VECTOR Intersection::VECTOR::operator-(const VECTOR& other) const
{
    return VECTOR(x - other.x, y - other.y, z - other.z);
}

Intersection::VECTOR Intersection::VECTOR::operator-() const
{
    return VECTOR(-x, -y, -z);
}

Intersection::VECTOR Intersection::VECTOR::operator*(double factor) const
{
    return VECTOR(x * factor, y * factor, z * factor);
}

Intersection::VECTOR& Intersection::VECTOR::operator+=(const VECTOR& other)
{
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Intersection::VECTOR& Intersection::VECTOR::operator-=(const VECTOR& other)
{
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

// The factor is taken by value, so v *= v.x scales y and z by the old x.
Intersection::VECTOR& Intersection::VECTOR::operator*=(double factor)
{
    x *= factor;
    y *= factor;
    z *= factor;
    return *this;
}

// Order matters, as swapping the operands flips the sign: (1,0,0) cross (0,1,0) gives (0,0,1).
Intersection::VECTOR Intersection::VECTOR::cross(const VECTOR& other) const
{
    return VECTOR(y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x);
}

double Intersection::VECTOR::length() const
{
    return std::sqrt(dot(*this));
}

Intersection::VECTOR Intersection::VECTOR::unit() const
{
    VECTOR copy(*this);
    return copy.normalize();
}

Intersection::VECTOR& Intersection::VECTOR::normalize()
{
    // Taken once before the divisions, since changing x would change the length.
    const double len = length();
    // A zero vector stays zero instead of turning into NaNs, so callers can't rely on a result of
    // length 1.
    if (len > 0.0) {
        x /= len;
        y /= len;
        z /= len;
    }
    return *this;
}

// Compares per component, not by distance, and isn't transitive: 0 matches 0.8e-9, which matches
// 1.6e-9, but 0 doesn't match 1.6e-9.
bool Intersection::VECTOR::nearlyEquals(const VECTOR& other) const
{
    return std::fabs(x - other.x) <= kNearlyEqualTolerance &&
           std::fabs(y - other.y) <= kNearlyEqualTolerance && std::fabs(z - other.z) <= kNearlyEqualTolerance;
}

Intersection::VECTOR operator*(double factor, const Intersection::VECTOR& v)
{
    return v * factor;
}

Intersection::~Intersection() = default;

// Separating axis test. Pa and Pb are the centres, a and b the half extents along the axes; A and
// B must each point to three mutually perpendicular unit vectors.
bool Intersection::OBBOverlap(const VECTOR& a, const VECTOR& Pa, const VECTOR* A, const VECTOR& b,
                              const VECTOR& Pb, const VECTOR* B)
{
    // Missing axes give the same answer as boxes that are apart.
    if (!A || !B)
        return false;

    // Translation of B's centre in A's frame and B's axes in A's frame.
    const VECTOR v = Pb - Pa;
    const double T[3] = {v.dot(A[0]), v.dot(A[1]), v.dot(A[2])};
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            R[i][k] = A[i].dot(B[k]);

    double t;
    double ra;
    double rb;

    // A's face axes.
    for (int i = 0; i < 3; ++i) {
        t = std::fabs(T[i]);
        ra = a[i];
        // Half the width of B's shadow on A[i]. With half extents of 1 and B turned 45 degrees
        // about A[2], rb for i = 0 is 0.707 + 0.707 = 1.414.
        rb = b[0] * std::fabs(R[i][0]) + b[1] * std::fabs(R[i][1]) + b[2] * std::fabs(R[i][2]);
        // Strict, so touching boxes overlap: aligned boxes of half extent 1 with centres 2 apart
        // give 2 > 2, which is false.
        if (t > ra + rb)
            return false;
    }

    // B's face axes.
    for (int k = 0; k < 3; ++k) {
        // The offset along B[k], rebuilt from A's frame through column k of R.
        t = std::fabs(T[0] * R[0][k] + T[1] * R[1][k] + T[2] * R[2][k]);
        ra = a[0] * std::fabs(R[0][k]) + a[1] * std::fabs(R[1][k]) + a[2] * std::fabs(R[2][k]);
        rb = b[k];
        if (t > ra + rb)
            return false;
    }

    // The nine edge-edge axes A[i] x B[k].
    // A0 x B0
    t = std::fabs(T[2] * R[1][0] - T[1] * R[2][0]);
    // A[0] is perpendicular to this axis, so a[0] adds nothing; b[0] drops out of rb likewise. The
    // axis isn't normalized, which scales t, ra and rb alike.
    ra = a[1] * std::fabs(R[2][0]) + a[2] * std::fabs(R[1][0]);
    rb = b[1] * std::fabs(R[0][2]) + b[2] * std::fabs(R[0][1]);
    // For parallel edges the cross product is zero and the test reads 0 > 0, so a degenerate axis
    // separates nothing.
    if (t > ra + rb)
        return false;

    // A0 x B1
    t = std::fabs(T[2] * R[1][1] - T[1] * R[2][1]);
    ra = a[1] * std::fabs(R[2][1]) + a[2] * std::fabs(R[1][1]);
    rb = b[0] * std::fabs(R[0][2]) + b[2] * std::fabs(R[0][0]);
    if (t > ra + rb)
        return false;

    // A0 x B2
    t = std::fabs(T[2] * R[1][2] - T[1] * R[2][2]);
    ra = a[1] * std::fabs(R[2][2]) + a[2] * std::fabs(R[1][2]);
    rb = b[0] * std::fabs(R[0][1]) + b[1] * std::fabs(R[0][0]);
    if (t > ra + rb)
        return false;

    // A1 x B0
    t = std::fabs(T[0] * R[2][0] - T[2] * R[0][0]);
    ra = a[0] * std::fabs(R[2][0]) + a[2] * std::fabs(R[0][0]);
    rb = b[1] * std::fabs(R[1][2]) + b[2] * std::fabs(R[1][1]);
    if (t > ra + rb)
        return false;

    // A1 x B1
    t = std::fabs(T[0] * R[2][1] - T[2] * R[0][1]);
    ra = a[0] * std::fabs(R[2][1]) + a[2] * std::fabs(R[0][1]);
    rb = b[0] * std::fabs(R[1][2]) + b[2] * std::fabs(R[1][0]);
    if (t > ra + rb)
        return false;

    // A1 x B2
    t = std::fabs(T[0] * R[2][2] - T[2] * R[0][2]);
    ra = a[0] * std::fabs(R[2][2]) + a[2] * std::fabs(R[0][2]);
    rb = b[0] * std::fabs(R[1][1]) + b[1] * std::fabs(R[1][0]);
    if (t > ra + rb)
        return false;

    // A2 x B0
    t = std::fabs(T[1] * R[0][0] - T[0] * R[1][0]);
    ra = a[0] * std::fabs(R[1][0]) + a[1] * std::fabs(R[0][0]);
    rb = b[1] * std::fabs(R[2][2]) + b[2] * std::fabs(R[2][1]);
    if (t > ra + rb)
        return false;

    // A2 x B1
    t = std::fabs(T[1] * R[0][1] - T[0] * R[1][1]);
    ra = a[0] * std::fabs(R[1][1]) + a[1] * std::fabs(R[0][1]);
    rb = b[0] * std::fabs(R[2][2]) + b[2] * std::fabs(R[2][0]);
    if (t > ra + rb)
        return false;

    // A2 x B2
    t = std::fabs(T[1] * R[0][2] - T[0] * R[1][2]);
    ra = a[0] * std::fabs(R[1][2]) + a[1] * std::fabs(R[0][2]);
    rb = b[0] * std::fabs(R[2][1]) + b[1] * std::fabs(R[2][0]);
    if (t > ra + rb)
        return false;

    // For two boxes these 15 axes suffice: if none separates them, they meet.
    return true;
}

} // namespace Framework
