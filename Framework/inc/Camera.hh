#pragma once

#include "CoordFr.hh"
#include "SorvekExport.hh"

namespace Framework {

/// A pinhole camera with a pose in the inertial frame and intrinsics in pixels, projecting
/// inertial points to screen co-ordinates the way the OpenGL pipeline does (look-at view
/// matrix, perspective matrix, window transform onto a viewport of the image size).
/// Screen x runs from the left image edge, screen y from the bottom edge.
///
/// 4x4 matrices are 16 doubles in column-major order (element (i, j) at index 4j + i).
class SORVEK_API Camera
{
public:
    Camera();
    virtual ~Camera();

    void setId(unsigned int id);
    unsigned int getId() const;

    /// Copies the pose in. Call inertialToScreen with update set afterwards.
    void setPos(const CoordFr& pos);
    CoordFr& getPos();
    const CoordFr& getPos() const;

    int getWidth() const;
    int getHeight() const;

    /// Stores the intrinsics (principal point measured from the top-left corner) and marks
    /// them valid; projection is refused until this has been called.
    void setIntrinsicParams(int width, int height, float nearClip, float farClip, float focalX, float focalY,
                            float principalX, float principalY);
    void getIntrinsicParams(int& width, int& height, float& nearClip, float& farClip, float& focalX,
                            float& focalY, float& principalX, float& principalY) const;
    bool intrinsicParamsValid() const;

    /// Projects the inertial point (x, y, z). With `update` set (and on the first projection
    /// in any case) the perspective and view matrices are recomputed from the current pose and
    /// intrinsics; otherwise those of the last recomputation are used. Returns true if the
    /// point is visible inside the image (0 <= screen x <= width, 0 <= screen y <= height);
    /// window co-ordinates that are not numbers (zero image size, near equal to far) are never
    /// visible. There is no clipping by distance.
    /// The outputs are untouched when the intrinsics are not valid, the point lies behind the
    /// camera or in its plane; they are written when the point only falls outside the image.
    bool inertialToScreen(double x, double y, double z, float& screenX, float& screenY, bool update);

    /// Projects (x, y, z) with the model-view matrix `model`, the projection matrix `proj` and
    /// the viewport (x0, y0, width, height) into window co-ordinates win[0..2]. Returns false,
    /// leaving `win` untouched, if the point lies in the camera plane or a pointer is null.
    static bool igGlProject(double x, double y, double z, const double* model, const double* proj,
                            const int* viewport, float* win);

    /// result = a * b for column-major 4x4 matrices; result may be a or b. Does nothing if a
    /// pointer is null.
    static void MultiplyMatrices4by4OpenGL_DOUBLE(double* result, const double* a, const double* b);

    /// Writes the pose and the intrinsics to the standard error stream.
    void print() const;

protected:
    unsigned int mId;
    CoordFr mPos;
    int mWidth;
    int mHeight;
    float mNear;
    float mFar;
    float mFocalX;
    float mFocalY;
    float mPrincipalX;
    float mPrincipalY;
    bool mIntrinsicParamsValid;

private:
    void updateMatrices();

    double mPerspective[16]; ///< from the last recomputation
    double mView[16];        ///< from the last recomputation
    double mForward[3];      ///< unit viewing direction of the last recomputation
    bool mMatricesValid;     ///< false until the first recomputation

    // The projection of the last recomputation in the form the cached path uses: the
    // first three rows of the view matrix (its last row is 0, 0, 0, 1), the non-zero
    // entries of the perspective matrix and the viewport size in both precisions.
    double mEyeRows[3][4] = {};
    double mP0 = 0, mP5 = 0, mP8 = 0, mP9 = 0, mP10 = 0, mP14 = 0;
    double mViewportW = 0, mViewportH = 0;
    float mWidthF = 0, mHeightF = 0;
};

} // namespace Framework
