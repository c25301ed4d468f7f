/*
 * Projects points from inertial co-ordinates to image pixels for one camera with a pose and
 * intrinsic parameters. updateMatrices() builds a perspective and a view matrix, both column-major
 * as in OpenGL, and caches the parts that inertialToScreen() needs for its projection. The setters
 * only store values, so a change reaches the cached parts at the next updateMatrices() or
 * inertialToScreen() with update set. Until setIntrinsicParams() has been called,
 * inertialToScreen() refuses every point.
 */
#include "Camera.hh"

#include "CoordTrans.hh"

#include <cmath>
#include <cstdio>

namespace Framework {

Camera::Camera()
    : mId(0), mWidth(800), mHeight(600), mNear(0.5f), mFar(1500.0f), mFocalX(1000.0f), mFocalY(1000.0f),
      mPrincipalX(400.0f), mPrincipalY(300.0f), mIntrinsicParamsValid(false), mPerspective(), mView(),
      mForward(), mMatricesValid(false)
{
}

Camera::~Camera() = default;

void Camera::setId(unsigned int id)
{
    mId = id;
}
unsigned int Camera::getId() const
{
    return mId;
}

void Camera::setPos(const CoordFr& pos)
{
    mPos = pos;
}
CoordFr& Camera::getPos()
{
    return mPos;
}
const CoordFr& Camera::getPos() const
{
    return mPos;
}

int Camera::getWidth() const
{
    return mWidth;
}
int Camera::getHeight() const
{
    return mHeight;
}

// Stores the values unchecked. updateMatrices() divides by the image size and by near minus far,
// so width and height must not be 0 and near must differ from far.
void Camera::setIntrinsicParams(int width, int height, float nearClip, float farClip, float focalX,
                                float focalY, float principalX, float principalY)
{
    mWidth = width;
    mHeight = height;
    mNear = nearClip;
    mFar = farClip;
    mFocalX = focalX;
    mFocalY = focalY;
    mPrincipalX = principalX;
    mPrincipalY = principalY;
    mIntrinsicParamsValid = true;
}

void Camera::getIntrinsicParams(int& width, int& height, float& nearClip, float& farClip, float& focalX,
                                float& focalY, float& principalX, float& principalY) const
{
    width = mWidth;
    height = mHeight;
    nearClip = mNear;
    farClip = mFar;
    focalX = mFocalX;
    focalY = mFocalY;
    principalX = mPrincipalX;
    principalY = mPrincipalY;
}

bool Camera::intrinsicParamsValid() const
{
    return mIntrinsicParamsValid;
}

void Camera::updateMatrices()
{
    const double n = mNear;
    const double f = mFar;
    // The ratios of principal point to image size are formed in single precision.
    const float ratioX = mPrincipalX / static_cast<float>(mWidth);
    const float ratioY = mPrincipalY / static_cast<float>(mHeight);

    for (double& v : mPerspective)
        v = 0.0;
    // With the default values this gives 2 * 1000 / 800 = 2.5: a point 1 to the side at a depth of
    // 10 gets cx 0.25 and lands on screenX 500, which is 400 + 1000 * 1 / 10.
    mPerspective[0] = 2.0 * mFocalX / mWidth;
    mPerspective[5] = 2.0 * mFocalY / mHeight;
    // A centred principal point makes both offsets 0. At width 800, a principal x of 480 gives
    // ratio 0.6 and about -0.2 here, putting the optical axis at screenX 480. The y sign is
    // opposite, so a principal y of 360 in 600 gives screenY 240.
    mPerspective[8] = -2.0 * (ratioX - 0.5);
    mPerspective[9] = 2.0 * (ratioY - 0.5);
    // Maps the near distance to -1 and the far distance to 1, which become depths 0 and 1.
    mPerspective[10] = (f + n) / (n - f);
    mPerspective[11] = -1.0;
    mPerspective[14] = 2.0 * f * n / (n - f);

    // The camera looks along its local x axis; its local z axis is up. These are rows 0 and
    // 2 of the Euler matrix (the local axes in inertial co-ordinates).
    double euler[9];
    CoordTrans::getEulerMat3(euler, mPos.getH(), mPos.getP(), mPos.getR());
    double forward[3] = {euler[0], euler[1], euler[2]};
    double up[3] = {euler[6], euler[7], euler[8]};
    double side[3];
    CoordTrans::normVec3(forward);
    CoordTrans::normVec3(up);
    // side comes from forward and up, then up again from side and forward, which leaves three unit
    // axes at right angles.
    CoordTrans::crossVec3(side, forward, up);
    CoordTrans::normVec3(side);
    CoordTrans::crossVec3(up, side, forward);

    // The rows are side, up and the reversed forward axis, because an OpenGL eye looks along its
    // negative z axis.
    double rot[16] = {};
    rot[0] = side[0];
    rot[4] = side[1];
    rot[8] = side[2];
    rot[1] = up[0];
    rot[5] = up[1];
    rot[9] = up[2];
    rot[2] = -forward[0];
    rot[6] = -forward[1];
    rot[10] = -forward[2];
    rot[15] = 1.0;

    double trans[16] = {};
    trans[0] = trans[5] = trans[10] = trans[15] = 1.0;
    trans[12] = -mPos.getX();
    trans[13] = -mPos.getY();
    trans[14] = -mPos.getZ();

    // The translation is the right-hand factor, so a point is first moved relative to the camera
    // and then rotated.
    MultiplyMatrices4by4OpenGL_DOUBLE(mView, rot, trans);
    for (int i = 0; i < 3; ++i)
        mForward[i] = forward[i];

    // Turns the column-major view matrix into rows; the fourth row is 0, 0, 0, 1 and is not kept.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            mEyeRows[i][j] = mView[4 * j + i];
    mP0 = mPerspective[0];
    mP5 = mPerspective[5];
    mP8 = mPerspective[8];
    mP9 = mPerspective[9];
    mP10 = mPerspective[10];
    mP14 = mPerspective[14];
    mViewportW = mWidth;
    mViewportH = mHeight;
    mWidthF = static_cast<float>(mWidth);
    mHeightF = static_cast<float>(mHeight);
    mMatricesValid = true;
}

// Returns true only for a point within the image, borders included. The early false returns leave
// screenX and screenY untouched, whereas a point outside the image still gets its co-ordinates.
// The clip distances only shape the depth and do not exclude a point.
bool Camera::inertialToScreen(double x, double y, double z, float& screenX, float& screenY, bool update)
{
    if (!mIntrinsicParamsValid)
        return false;
    if (update || !mMatricesValid)
        updateMatrices();

    const double dx = x - mPos.getX();
    const double dy = y - mPos.getY();
    const double dz = z - mPos.getZ();
    if (dx * mForward[0] + dy * mForward[1] + dz * mForward[2] < 0.0)
        return false; // behind the camera

    // igGlProject with the view and perspective matrices of this camera, written out:
    // the same operations in the same order and precision, without the terms that are
    // zero in these matrices (the eye w is exactly 1, the viewport origin 0).
    const double(&m)[3][4] = mEyeRows;
    const float ex = static_cast<float>(m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3]);
    const float ey = static_cast<float>(m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3]);
    const float ez = static_cast<float>(m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3]);
    const float w = -ez;
    if (w == 0.0f)
        return false; // in the camera plane: no screen position exists
    const float invW = 1.0f / w;
    const float cx = static_cast<float>(mP0 * ex + mP8 * ez) * invW;
    const float cy = static_cast<float>(mP5 * ey + mP9 * ez) * invW;
    const float cz = static_cast<float>(mP10 * ez + mP14) * invW;

    screenX = static_cast<float>((cx * 0.5 + 0.5) * mViewportW);
    screenY = static_cast<float>((cy * 0.5 + 0.5) * mViewportH);
    const float depth = static_cast<float>((cz + 1.0) * 0.5);
    // Written so that window co-ordinates that are not numbers (a zero image size gives NaN
    // screen co-ordinates, near equal to far a NaN depth) never count as inside the image.
    return screenX >= 0.0f && screenY >= 0.0f && screenX <= mWidthF && screenY <= mHeightF && depth == depth;
}

// Takes column-major matrices. The divisor is the negated eye z instead of the fourth row of proj,
// so proj has to be a perspective matrix with -1 in element 11, like the one updateMatrices()
// builds. On false, win is unchanged.
bool Camera::igGlProject(double x, double y, double z, const double* model, const double* proj,
                         const int* viewport, float* win)
{
    if (!model || !proj || !viewport || !win)
        return false;

    float eye[4];
    for (int i = 0; i < 4; ++i)
        eye[i] = static_cast<float>(model[i] * x + model[4 + i] * y + model[8 + i] * z + model[12 + i]);

    const float w = -eye[2];
    if (w == 0.0f)
        return false;
    const float invW = 1.0f / w;

    float clip[3];
    for (int i = 0; i < 3; ++i)
        clip[i] = static_cast<float>(proj[i] * eye[0] + proj[4 + i] * eye[1] + proj[8 + i] * eye[2] +
                                     proj[12 + i] * eye[3]) *
                  invW;

    win[0] = static_cast<float>((clip[0] * 0.5 + 0.5) * viewport[2] + viewport[0]);
    win[1] = static_cast<float>((clip[1] * 0.5 + 0.5) * viewport[3] + viewport[1]);
    win[2] = static_cast<float>((clip[2] + 1.0) * 0.5);
    return true;
}

void Camera::MultiplyMatrices4by4OpenGL_DOUBLE(double* result, const double* a, const double* b)
{
    if (!result || !a || !b)
        return;
    // Built in a local array so that result may be the same array as a or b.
    double product[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            product[4 * col + row] = a[row] * b[4 * col] + a[4 + row] * b[4 * col + 1] +
                                     a[8 + row] * b[4 * col + 2] + a[12 + row] * b[4 * col + 3];
    for (int i = 0; i < 16; ++i)
        result[i] = product[i];
}

void Camera::print() const
{
    std::fprintf(stderr, "Camera::print(): \n");
    std::fprintf(stderr, "    Pos: \n");
    mPos.print();
    std::fprintf(stderr,
                 "    intrinsic parameters: mWidth=%d, mHeight=%d, mNear=%.2f, mFar=%.2f, mFocalX=%.2f, "
                 "mFocalY=%.2f, mPrincipalX=%.2f, mPrincipalY=%.2f\n",
                 mWidth, mHeight, mNear, mFar, mFocalX, mFocalY, mPrincipalX, mPrincipalY);
}

} // namespace Framework
