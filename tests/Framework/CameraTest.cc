/*
 * Pins down how Camera turns a point in the inertial frame into a pixel, and when it refuses to.
 * The usual path is setIntrinsicParams, then setPos, then inertialToScreen, whose last argument
 * tells it to rebuild its matrices from the current pose or to reuse those of the last update.
 * Expected pixels come from a pinhole model worked out by hand or in the random test. The static
 * helpers igGlProject and MultiplyMatrices4by4OpenGL_DOUBLE are checked on their own, down to
 * single-precision rounding in the former.
 */
#include "Camera.hh"

#include "CoordTrans.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using Framework::Camera;
using Framework::CoordFr;
using Framework::CoordTrans;

namespace {

const double kPi = 3.14159265358979323846;
// Preset for outputs, far from any pixel expected here. It is exact in float, so comparing with
// EXPECT_EQ shows reliably whether a call wrote to its outputs.
const float kUntouched = -12345.0f;

// The 800x600 camera at the origin looking along +x, up +z.
class CameraTestAtOrigin : public testing::Test
{
protected:
    void SetUp() override
    {
        // With these values a point at local (x, y, z) lands at sx = 400 - 1000 * y / x and sy =
        // 300 + 1000 * z / x. Ten units ahead, the image therefore spans y from -4 to 4 and z from
        // -3 to 3.
        cam.setIntrinsicParams(800, 600, 0.5f, 1500.0f, 1000.0f, 1000.0f, 400.0f, 300.0f);
    }

    Camera cam;
    float sx = kUntouched;
    float sy = kUntouched;
};

} // namespace

TEST(CameraTest, DefaultsBeforeIntrinsicsAreSet)
{
    Camera cam;
    EXPECT_EQ(cam.getId(), 0u);
    EXPECT_FALSE(cam.intrinsicParamsValid());
    int w = 0, h = 0;
    float n = 0, f = 0, fx = 0, fy = 0, px = 0, py = 0;
    // The getter hands out usable defaults although intrinsicParamsValid() is false, so a caller
    // can't tell from the numbers alone whether the camera was set up.
    cam.getIntrinsicParams(w, h, n, f, fx, fy, px, py);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(cam.getWidth(), 800);
    EXPECT_EQ(cam.getHeight(), 600);
    EXPECT_EQ(n, 0.5f);
    EXPECT_EQ(f, 1500.0f);
    EXPECT_EQ(fx, 1000.0f);
    EXPECT_EQ(fy, 1000.0f);
    EXPECT_EQ(px, 400.0f);
    EXPECT_EQ(py, 300.0f);
    EXPECT_EQ(cam.getPos().getValue(), 0.0);
}

TEST(CameraTest, SettersAreReadBack)
{
    Camera cam;
    cam.setId(7);
    cam.setPos(CoordFr(1, 2, 3, 0.1, 0.2, 0.3));
    cam.setIntrinsicParams(640, 480, 0.1f, 100.0f, 500.0f, 510.0f, 320.5f, 240.5f);
    EXPECT_EQ(cam.getId(), 7u);
    EXPECT_EQ(cam.getPos().getY(), 2.0);
    EXPECT_EQ(cam.getPos().getR(), 0.3);
    EXPECT_TRUE(cam.intrinsicParamsValid());
    int w = 0, h = 0;
    float n = 0, f = 0, fx = 0, fy = 0, px = 0, py = 0;
    cam.getIntrinsicParams(w, h, n, f, fx, fy, px, py);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Exact comparison works because the float comes back unchanged; against the double 0.1 it
    // would fail.
    EXPECT_EQ(n, 0.1f);
    EXPECT_EQ(f, 100.0f);
    EXPECT_EQ(fx, 500.0f);
    EXPECT_EQ(fy, 510.0f);
    EXPECT_EQ(px, 320.5f);
    EXPECT_EQ(py, 240.5f);

    cam.getPos().setX(-5); // getPos gives access to the stored pose
    EXPECT_EQ(cam.getPos().getX(), -5.0);
}

TEST(CameraTest, ANewCameraRefusesEveryPointUntilIntrinsicsAreSet)
{
    Camera cam;
    // The first point lies straight ahead of a default pose and would be visible once intrinsics
    // were set, so its refusal rests on the missing setup, not on the geometry.
    const double points[][3] = {{10, 0, 0}, {0, 0, 0}, {-10, 3, 1}, {100, -2, 5}};
    for (const auto& pt : points) {
        for (bool update : {true, false}) {
            float sx = kUntouched, sy = kUntouched;
            EXPECT_FALSE(cam.inertialToScreen(pt[0], pt[1], pt[2], sx, sy, update));
            EXPECT_EQ(sx, kUntouched);
            EXPECT_EQ(sy, kUntouched);
        }
    }
}

TEST_F(CameraTestAtOrigin, PointsInsideTheImageProjectToTheirPixels)
{
    struct Case
    {
        const char* name;
        double pt[3];
        float x, y;
    };
    // In the last case, for example, 400 - 1000 * (-100) / 1000 = 500 and 300 + 1000 * 50 / 1000 =
    // 350.
    const Case cases[] = {
        {"centre", {10, 0, 0}, 400, 300},
        {"left (local y)", {10, 1, 0}, 300, 300},
        {"up (local z, screen y grows upwards)", {10, 0, 1}, 400, 400},
        {"right edge", {10, -4, 0}, 800, 300},
        {"left edge", {10, 4, 0}, 0, 300},
        {"top edge", {10, 0, 3}, 400, 600},
        {"bottom edge", {10, 0, -3}, 400, 0},
        {"far away", {1000, -100, 50}, 500, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that a result left over from the one before can't satisfy the
        // checks.
        sx = sy = kUntouched;
        EXPECT_TRUE(cam.inertialToScreen(c.pt[0], c.pt[1], c.pt[2], sx, sy, true));
        EXPECT_NEAR(sx, c.x, 1e-3);
        EXPECT_NEAR(sy, c.y, 1e-3);
    }
}

TEST_F(CameraTestAtOrigin, TheRightEdgeIsInsideAndHalfAPixelBeyondIsOutsideWithTheOutputWritten)
{
    ASSERT_TRUE(cam.inertialToScreen(10, -4, 0, sx, sy, true));
    EXPECT_EQ(sx, 800.0f);

    sx = sy = kUntouched;
    // 400 + 1000 * 4.005 / 10 = 800.5. The false result says only that the pixel is off the image;
    // the outputs still carry its position.
    EXPECT_FALSE(cam.inertialToScreen(10, -4.005, 0, sx, sy, false));
    EXPECT_NEAR(sx, 800.5f, 1e-3);
    EXPECT_NEAR(sy, 300.0f, 1e-3);
}

TEST_F(CameraTestAtOrigin, PointsOutsideTheImageAreRefusedButProjected)
{
    struct Case
    {
        const char* name;
        double pt[3];
        float x, y;
    };
    // The first point gives 400 - 1000 * 5 / 10 = -100. Callers get such coordinates unclamped,
    // negative ones included.
    const Case cases[] = {
        {"left of the image", {10, 5, 0}, -100, 300},
        {"above the image", {10, 0, 4}, 400, 700},
        {"below the image", {10, 0, -4}, 400, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sx = sy = kUntouched;
        EXPECT_FALSE(cam.inertialToScreen(c.pt[0], c.pt[1], c.pt[2], sx, sy, true));
        EXPECT_NEAR(sx, c.x, 1e-3);
        EXPECT_NEAR(sy, c.y, 1e-3);
    }
}

TEST_F(CameraTestAtOrigin, APointBehindTheCameraIsRefusedWithTheOutputsUntouched)
{
    EXPECT_FALSE(cam.inertialToScreen(-10, 0, 0, sx, sy, true));
    // Only a thousandth behind the camera plane, to show that the refusal follows the sign of the
    // forward distance and needs no minimum depth.
    EXPECT_FALSE(cam.inertialToScreen(-0.001, 0.5, 0.2, sx, sy, false));
    EXPECT_EQ(sx, kUntouched);
    EXPECT_EQ(sy, kUntouched);
}

TEST_F(CameraTestAtOrigin, APointInTheCameraPlanePassesTheBehindTestButHasNoScreenPosition)
{
    // The forward distance is exactly 0 here, so the perspective division has no divisor. Off the
    // axis or at the camera itself, the answer is the same.
    EXPECT_FALSE(cam.inertialToScreen(0, 5, 0, sx, sy, true));
    EXPECT_FALSE(cam.inertialToScreen(0, 0, 0, sx, sy, false));
    EXPECT_EQ(sx, kUntouched);
    EXPECT_EQ(sy, kUntouched);
}

TEST_F(CameraTestAtOrigin, AFirstProjectionWithoutTheUpdateFlagComputesTheMatrices)
{
    // The fixture's camera is new in each test, so no earlier call has built matrices that this
    // one could reuse.
    EXPECT_TRUE(cam.inertialToScreen(10, 1, 0, sx, sy, false));
    EXPECT_NEAR(sx, 300, 1e-3);
    EXPECT_NEAR(sy, 300, 1e-3);
}

TEST_F(CameraTestAtOrigin, WithoutTheUpdateFlagTheMatricesOfTheLastUpdateAreUsed)
{
    ASSERT_TRUE(cam.inertialToScreen(10, 1, 0, sx, sy, true));

    cam.setPos(CoordFr(0, 0, 0, kPi, 0, 0)); // now looking along -x
    // Still the old view: the turned pose has been stored, but without the flag neither the behind
    // test nor the projection takes it up.
    EXPECT_TRUE(cam.inertialToScreen(10, 1, 0, sx, sy, false));
    EXPECT_NEAR(sx, 300, 1e-3);

    EXPECT_FALSE(cam.inertialToScreen(10, 1, 0, sx, sy, true)); // behind the turned camera
    // The refused call above has nevertheless refreshed the matrices, which this one reuses.
    // Looking along -x, left is -y, so the point is 10 ahead and 1 to the right: 400 + 1000 * 1 /
    // 10 = 500.
    EXPECT_TRUE(cam.inertialToScreen(-10, 1, 0, sx, sy, false));
    EXPECT_NEAR(sx, 500, 1e-3);
    EXPECT_NEAR(sy, 300, 1e-3);
}

TEST(CameraTest, ThePrincipalPointFromTheTopLeftIsProjectedFromTheBottomLeft)
{
    Camera cam;
    cam.setIntrinsicParams(800, 600, 0.5f, 1500.0f, 1000.0f, 1000.0f, 250.0f, 100.0f);
    float sx = 0, sy = 0;
    // A point on the optical axis lands on the principal point itself. Its y of 100 counts from
    // the top, screen y from the bottom, hence 600 - 100 = 500.
    EXPECT_TRUE(cam.inertialToScreen(20, 0, 0, sx, sy, true));
    EXPECT_NEAR(sx, 250, 1e-3);
    EXPECT_NEAR(sy, 500, 1e-3);
}

TEST(CameraTest, AMovedAndTurnedCameraProjectsRelativeToItsPose)
{
    Camera cam;
    cam.setIntrinsicParams(800, 600, 0.5f, 1500.0f, 1000.0f, 1000.0f, 400.0f, 300.0f);
    cam.setPos(CoordFr(100, 50, 2, kPi / 2, 0, 0)); // looking along +y; its left is -x
    float sx = 0, sy = 0;
    EXPECT_TRUE(cam.inertialToScreen(100, 60, 2, sx, sy, true));
    EXPECT_NEAR(sx, 400, 1e-2);
    EXPECT_NEAR(sy, 300, 1e-2);
    // One unit towards -x is one unit to the left at distance 10, so x drops from 400 to 300. The
    // pose hasn't changed since the last update, so the flag can stay false.
    EXPECT_TRUE(cam.inertialToScreen(99, 60, 2, sx, sy, false));
    EXPECT_NEAR(sx, 300, 1e-2);
    EXPECT_TRUE(cam.inertialToScreen(100, 60, 3, sx, sy, false));
    EXPECT_NEAR(sy, 400, 1e-2);
    EXPECT_FALSE(cam.inertialToScreen(100, 40, 2, sx, sy, false));
}

TEST(CameraTest, ProjectionAgreesWithAPinholeModelOnRandomPosesAndPoints)
{
    // Pinhole in the camera's local frame (x forward, y left, z up): screen x = cx - fx * y / x,
    // screen y = (H - cy) + fy * z / x, visible when x > 0 and inside [0, W] x [0, H].
    std::mt19937 gen(31);
    // The same seed may yield other numbers with another standard library, so the checks below are
    // written to hold for any draw.
    auto uni = [&gen](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    int visible = 0;
    int invisible = 0;
    for (int n = 0; n < 2000; ++n) {
        Camera cam;
        const int W = 640 + static_cast<int>(uni(0, 640));
        const int H = 480 + static_cast<int>(uni(0, 480));
        const float fx = static_cast<float>(uni(300, 1500)), fy = static_cast<float>(uni(300, 1500));
        const float cx = static_cast<float>(uni(0.3, 0.7) * W), cy = static_cast<float>(uni(0.3, 0.7) * H);
        cam.setIntrinsicParams(W, H, 0.5f, 1500.0f, fx, fy, cx, cy);
        // Pitch stays short of a quarter turn, about 1.57, where heading and roll would turn about
        // the same axis.
        const CoordFr pose(uni(-100, 100), uni(-100, 100), uni(-10, 10), uni(-kPi, kPi), uni(-1.2, 1.2),
                           uni(-kPi, kPi));
        cam.setPos(pose);

        double lx, ly, lz;
        lx = uni(-5, 60);
        ly = uni(-40, 40);
        lz = uni(-30, 30);
        double px, py, pz;
        // The point is drawn in the camera's frame and carried out to the inertial one. The
        // expected pixel can then be taken from lx, ly and lz directly, independent of the view
        // matrix under test.
        CoordTrans::local2inertial(lx, ly, lz, pose.getX(), pose.getY(), pose.getZ(), pose.getH(),
                                   pose.getP(), pose.getR(), px, py, pz);
        if (std::fabs(lx) < 0.5)
            continue; // too close to the camera plane for single precision to settle the side
        SCOPED_TRACE(testing::Message() << "case " << n << " local " << lx << " " << ly << " " << lz);

        float sx = kUntouched, sy = kUntouched;
        const bool result = cam.inertialToScreen(px, py, pz, sx, sy, true);
        if (lx < 0) {
            EXPECT_FALSE(result);
            EXPECT_EQ(sx, kUntouched);
            continue;
        }
        const double ex = cx - fx * ly / lx;
        const double ey = (H - cy) + fy * lz / lx;
        // Grows with the size of the coordinates, as float rounding does: for ex = 100 and ey =
        // 900 it is 0.05 + 0.1 = 0.15 pixels, and the margin below is 0.6.
        const double tolerance = 0.05 + 1e-4 * (std::fabs(ex) + std::fabs(ey));
        ASSERT_NEAR(sx, ex, tolerance);
        ASSERT_NEAR(sy, ey, tolerance);
        // Points within the margin of an edge are checked for position but not for visibility,
        // since rounding could put them on either side.
        const double margin = 4 * tolerance;
        const bool clearlyInside = ex > margin && ex < W - margin && ey > margin && ey < H - margin;
        const bool clearlyOutside = ex < -margin || ex > W + margin || ey < -margin || ey > H + margin;
        if (clearlyInside) {
            EXPECT_TRUE(result);
            ++visible;
        } else if (clearlyOutside) {
            EXPECT_FALSE(result);
            ++invisible;
        }
    }
    // Guards against a run that passes because hardly any point reached the visibility checks.
    EXPECT_GT(visible, 100);
    EXPECT_GT(invisible, 100);
}

TEST(CameraTest, DegenerateIntrinsicsNeverReportAPointVisible)
{
    struct Case
    {
        const char* name;
        int w, h;
        float n, f;
    };
    const Case cases[] = {{"zero image size", 0, 0, 0.5f, 1500.0f},
                          {"zero width", 0, 600, 0.5f, 1500.0f},
                          {"near equal to far", 800, 600, 10.0f, 10.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam;
        cam.setIntrinsicParams(c.w, c.h, c.n, c.f, 1000.0f, 1000.0f, 400.0f, 300.0f);
        float sx = 0, sy = 0;
        // With an 800x600 image and distinct near and far planes, both points would be visible, at
        // (400, 300) and (390, 290). The degenerate values alone cause the refusal, with and
        // without an update.
        EXPECT_FALSE(cam.inertialToScreen(10, 0, 0, sx, sy, true));
        EXPECT_FALSE(cam.inertialToScreen(10, 0.1, -0.1, sx, sy, false));
    }
}

TEST(CameraTest, GlProjectMapsClipCoordinatesOntoTheViewport)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int viewport[4] = {10, 20, 100, 200};
    float win[3] = {0, 0, 0};
    // The divisor is the negated eye z, here 2, and not the 1 that an identity projection would
    // give. So x is 0.5 / 2 = 0.25, which maps to 10 + (0.25 + 1) / 2 * 100 = 72.5, and y is
    // -0.25, which maps to 95. Depth is -2 / 2 = -1, the near end, stored as 0.
    ASSERT_TRUE(Camera::igGlProject(0.5, -0.5, -2, identity, identity, viewport, win));
    EXPECT_FLOAT_EQ(win[0], 72.5f);
    EXPECT_FLOAT_EQ(win[1], 95.0f);
    EXPECT_FLOAT_EQ(win[2], 0.0f);
}

TEST(CameraTest, GlProjectRoundsEyeAndClipCoordinatesToSinglePrecision)
{
    // Eye and clip co-ordinates and 1/w are single precision; the window transform is formed
    // in double and stored as float. Keeping the eye co-ordinates, the clip co-ordinates or
    // 1/w in double, or forming the window transform in float, each moves at least one of
    // the three results by a float step.
    // A rotation and a translation, column by column.
    const double model[16] = {0.6, -0.48, 0.64, 0, 0.8,  0.36,  -0.48,  0, //
                              0.0, 0.8,   0.6,  0, 12.5, -3.25, -40.75, 1};
    const double proj[16] = {1.8, 0, 0, 0, 0, 2.4, 0, 0, 0.1, -0.05, -1.002, -1, 0, 0, -1.001, 0};
    const int viewport[4] = {16, 8, 1280, 720};
    float win[3] = {0, 0, 0};
    ASSERT_TRUE(Camera::igGlProject(-3.435, 0.784, 8.738, model, proj, viewport, win));
    // Roughly, eye x is 11.066 and eye z -38.082, so clip x is 16.111 and the quotient 0.42306; 16
    // + 640 * 1.42306 gives 926.759. The exact comparison matters: neighbouring floats are only
    // about 0.00006 apart here, and a tolerance would hide a change of precision.
    EXPECT_EQ(win[0], 926.758911f);
    EXPECT_EQ(win[1], 514.673279f);
    EXPECT_EQ(win[2], 0.987857342f);
}

TEST(CameraTest, ProjectionFormsThePrincipalPointRatiosInSinglePrecision)
{
    // The camera at the origin looking along +x has an exact view matrix, so the result rests
    // on the rounding points alone. Forming principal point x / width in double gives a screen
    // x of 578.960388, principal point y / height in double a screen y of 472.396454.
    Camera cam;
    cam.setIntrinsicParams(1000, 700, 0.5f, 1500.0f, 1000.0f, 1000.0f, 602.8f, 175.6f);
    float sx = 0, sy = 0;
    ASSERT_TRUE(cam.inertialToScreen(152.855, 3.644, -7.949, sx, sy, true));
    // By the pinhole formula x is 602.8 - 1000 * 3.644 / 152.855, about 578.9604. The value
    // expected here and the one for double ratios differ by a single float step, so EXPECT_NEAR
    // would not tell them apart.
    EXPECT_EQ(sx, 578.960449f);
    EXPECT_EQ(sy, 472.396484f);
}

TEST(CameraTest, GlProjectRefusesAPointInTheCameraPlaneAndNullArguments)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int viewport[4] = {0, 0, 100, 100};
    float win[3] = {kUntouched, kUntouched, kUntouched};
    EXPECT_FALSE(Camera::igGlProject(3, 4, 0, identity, identity, viewport, win));
    // With z = -1 the divisor is 1, so from here on the null pointer is the only reason to refuse.
    EXPECT_FALSE(Camera::igGlProject(3, 4, -1, nullptr, identity, viewport, win));
    EXPECT_FALSE(Camera::igGlProject(3, 4, -1, identity, nullptr, viewport, win));
    EXPECT_FALSE(Camera::igGlProject(3, 4, -1, identity, identity, nullptr, win));
    EXPECT_FALSE(Camera::igGlProject(3, 4, -1, identity, identity, viewport, nullptr));
    for (float v : win)
        EXPECT_EQ(v, kUntouched);
}

TEST(CameraTest, MatrixProductIsColumnMajorAndMayOverwriteAnOperand)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> uni(-2, 2);
    double a[16], b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = uni(gen);
        b[i] = uni(gen);
    }
    double result[16];
    Camera::MultiplyMatrices4by4OpenGL_DOUBLE(result, a, b);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            // Element (row, col) is stored at 4 * col + row. The sum runs along a row of a and
            // down a column of b, which makes the result a * b and not b * a.
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + row] * b[4 * col + k];
            EXPECT_NEAR(result[4 * col + row], sum, 1e-14) << row << "," << col;
        }

    // A translation applied after a scaling moves the scaled origin: column 3 holds it.
    const double scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    double trans[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // trans is both right operand and destination, so no element may be overwritten while it is
    // still needed. In scale * trans the scaling also acts on the translation column, turning 5,
    // 6, 7 into 10, 12, 14.
    Camera::MultiplyMatrices4by4OpenGL_DOUBLE(trans, scale, trans);
    EXPECT_EQ(trans[12], 10);
    EXPECT_EQ(trans[13], 12);
    EXPECT_EQ(trans[14], 14);
    EXPECT_EQ(trans[0], 2);
    EXPECT_EQ(trans[15], 1);
}

TEST(CameraTest, PrintWritesThePoseAndTheIntrinsicsToStderr)
{
    Camera cam;
    cam.setPos(CoordFr(1, 2, 3, 0.5, 0, -0.25));
    // 0.125 is exact in binary and lies midway between 0.12 and 0.13; the expected text has it
    // rounded to the even digit, 0.12.
    cam.setIntrinsicParams(640, 480, 0.125f, 200.0f, 500.0f, 510.0f, 320.5f, 240.25f);
    // Must exist before print() is called, as it collects what is written to stderr from here on.
    SorvekTest::StderrCapture err;
    cam.print();
    EXPECT_EQ(err.text(), "Camera::print(): \n"
                          "    Pos: \n"
                          "CoordFr: x = 1, y = 2, z = 3, h = 0.5, p = 0, r = -0.25\n"
                          "    intrinsic parameters: mWidth=640, mHeight=480, mNear=0.12, mFar=200.00, "
                          "mFocalX=500.00, mFocalY=510.00, mPrincipalX=320.50, mPrincipalY=240.25\n");
}
