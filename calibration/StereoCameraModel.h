#pragma once

#include "calibration/CameraModel.h"
#include "calibration/Math3d.h"

#include <cstdint>

// A calibrated two-camera rig: both cameras, the rectification homographies
// of the calibration file's stereo trailer, and the fundamental matrix of the
// relative pose in both directions.
class CStereoCameraModel
{
public:
    CStereoCameraModel();
    ~CStereoCameraModel();

    CStereoCameraModel(const CStereoCameraModel&) = delete;
    CStereoCameraModel& operator=(const CStereoCameraModel&) = delete;

    // Reads camera blocks 0 and 1 and the stereo trailer. With toLeftFrame
    // the poses are re-expressed with the left camera at the origin;
    // otherwise the cameras keep the file's poses. Prints nothing.
    bool ReadFromFile(const char* path, bool toLeftFrame);

    // Sets both poses and the fundamentals of their relative pose. With
    // keepLeftFrame the cameras end with the left camera at the origin.
    void AssignExtrinsics(const Matrix3& leftRotation, const Vector3& leftTranslation,
                          const Matrix3& rightRotation, const Vector3& rightTranslation,
                          bool keepLeftFrame);

    // Left pose becomes the identity; the right pose becomes the relative one.
    void MakeLeftCameraOrigin();

    // F = K_R^-T [t]x R_R K_L^-1 from the right camera's pose; meaningful
    // once the left camera is the origin.
    void ComputeFundamentals();

    int32_t imageWidth;
    int32_t imageHeight;
    Matrix3 leftRectifyMatrix;   // rectified left pixel -> ideal left-camera pixel
    Matrix3 rightRectifyMatrix;  // the same for the right camera
    CCameraModel* leftCamera;
    CCameraModel* rightCamera;
    Matrix3 fundamentalLR;  // left pixel -> epipolar line in the right image
    Matrix3 fundamentalRL;  // transpose of fundamentalLR
};
