#pragma once

#include "SorvekExport.hh"

namespace Framework {

/// Overlap test of two oriented bounding boxes by the separating-axis theorem.
class SORVEK_API Intersection
{
public:
    /// A 3-vector of doubles with the usual arithmetic.
    struct VECTOR
    {
        double x;
        double y;
        double z;

        VECTOR();
        VECTOR(double x, double y, double z);

        /// Component by index: 0 is x, 1 is y, any other index z.
        double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
        const double& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

        /// Exact component-wise comparison.
        bool operator==(const VECTOR& other) const;
        bool operator!=(const VECTOR& other) const;

        VECTOR operator+(const VECTOR& other) const;
        VECTOR operator-(const VECTOR& other) const;
        VECTOR operator-() const;
        VECTOR operator*(double factor) const;
        VECTOR& operator+=(const VECTOR& other);
        VECTOR& operator-=(const VECTOR& other);
        VECTOR& operator*=(double factor);

        double dot(const VECTOR& other) const { return x * other.x + y * other.y + z * other.z; }
        VECTOR cross(const VECTOR& other) const;
        double length() const;

        /// A unit-length copy; a zero vector is returned unchanged.
        VECTOR unit() const;
        /// Scales to unit length in place and returns the vector; a zero vector stays unchanged.
        VECTOR& normalize();

        /// True if every component differs from the other's by at most 1e-9.
        bool nearlyEquals(const VECTOR& other) const;
    };

    virtual ~Intersection();

    /// True if box A (half-extents a, centre Pa, unit axes A[0..2] in the common frame) and
    /// box B (b, Pb, B[0..2]) overlap, false if one of the 15 candidate axes separates them.
    /// Boxes that only touch overlap; no tolerance is applied. Null axis arrays give false.
    static bool OBBOverlap(const VECTOR& a, const VECTOR& Pa, const VECTOR* A, const VECTOR& b,
                           const VECTOR& Pb, const VECTOR* B);
};

/// factor * v.
SORVEK_API Intersection::VECTOR operator*(double factor, const Intersection::VECTOR& v);

} // namespace Framework
