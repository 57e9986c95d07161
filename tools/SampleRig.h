#pragma once

#include "calibration/CameraModel.h"
#include "calibration/Math3d.h"

class CPixelImage;

// The demo's stereo head: two 640 x 480 wide-angle cameras, about 100 mm
// apart and turned by about two degrees against each other, looking at a
// synthetic room (checkerboard wall, grid floor, a few objects). It yields
// the calibration file of the rig and the pictures its cameras take.
//
// World coordinates are those of camera 0 (x right, y down, z forward, mm).
// Only correctly rounded operations (+, -, *, /, sqrt, floor) and the
// toolkit's own lens model reach the output, so the files come out with the
// same bytes in the native and the Windows build.
class CSampleRig
{
public:
    static const int kWidth = 640;
    static const int kHeight = 480;
    // Samples per pixel along each axis when rendering.
    static const int kSupersampling = 4;

    CSampleRig();

    // Renders camera 0 or 1 into an Rgb24 image of kWidth x kHeight: through
    // the real lens (distortion included) or through an ideal pinhole
    // camera with the same intrinsics.
    void Render(int cameraIndex, bool throughLens, CPixelImage* rgb) const;

    // Ideal (distortion-free) pixel of a world point in camera 0 or 1.
    Vector2 ProjectIdeal(int cameraIndex, const double world[3]) const;

    // Ideal position whose distorted image is the given pixel position,
    // found by Newton iteration on the camera's lens model.
    static Vector2 InvertLensDistortion(const CCameraModel& camera, const Vector2& distorted);

    // The calibration file: both camera blocks, the disparity-to-depth
    // matrix and the two rectification homographies. False when the file
    // cannot be written.
    bool WriteCalibration(const char* path) const;

    CCameraModel cameras[2];
    // Rectified pixel -> ideal pixel of camera 0 / 1.
    Matrix3 rectifyMatrices[2];
    // Rectified (x, y, disparity, 1) -> homogeneous point in the rectified
    // frame of camera 0; row-major.
    float disparityToDepth[16];
    // Rotation from camera 0's frame to the common rectified orientation
    // and the shared rectified camera matrix (f, cx, cy).
    double rectifiedRotation[9];
    double rectifiedFocal, rectifiedCenterX, rectifiedCenterY;

private:
    void ComputeRectification();
};

// Writes the three files of the demo into dir (created if needed), printing
// one line per file. On failure prints an error line and returns false.
bool MakeSampleRig(const char* dir);
