#pragma once

#include "SorvekExport.hh"

namespace Framework {

/// A position (x, y, z) with heading, pitch and roll in radians: the value type in which
/// objects, sensors and cameras are placed in the inertial frame. Default value: all zeros.
class SORVEK_API CoordFr
{
public:
    CoordFr();
    CoordFr(double x, double y, double z, double h, double p, double r);
    CoordFr(const CoordFr& other);
    virtual ~CoordFr();

    void set(double x, double y, double z, double h, double p, double r);
    void setX(double x);
    void setY(double y);
    void setZ(double z);
    void setH(double h);
    void setP(double p);
    void setR(double r);

    double getX() const;
    double getY() const;
    double getZ() const;
    double getH() const;
    double getP() const;
    double getR() const;

    /// Sets all six components to 0.
    void init();

    CoordFr& operator=(const CoordFr& other);

    /// Component-wise sum / difference of all six components, the angles included.
    CoordFr operator+(const CoordFr& other) const;
    CoordFr operator-(const CoordFr& other) const;
    CoordFr& operator+=(const CoordFr& other);
    CoordFr& operator-=(const CoordFr& other);

    /// All six components multiplied by `factor`.
    CoordFr operator*(double factor) const;

    /// Length of the position vector (x, y, z).
    double getValue() const;

    /// Distance between the positions of `a` and `b`.
    static double getDist(const CoordFr& a, const CoordFr& b);

    /// Distance between the positions of `a` and `b` projected onto the x-y plane.
    static double getDist2d(const CoordFr& a, const CoordFr& b);

    /// Writes "CoordFr: x = ..., y = ..., z = ..., h = ..., p = ..., r = ..." and a line end
    /// to the standard error stream and flushes it.
    void print() const;

protected:
    double mX;
    double mY;
    double mZ;
    double mH;
    double mP;
    double mR;
};

} // namespace Framework
