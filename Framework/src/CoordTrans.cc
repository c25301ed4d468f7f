#include "CoordTrans.hh"

#include <cmath>

namespace Framework {

namespace {

const double kTwoPi = 6.283185307179586;

// Beyond this many turns the angle is first reduced with fmod, so that no input needs
// more than a handful of loop steps; below it the step-by-step reduction is kept as is.
const double kStepwiseLimit = 1024.0 * kTwoPi;

double dot3(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Skewed co-ordinates of a direction given in the local frame (h1, p1, r1), relative to the
// skewed frame (h2, p2, r2), both at the origin.
void localAxisInSkewed(double lx, double ly, double lz, double h1, double p1, double r1, double h2, double p2,
                       double r2, double* out)
{
    double ix = 0.0;
    double iy = 0.0;
    double iz = 0.0;
    CoordTrans::local2inertial(lx, ly, lz, 0.0, 0.0, 0.0, h1, p1, r1, ix, iy, iz);
    CoordTrans::inertial2usk(ix, iy, iz, 0.0, 0.0, 0.0, h2, p2, r2, out[0], out[1], out[2]);
}

} // namespace

CoordTrans::~CoordTrans() = default;

double CoordTrans::normalizeAngleRad(double& angle)
{
    if (!std::isfinite(angle)) {
        angle = std::nan("");
        return angle;
    }
    if (angle > kStepwiseLimit || angle < -kStepwiseLimit)
        angle = std::fmod(angle, kTwoPi); // exact remainder, |result| < 2pi

    while (angle > kTwoPi)
        angle -= kTwoPi;
    while (angle < 0.0)
        angle += kTwoPi;
    return angle;
}

void CoordTrans::crossVec3(double* out, const double* a, const double* b)
{
    if (!out || !a || !b)
        return;
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void CoordTrans::normVec3(double* v)
{
    if (!v)
        return;
    const double len = std::sqrt(dot3(v, v));
    if (len < 1e-10)
        return;
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

double CoordTrans::matrixGetDeterminant(const double* m, int n)
{
    if (!m)
        return 0.0;
    if (n == 2)
        return m[0] * m[3] - m[1] * m[2];
    if (n == 3)
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
    return 0.0;
}

bool CoordTrans::matrixGetInverse(double* out, const double* in, int n)
{
    if (n != 3 || !out || !in)
        return false;
    const double det = matrixGetDeterminant(in, 3);
    if (!(det >= 1e-5))
        return false;

    // out(i, j) = cofactor(j, i) / det; computed into a temporary so that out may be in.
    double inv[9];
    inv[0] = (in[4] * in[8] - in[5] * in[7]) / det;
    inv[1] = (in[2] * in[7] - in[1] * in[8]) / det;
    inv[2] = (in[1] * in[5] - in[2] * in[4]) / det;
    inv[3] = (in[5] * in[6] - in[3] * in[8]) / det;
    inv[4] = (in[0] * in[8] - in[2] * in[6]) / det;
    inv[5] = (in[2] * in[3] - in[0] * in[5]) / det;
    inv[6] = (in[3] * in[7] - in[4] * in[6]) / det;
    inv[7] = (in[1] * in[6] - in[0] * in[7]) / det;
    inv[8] = (in[0] * in[4] - in[1] * in[3]) / det;
    for (int i = 0; i < 9; ++i)
        out[i] = inv[i];
    return true;
}

void CoordTrans::transformVec3(const double& x, const double& y, const double& z, const double* m,
                               double& outX, double& outY, double& outZ)
{
    if (!m)
        return;
    const double rx = m[0] * x + m[3] * y + m[6] * z;
    const double ry = m[1] * x + m[4] * y + m[7] * z;
    const double rz = m[2] * x + m[5] * y + m[8] * z;
    outX = rx;
    outY = ry;
    outZ = rz;
}

bool CoordTrans::getEulerMat3(double* m, const double& h, const double& p, const double& r)
{
    if (!m)
        return false;
    const double ch = std::cos(h), sh = std::sin(h);
    const double cp = std::cos(p), sp = std::sin(p);
    const double cr = std::cos(r), sr = std::sin(r);

    m[0] = cp * ch;
    m[1] = cp * sh;
    m[2] = -sp;
    m[3] = sr * sp * ch - cr * sh;
    m[4] = sr * sp * sh + cr * ch;
    m[5] = sr * cp;
    m[6] = cr * sp * ch + sr * sh;
    m[7] = cr * sp * sh - sr * ch;
    m[8] = cr * cp;
    return true;
}

void CoordTrans::local2inertial(const double& x, const double& y, const double& z, const double& ox,
                                const double& oy, const double& oz, const double& h, const double& p,
                                const double& r, double& outX, double& outY, double& outZ)
{
    double e[9];
    getEulerMat3(e, h, p, r);
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    transformVec3(x, y, z, e, rx, ry, rz);
    const double px = rx + ox;
    const double py = ry + oy;
    const double pz = rz + oz;
    outX = px;
    outY = py;
    outZ = pz;
}

void CoordTrans::inertial2local(const double& x, const double& y, const double& z, const double& ox,
                                const double& oy, const double& oz, const double& h, const double& p,
                                const double& r, double& outX, double& outY, double& outZ)
{
    double e[9];
    double inv[9];
    getEulerMat3(e, h, p, r);
    if (!matrixGetInverse(inv, e, 3))
        return;
    const double dx = x - ox;
    const double dy = y - oy;
    const double dz = z - oz;
    transformVec3(dx, dy, dz, inv, outX, outY, outZ);
}

void CoordTrans::inertial2usk(const double& x, const double& y, const double& z, const double& ox,
                              const double& oy, const double& oz, const double& h, const double& p,
                              const double& r, double& outX, double& outY, double& outZ)
{
    const double d[3] = {x - ox, y - oy, z - oz};

    // Pitch tilts only the first axis and roll only the second, so a and b need not be
    // perpendicular; c completes them.
    double a[3] = {std::cos(h), std::sin(h), -std::sin(p)};
    double b[3] = {-std::sin(h), std::cos(h), std::sin(r)};
    double c[3];
    normVec3(a);
    normVec3(b);
    crossVec3(c, a, b);
    normVec3(c);

    // d = X a + Y b + Z c by Cramer's rule. The horizontal parts of a and b are perpendicular
    // unit vectors, so a and b never are parallel and the triple product a . (b x c) = |a x b|
    // stays well away from zero for every heading, pitch and roll.
    double bc[3];
    double ca[3];
    double ab[3];
    crossVec3(bc, b, c);
    crossVec3(ca, c, a);
    crossVec3(ab, a, b);
    const double det = dot3(a, bc);

    outX = dot3(d, bc) / det;
    outY = dot3(d, ca) / det;
    outZ = dot3(d, ab) / det;
}

void CoordTrans::transformHPR(const double& h1, const double& p1, const double& r1, const double& h2,
                              const double& p2, const double& r2, double& outH, double& outP, double& outR)
{
    double ux[3];
    double uy[3];
    double uz[3];
    localAxisInSkewed(1.0, 0.0, 0.0, h1, p1, r1, h2, p2, r2, ux);
    localAxisInSkewed(0.0, 1.0, 0.0, h1, p1, r1, h2, p2, r2, uy);
    localAxisInSkewed(0.0, 0.0, 1.0, h1, p1, r1, h2, p2, r2, uz);

    // The axes are the rows of the relative Euler matrix M: heading atan2(M01, M00), pitch
    // atan2(-M02, |(M00, M01)|) (a positive pitch lowers the x axis), roll atan2(M12, M22).
    const double h = std::atan2(ux[1], ux[0]);
    const double p = std::atan2(-ux[2], std::sqrt(ux[0] * ux[0] + ux[1] * ux[1]));
    const double r = std::atan2(uy[2], uz[2]);
    outH = h;
    outP = p;
    outR = r;
}

void CoordTrans::inertial2uskHPR(const double& h1, const double& p1, const double& r1, const double& h2,
                                 const double& p2, const double& r2, double& outH, double& outP, double& outR)
{
    double ux[3];
    double uy[3];
    localAxisInSkewed(1.0, 0.0, 0.0, h1, p1, r1, h2, p2, r2, ux);
    localAxisInSkewed(0.0, 1.0, 0.0, h1, p1, r1, h2, p2, r2, uy);

    const double h = std::atan2(ux[1], ux[0]);

    double hx[3];
    local2inertial(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, h, 0.0, 0.0, hx[0], hx[1], hx[2]);
    double p = std::acos(dot3(hx, ux));
    if (hx[2] < ux[2])
        p = -p;
    if (std::isnan(p))
        p = 0.0;

    double hy[3];
    double hz[3];
    local2inertial(0.0, 1.0, 0.0, 0.0, 0.0, 0.0, h, p, 0.0, hy[0], hy[1], hy[2]);
    local2inertial(0.0, 0.0, 1.0, 0.0, 0.0, 0.0, h, p, 0.0, hz[0], hz[1], hz[2]);
    double c = dot3(hy, uy);
    if (c > 1.0)
        c = 1.0;
    else if (c < -1.0)
        c = -1.0;
    double r = std::acos(c);
    if (std::isnan(r))
        r = 0.0;
    if (dot3(hz, uy) < 0.0)
        r = -r;

    outH = h;
    outP = p;
    outR = r;
}

} // namespace Framework
