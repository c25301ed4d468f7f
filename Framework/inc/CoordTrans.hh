#pragma once

#include "SorvekExport.hh"

namespace Framework {

/// Class-level helpers for angles, 3-vectors, 3x3 matrices and the conversions between the
/// inertial frame, the local frame of a pose (x, y, z, heading, pitch, roll) and the skewed
/// frame built from heading, pitch and roll. Angles are radians, arithmetic is double.
///
/// Matrices are 9 doubles row by row (element (i, j) at index 3i + j), vectors 3 doubles.
/// The Euler matrix E(h, p, r) takes inertial vectors into the local frame; its rows are the
/// local x, y and z axes in inertial co-ordinates. Output references may alias inputs.
class SORVEK_API CoordTrans
{
public:
    virtual ~CoordTrans();

    /// Reduces `angle` in place to [0, 2pi] (2pi itself stays 2pi) and returns it. Angles of
    /// any size are reduced in bounded time; an infinite or NaN angle becomes NaN.
    static double normalizeAngleRad(double& angle);

    /// out = a x b; does nothing if a pointer is null.
    static void crossVec3(double* out, const double* a, const double* b);

    /// Scales `v` to unit length in place; leaves it unchanged if it is null or shorter than 1e-10.
    static void normVec3(double* v);

    /// Determinant of the n x n matrix `m` (n = 2 or 3); 0 for any other n or a null matrix.
    static double matrixGetDeterminant(const double* m, int n);

    /// out = inverse of the 3x3 matrix `in`. Returns false, leaving `out` unchanged, for n != 3,
    /// null arguments, or a determinant below 1e-5 (negative and NaN determinants included).
    static bool matrixGetInverse(double* out, const double* in, int n);

    /// out = transpose(m) * (x, y, z); does nothing if `m` is null.
    static void transformVec3(const double& x, const double& y, const double& z, const double* m,
                              double& outX, double& outY, double& outZ);

    /// m = E(h, p, r); false if `m` is null.
    static bool getEulerMat3(double* m, const double& h, const double& p, const double& r);

    /// Inertial position of the local point (x, y, z) of the frame at (ox, oy, oz) with
    /// orientation (h, p, r).
    static void local2inertial(const double& x, const double& y, const double& z, const double& ox,
                               const double& oy, const double& oz, const double& h, const double& p,
                               const double& r, double& outX, double& outY, double& outZ);

    /// Local co-ordinates of the inertial point (x, y, z) in the frame at (ox, oy, oz) with
    /// orientation (h, p, r). The outputs stay unchanged if the Euler matrix cannot be inverted.
    static void inertial2local(const double& x, const double& y, const double& z, const double& ox,
                               const double& oy, const double& oz, const double& h, const double& p,
                               const double& r, double& outX, double& outY, double& outZ);

    /// Co-ordinates (X, Y, Z) of the inertial point in the skewed frame at (ox, oy, oz) whose axes
    /// are a = unit(cos h, sin h, -sin p), b = unit(-sin h, cos h, sin r) and c = unit(a x b):
    /// (x, y, z) - (ox, oy, oz) = X a + Y b + Z c.
    static void inertial2usk(const double& x, const double& y, const double& z, const double& ox,
                             const double& oy, const double& oz, const double& h, const double& p,
                             const double& r, double& outX, double& outY, double& outZ);

    /// Orientation (h1, p1, r1) expressed relative to the skewed frame (h2, p2, r2), computed
    /// with atan2 from the orientation's axes in the skewed frame.
    static void transformHPR(const double& h1, const double& p1, const double& r1, const double& h2,
                             const double& p2, const double& r2, double& outH, double& outP, double& outR);

    /// The same relation as transformHPR, computed from the angles between axes.
    static void inertial2uskHPR(const double& h1, const double& p1, const double& r1, const double& h2,
                                const double& p2, const double& r2, double& outH, double& outP, double& outR);
};

} // namespace Framework
