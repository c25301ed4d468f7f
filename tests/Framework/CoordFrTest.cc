/*
 * Checks the value type CoordFr, which holds a position x, y, z and three angles h, p, r.
 * Component checks go through one helper that reads all six getters, so setters, operators and
 * copies are judged only by what the getters return. The print tests capture the error stream and
 * compare the whole text. Each test builds its own objects, so the order of the tests does not
 * matter.
 */
#include "CoordFr.hh"

#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>

using Framework::CoordFr;

namespace {

// EXPECT rather than ASSERT lets one call report each wrong component. The comparison tolerates 4
// ulps.
void expectComponents(const CoordFr& c, double x, double y, double z, double h, double p, double r)
{
    EXPECT_DOUBLE_EQ(c.getX(), x);
    EXPECT_DOUBLE_EQ(c.getY(), y);
    EXPECT_DOUBLE_EQ(c.getZ(), z);
    EXPECT_DOUBLE_EQ(c.getH(), h);
    EXPECT_DOUBLE_EQ(c.getP(), p);
    EXPECT_DOUBLE_EQ(c.getR(), r);
}

} // namespace

TEST(CoordFrTest, DefaultValueIsAllZeros)
{
    CoordFr c;
    expectComponents(c, 0, 0, 0, 0, 0, 0);
}

TEST(CoordFrTest, ConstructorSettersAndInitWriteTheComponents)
{
    CoordFr c(1, 2, 3, 0.1, 0.2, 0.3);
    expectComponents(c, 1, 2, 3, 0.1, 0.2, 0.3);

    c.setX(-1);
    c.setY(-2);
    c.setZ(-3);
    c.setH(-0.1);
    c.setP(-0.2);
    c.setR(-0.3);
    expectComponents(c, -1, -2, -3, -0.1, -0.2, -0.3);

    c.set(4, 5, 6, 0.4, 0.5, 0.6);
    expectComponents(c, 4, 5, 6, 0.4, 0.5, 0.6);

    c.init();
    expectComponents(c, 0, 0, 0, 0, 0, 0);
}

TEST(CoordFrTest, AssignmentAndCopyTakeAllSixComponents)
{
    const CoordFr src(1, 2, 3, 0.1, 0.2, 0.3);
    // The nines differ from each component of src, so one that the assignment missed would still
    // read 9.
    CoordFr dst(9, 9, 9, 9, 9, 9);
    dst = src;
    expectComponents(dst, 1, 2, 3, 0.1, 0.2, 0.3);
    const CoordFr copy(src);
    expectComponents(copy, 1, 2, 3, 0.1, 0.2, 0.3);
}

TEST(CoordFrTest, ArithmeticActsOnAllSixComponentsAnglesIncluded)
{
    // These values are exact in binary, so adding b and subtracting it again returns to a without
    // rounding.
    const CoordFr a(1, 2, 3, 0.5, 0.25, 1.0);
    const CoordFr b(10, 20, 30, 3.0, 2.0, 4.0);

    expectComponents(a + b, 11, 22, 33, 3.5, 2.25, 5.0);
    expectComponents(b - a, 9, 18, 27, 2.5, 1.75, 3.0);
    expectComponents(a * 2.0, 2, 4, 6, 1.0, 0.5, 2.0);

    CoordFr c(a);
    c += b;
    expectComponents(c, 11, 22, 33, 3.5, 2.25, 5.0);
    c -= b;
    expectComponents(c, 1, 2, 3, 0.5, 0.25, 1.0);

    // The operands of the non-assigning operators are left as they were.
    expectComponents(a, 1, 2, 3, 0.5, 0.25, 1.0);
    expectComponents(b, 10, 20, 30, 3.0, 2.0, 4.0);
}

TEST(CoordFrTest, LengthAndDistancesUseOnlyThePosition)
{
    // The angles differ between the two points on purpose: if they entered the sum, the distance
    // would no longer be sqrt(9 + 16 + 144) = 13.
    const CoordFr origin(0, 0, 0, 1.0, 2.0, 3.0);
    const CoordFr p(3, 4, 12, -1.0, 0.5, 0.7);

    EXPECT_DOUBLE_EQ(p.getValue(), 13.0);
    EXPECT_DOUBLE_EQ(CoordFr::getDist(origin, p), 13.0);
    EXPECT_DOUBLE_EQ(CoordFr::getDist(p, origin), 13.0);
    EXPECT_DOUBLE_EQ(CoordFr::getDist2d(origin, p), 5.0);
    // The z values lie 150 apart and must not count; x and y differ by 3 and 4, which gives 5.
    EXPECT_DOUBLE_EQ(CoordFr::getDist2d(CoordFr(1, 1, 100, 0, 0, 0), CoordFr(4, 5, -50, 0, 0, 0)), 5.0);
}

TEST(CoordFrTest, PrintWritesOneLineInTheDefaultNumberFormatToStderr)
{
    // Six significant digits turn 123456789 into 1.23457e+08.
    const CoordFr c(1, 2.5, -3, 0.125, 1e-7, 123456789.0);
    SorvekTest::StderrCapture err;
    c.print();
    EXPECT_EQ(err.text(), "CoordFr: x = 1, y = 2.5, z = -3, h = 0.125, p = 1e-07, r = 1.23457e+08\n");
}

TEST(CoordFrTest, PrintIgnoresFormatFlagsLeftOnTheErrorStream)
{
    const CoordFr c(1, 2.5, -3, 0.125, 0, 0);
    SorvekTest::StderrCapture err;
    const std::ios::fmtflags flags = std::cerr.flags();
    const std::streamsize precision = std::cerr.precision();
    // If print followed these settings, x would come out as 1.000 instead of 1.
    std::cerr << std::fixed << std::setprecision(3);
    c.print();
    // std::cerr outlives the test, so its settings are put back before anything else can write
    // with them.
    std::cerr.flags(flags);
    std::cerr.precision(precision);
    EXPECT_EQ(err.text(), "CoordFr: x = 1, y = 2.5, z = -3, h = 0.125, p = 0, r = 0\n");
}
