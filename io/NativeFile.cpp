/*
 * Turns a rectified rig into the text of the velmora calibration file. Write first turns away rigs
 * the format cannot hold, then places every value in one flat array of doubles at the offsets of
 * CalibrationFileLayout and has the layout format it. The two homographies are worked out here
 * from K, the rectifying rotation and the projection. The caller's text is assigned only after the
 * last check, so a failed call leaves it as it was.
 */
#include "io/NativeFile.h"

#include "calibration/CalibrationFileLayout.h"
#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

namespace Layout = CalibrationFileLayout;

// Rectified pixel -> ideal pixel: K * R_i^T * inverse(P_i's first three
// columns), scaled to a last element of 1.
bool Homography(const CStereoRig::Camera& camera, const double* Ri, const double* Pi, double* H)
{
    // Pi is a 3 x 4 matrix in row order, so elements 3, 7 and 11 are left out. The baseline term
    // in P2[3] therefore has no influence on the homography.
    const double P[9] = {Pi[0], Pi[1], Pi[2], Pi[4], Pi[5], Pi[6], Pi[8], Pi[9], Pi[10]};
    double inverse[9], Rt[9];
    if (!Matrix3d::Invert(P, inverse)) return false;
    Matrix3d::Transpose(Ri, Rt);
    Matrix3d::Multiply(camera.K, Rt, H);
    Matrix3d::Multiply(H, inverse, H);
    // A homography is defined up to a factor, so scaling keeps the mapping: with H[8] = 0.5 the
    // scale is 2 and H[2] = 10 becomes 20. A zero here has no such scale.
    if (H[8] == 0) return false;
    const double scale = 1.0 / H[8];
    for (int i = 0; i < 8; ++i) H[i] *= scale;
    H[8] = 1;
    return true;
}

// A lens the file holds: k1 k2 p1 p2 of a model that means them as the
// file does, its other coefficients zero.
bool Representable(const CStereoRig& rig, int index, std::string& error)
{
    const CStereoRig::Camera& camera = rig.cameras[index];
    const CLensModel& lens = camera.Lens();
    const std::string holds = std::string("; the velmora file holds ") + Layout::kLensNames + " only";
    if (lens.toolkitFileCount == 0)
    {
        error = FormatSupport::CameraLens(rig, index) + holds;
        return false;
    }
    // With a count of 4, a fifth coefficient of 0.1 stops the write, while a 0 there can be
    // dropped without loss.
    for (int i = lens.toolkitFileCount; i < lens.CoefficientCount(); ++i)
        if (camera.coeffs[i] != 0)
        {
            error = FormatSupport::CameraName(index) + " has " + lens.coefficientNames[i] + " = " +
                    FormatSupport::Text(camera.coeffs[i]) + holds;
            return false;
        }
    return true;
}

}  // namespace

namespace NativeFile
{

bool Write(const CStereoRig& rig, std::string& text, std::string& error)
{
    // Comes first because the homographies below are built from R1, R2, P1 and P2.
    if (!rig.rectified)
    {
        error = "the rig has no rectification to write";
        return false;
    }
    if (!FormatSupport::CheckWritable(rig, error)) return false;
    double H[2][9];
    for (int i = 0; i < 2; ++i)
    {
        if (!Representable(rig, i, error)) return false;
        if (!Homography(rig.cameras[i], i == 0 ? rig.R1 : rig.R2, i == 0 ? rig.P1 : rig.P2, H[i]))
        {
            error = std::string("the rectified projection ") + (i == 0 ? "P1" : "P2") + " is degenerate";
            return false;
        }
    }
    // Camera 0 is the origin; camera 1 has the rig's pose.
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, kZero[3] = {0, 0, 0};
    double numbers[Layout::kNumbers];
    for (int i = 0; i < Layout::kCameraCount; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        const double* R = i == 0 ? kIdentity : rig.R;
        const double* T = i == 0 ? kZero : rig.T;
        // Offsets up to the translation count from the start of the camera's block; those of Q and
        // the homographies count from the start of numbers.
        double* block = numbers + i * Layout::kBlockNumbers;
        block[Layout::kSize] = c.width;
        block[Layout::kSize + 1] = c.height;
        std::copy(c.K, c.K + 9, block + Layout::kMatrix);
        std::copy(c.coeffs, c.coeffs + Layout::kLensCount, block + Layout::kLens);
        std::copy(R, R + 9, block + Layout::kRotation);
        std::copy(T, T + 3, block + Layout::kTranslation);
    }
    std::copy(rig.Q, rig.Q + 16, numbers + Layout::kDisparityToDepth);
    std::copy(H[0], H[0] + 9, numbers + Layout::kHomographies);
    std::copy(H[1], H[1] + 9, numbers + Layout::kHomographies + 9);
    // The file is read in single precision: a number beyond it would come
    // back infinite.
    for (int i = 0; i < Layout::kNumbers; ++i)
        if (!(std::fabs(numbers[i]) <= FLT_MAX))
        {
            // The negated comparison catches NaN as well, since NaN <= FLT_MAX is false. Positions
            // are reported from 1, so index 0 is number 1.
            error = "number " + std::to_string(i + 1) + " (in " + Layout::PartOf(i) + ") is " +
                    FormatSupport::Text(numbers[i]) + ", beyond the single precision of the velmora file";
            return false;
        }
    text = Layout::Text(numbers, FormatSupport::Text);
    return true;
}

}  // namespace NativeFile
