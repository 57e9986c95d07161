#pragma once

// HomographyTransform and CCameraModel::ApplyLensDistortion written once for
// the vector sets' row steps: V is a vector of floats (__m256, __m512) and
// each lane does the scalar code's single-precision operations in the same
// order, so every result is the same float. Included only by the files
// compiled for those instruction sets; with -ffp-contract=off nothing is
// fused.
#include "calibration/CameraModel.h"
#include "calibration/Math3d.h"

template <typename V>
inline void HomographyLanes(const Matrix3& h, V& px, V& py)
{
    const V X = h.r0 * px + h.r1 * py + h.r2;
    const V Y = h.r3 * px + h.r4 * py + h.r5;
    const V W = h.r6 * px + h.r7 * py + h.r8;
    px = X / W;
    py = Y / W;
}

template <typename V>
inline void DistortLanes(const CCameraModel& camera, V& px, V& py)
{
    const float k1 = camera.lensCoeffs[0], k2 = camera.lensCoeffs[1];
    const float p1 = camera.lensCoeffs[2], p2 = camera.lensCoeffs[3];
    const V x = (px - camera.centerPx.x) / camera.focalPx.x;
    const V y = (py - camera.centerPx.y) / camera.focalPx.y;
    const V r2 = x * x + y * y;
    const V radial = k2 * r2 * r2 + (k1 * r2 + 1.0f);
    const V dx = p2 * (r2 + 2.0f * x * x) + p1 * (2.0f * x * y);
    px = (x * radial + dx) * camera.focalPx.x + camera.centerPx.x;
    const V dy = p1 * (r2 + 2.0f * y * y) + p2 * (2.0f * x * y);
    py = (y * radial + dy) * camera.focalPx.y + camera.centerPx.y;
}
