#pragma once

#include "calibration/CameraModel.h"
#include "calibration/Math3d.h"

// A wide-angle lens of the demonstration's kind (strong barrel distortion,
// slight tangential terms) and a rectifying homography of a few degrees, for
// maps that look like the real ones without a calibration file.
inline void MakeSyntheticLens(CCameraModel& camera, int width, int height)
{
    camera.imageWidth = width;
    camera.imageHeight = height;
    camera.centerPx = {0.5f * width + 3.25f, 0.5f * height - 2.5f};
    camera.focalPx = {0.72f * width, 0.72f * width * 1.01f};
    camera.lensCoeffs[0] = -0.28f;
    camera.lensCoeffs[1] = 0.09f;
    camera.lensCoeffs[2] = 0.0012f;
    camera.lensCoeffs[3] = -0.0008f;
}

inline Matrix3 SyntheticRectifyHomography(int width)
{
    // About 2 degrees about the optical axis, a little tilt and a shift.
    const float w = static_cast<float>(width);
    return Matrix3{0.9994f, -0.0349f, 0.021f * w, 0.0349f, 0.9994f, -0.013f * w,
                   1.5e-5f, -2.0e-5f, 1.0f};
}
