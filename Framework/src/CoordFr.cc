/*
 * Holds three position values and three angles as one value with component-wise arithmetic. The
 * binary operators work on a copy through the compound ones, while length and distances use the
 * position alone. Angles are summed as plain numbers and are not wrapped to a full turn.
 */
#include "CoordFr.hh"

#include <cmath>
#include <iostream>
#include <sstream>

namespace Framework {

CoordFr::CoordFr() : mX(0.0), mY(0.0), mZ(0.0), mH(0.0), mP(0.0), mR(0.0) {}

CoordFr::CoordFr(double x, double y, double z, double h, double p, double r)
    : mX(x), mY(y), mZ(z), mH(h), mP(p), mR(r)
{
}

CoordFr::CoordFr(const CoordFr& other)
    : mX(other.mX), mY(other.mY), mZ(other.mZ), mH(other.mH), mP(other.mP), mR(other.mR)
{
}

CoordFr::~CoordFr() = default;

void CoordFr::set(double x, double y, double z, double h, double p, double r)
{
    mX = x;
    mY = y;
    mZ = z;
    mH = h;
    mP = p;
    mR = r;
}

void CoordFr::setX(double x)
{
    mX = x;
}
void CoordFr::setY(double y)
{
    mY = y;
}
void CoordFr::setZ(double z)
{
    mZ = z;
}
void CoordFr::setH(double h)
{
    mH = h;
}
void CoordFr::setP(double p)
{
    mP = p;
}
void CoordFr::setR(double r)
{
    mR = r;
}

double CoordFr::getX() const
{
    return mX;
}
double CoordFr::getY() const
{
    return mY;
}
double CoordFr::getZ() const
{
    return mZ;
}
double CoordFr::getH() const
{
    return mH;
}
double CoordFr::getP() const
{
    return mP;
}
double CoordFr::getR() const
{
    return mR;
}

void CoordFr::init()
{
    set(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

// Assigning an object to itself is harmless, since set() takes its arguments by value.
CoordFr& CoordFr::operator=(const CoordFr& other)
{
    set(other.mX, other.mY, other.mZ, other.mH, other.mP, other.mR);
    return *this;
}

CoordFr CoordFr::operator+(const CoordFr& other) const
{
    // Working on a copy leaves both operands unchanged and keeps the component rule in operator+=.
    CoordFr sum(*this);
    sum += other;
    return sum;
}

CoordFr CoordFr::operator-(const CoordFr& other) const
{
    CoordFr diff(*this);
    diff -= other;
    return diff;
}

CoordFr& CoordFr::operator+=(const CoordFr& other)
{
    mX += other.mX;
    mY += other.mY;
    mZ += other.mZ;
    // No reduction follows: 4.0 plus 4.0 stays 8.0, so a caller that needs a bounded angle must
    // normalize it.
    mH += other.mH;
    mP += other.mP;
    mR += other.mR;
    return *this;
}

CoordFr& CoordFr::operator-=(const CoordFr& other)
{
    mX -= other.mX;
    mY -= other.mY;
    mZ -= other.mZ;
    mH -= other.mH;
    mP -= other.mP;
    mR -= other.mR;
    return *this;
}

CoordFr CoordFr::operator*(double factor) const
{
    return CoordFr(mX * factor, mY * factor, mZ * factor, mH * factor, mP * factor, mR * factor);
}

double CoordFr::getValue() const
{
    // The angles do not count: a position of (3, 4, 12) gives 13 whatever they are.
    return std::sqrt(mX * mX + mY * mY + mZ * mZ);
}

double CoordFr::getDist(const CoordFr& a, const CoordFr& b)
{
    CoordFr diff(a);
    diff -= b;
    return diff.getValue();
}

double CoordFr::getDist2d(const CoordFr& a, const CoordFr& b)
{
    CoordFr diff(a);
    diff -= b;
    // Clearing z after the subtraction drops the height difference: (3, 4, 12) against the origin
    // gives 5 here and 13 in getDist().
    diff.setZ(0.0);
    return diff.getValue();
}

void CoordFr::print() const
{
    // Formatted apart so that flags a caller left on std::cerr do not change the numbers.
    std::ostringstream line;
    line << "CoordFr: x = " << mX << ", y = " << mY << ", z = " << mZ << ", h = " << mH << ", p = " << mP
         << ", r = " << mR;
    std::cerr << line.str() << std::endl;
}

} // namespace Framework
