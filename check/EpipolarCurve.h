#pragma once

#include <vector>

#include "calibration/Math3d.h"
#include "calibration/StereoRig.h"

// Where the points a pixel of one camera may show lie in the other camera's
// image, in each of the pictures the demo shows: the raw image (lens and
// all), the undistorted one, the rectified one, and the one rectified with
// the lens left in. Each view pixel is taken back to its ray in the camera
// and the ray's points at every depth (and through the other side, so that
// the whole line is drawn) are taken forward into the other view: the
// epipolar line of the rig's fundamental matrix in the undistorted and the
// rectified views (a row there), the curve the lens bends it into in the
// other two.
class CEpipolarCurve
{
public:
    enum class View
    {
        Raw,
        Undistorted,
        Rectified,
        RectifiedWithLens  // the rectification's homographies alone
    };

    // The rig must have its image size and, for the rectified views, its
    // rectification.
    explicit CEpipolarCurve(const CStereoRig& rig);

    // Pixel (x, y) of camera `from` (0 left, 1 right) in view: the curve
    // in the other camera's view, as runs of points inside its image (a
    // run ends where the curve leaves it). Empty when the pixel has no ray.
    std::vector<std::vector<Vector2>> Curve(View view, int from, double x, double y) const;

    // A view pixel of a camera to its ray in the camera's frame and back;
    // false where the lens gives none or the ray lies outside what the
    // camera sees.
    bool RayOf(View view, int camera, double x, double y, double ray[3]) const;
    bool PixelOf(View view, int camera, const double ray[3], double& x, double& y) const;

private:
    bool Undistort(int camera, double u, double v, double ray[3]) const;

    CStereoRig rig;
    // The widest ray (tangent of the angle off the axis) each camera's image
    // holds: beyond it the lens model folds back.
    double reach[2];
};
