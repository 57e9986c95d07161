#pragma once

#include "calibration/Math3d.h"

#include <cstdint>

// One calibrated camera: image size, pinhole intrinsics, four lens
// coefficients (k1, k2 radial; p1, p2 tangential) and the pose that carries
// world coordinates into camera coordinates (x = R * X + t). The inverse pose
// is kept in step with the pose by every write that goes through this class.
class CCameraModel
{
public:
    CCameraModel();
    ~CCameraModel();

    // Reads block cameraIndex (from 0) of a calibration file. With
    // resetExtrinsics the pose just read is replaced by the identity.
    // Returns false, printing nothing, on any missing or malformed number.
    bool ReadFromFile(const char* path, int cameraIndex, bool resetExtrinsics);

    // Ideal (distortion-free) pixel position to the distorted one the lens
    // images it at. ideal and distorted may be the same object.
    Vector2& ApplyLensDistortion(const Vector2& ideal, Vector2& distorted) const;

    void ReplaceRotation(const Matrix3& rotation);
    void ReplaceTranslation(const Vector3& translation);
    void RefreshInverse();

    Matrix3 camToWorldRotation;
    Vector3 camToWorldTranslation;
    int32_t imageWidth;
    int32_t imageHeight;
    Vector2 centerPx;
    Vector2 focalPx;
    float lensCoeffs[4];
    Matrix3 worldToCamRotation;
    Vector3 worldToCamTranslation;
};
