/*
 * Moves calibration numbers between parsed documents and a CStereoRig, refusing values the rest
 * could not use. On the reading side a node is fetched through CDocument, checked, and stored in
 * the camera or the caller's array, with errors that carry the file's line. On the writing side
 * CheckWritable holds a finished rig to the same limits, sharing IsRotation with the reader, so a
 * limit changed on one side must be changed on the other. Row and WriteFile then turn numbers into
 * text and text into a file.
 */
#include "io/FormatSupport.h"

#include "calibration/NumberText.h"
#include "image/OutputFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace FormatSupport
{

// The width is stored before the height is looked at, so a failure can leave the camera with only
// one of them changed.
bool ImageSize(const CDocument& doc, const CDocument::Node& map, CStereoRig::Camera& camera, std::string& error)
{
    const char* const keys[2] = {"image_width", "image_height"};
    int* const out[2] = {&camera.width, &camera.height};
    for (int i = 0; i < 2; ++i)
    {
        const CDocument::Node* node = map.Find(keys[i]);
        double value;
        if (node == nullptr)
        {
            error = doc.Error(&map, keys[i], "key missing (the image size)");
            return false;
        }
        if (!doc.Number(*node, keys[i], value, error)) return false;
        // 640.0 passes and 640.5 does not. The range is tested before the cast, which keeps the
        // conversion to int exact.
        if (value != std::floor(value) || value < 1 || value > 65536)
        {
            error = doc.Error(node, keys[i], "not an image size in pixels");
            return false;
        }
        *out[i] = static_cast<int>(value);
    }
    return true;
}

void SetCameraMatrix(CStereoRig::Camera& camera, double fx, double fy, double cx, double cy)
{
    // Row by row: fx at 0, cx at 2, fy at 4 and cy at 5, the indices CameraMatrix reads back.
    const double K[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    for (int i = 0; i < 9; ++i) camera.K[i] = K[i];
}

// The camera is changed only after every check has passed.
bool CameraMatrix(const CDocument& doc, const CDocument::Node& map, const std::string& key,
                  CStereoRig::Camera& camera, std::string& error)
{
    double K[9];
    if (!doc.Matrix(map, key, 3, 3, K, error)) return false;
    const char* problem = nullptr;
    if (!(K[0] > 0) || !(K[4] > 0))
        problem = "focal lengths must be positive";
    else if (K[1] != 0)
        problem = "skew (row 1, column 2) must be zero";
    else if (K[3] != 0 || K[6] != 0 || K[7] != 0 || K[8] != 1)
        problem = "not a camera matrix (fx 0 cx / 0 fy cy / 0 0 1)";
    if (problem != nullptr)
    {
        error = doc.Error(map.Find(key), key, problem);
        return false;
    }
    SetCameraMatrix(camera, K[0], K[4], K[2], K[5]);
    return true;
}

// Tests that the rows have unit length and are perpendicular, by comparing their dot products with
// the identity. A diagonal entry of 0.99999 gives 0.99998 and passes; 0.9999 gives 0.9998 and is
// outside the tolerance.
bool IsRotation(const double* R)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const double dot = R[3 * i] * R[3 * j] + R[3 * i + 1] * R[3 * j + 1] + R[3 * i + 2] * R[3 * j + 2];
            // Written as a negated "less than" so that a NaN fails too.
            if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) < 1e-4)) return false;
        }
    // A reflection such as diag(1, 1, -1) passes all the dot products; only its determinant of -1
    // tells it from a rotation.
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                       R[2] * (R[3] * R[7] - R[4] * R[6]);
    return det > 0;
}

// R is filled before it is judged, so it holds the refused matrix after false.
bool Rotation(const CDocument& doc, const CDocument::Node& map, const std::string& key, double* R,
              std::string& error)
{
    if (!doc.Matrix(map, key, 3, 3, R, error)) return false;
    if (IsRotation(R)) return true;
    error = doc.Error(map.Find(key), key, "not a rotation matrix");
    return false;
}

bool OpenCvLens(const std::vector<double>& d, bool fisheye, CStereoRig::Camera& camera, std::string& problem)
{
    return CStereoRig::LensFromOpenCV(d.data(), static_cast<int>(d.size()), camera, problem, fisheye);
}

std::vector<double> Coefficients(const CStereoRig::Camera& camera)
{
    return std::vector<double>(camera.coeffs, camera.coeffs + camera.Lens().CoefficientCount());
}

std::string CameraName(int index)
{
    return "camera " + std::to_string(index) + (index == 0 ? " (left)" : " (right)");
}

std::string CameraLens(const CStereoRig& rig, int index)
{
    const std::string title = rig.cameras[index].Lens().title;
    const bool vowel = std::strchr("aeiou", title[0]) != nullptr;
    return CameraName(index) + " has " + (vowel ? "an " : "a ") + title + " lens";
}

// Q takes (x, y, disparity, 1) to homogeneous coordinates. With f = 500, P2[3] = -50 and equal
// centres, t is -0.1; a disparity of 50 gives W = 500 and Z = 500, a depth of 1. P2 must carry a
// baseline, or t is zero and the divisions fail.
void DisparityToDepth(const double* P1, const double* P2, double* Q)
{
    for (int i = 0; i < 16; ++i) Q[i] = 0;
    const double f = P1[0], cx1 = P1[2], cy1 = P1[6];
    Q[0] = Q[5] = 1;
    Q[3] = -cx1;
    Q[7] = -cy1;
    Q[11] = f;
    // The baseline along the rows, or along the columns for a vertical rig.
    const bool horizontal = std::fabs(P2[3]) >= std::fabs(P2[7]);
    const double t = horizontal ? P2[3] / P2[0] : P2[7] / P2[5];
    Q[14] = -1 / t;
    // Corrects for principal points that differ between the two projections; it is zero when they
    // agree.
    Q[15] = (horizontal ? cx1 - P2[2] : cy1 - P2[6]) / t;
}

// Size is tested first, so a pair with both problems reports that one. Equal sizes pass whatever
// their values; CheckWritable tests their range.
PairProblem CheckPair(const CStereoRig& rig, std::string& problem)
{
    const CStereoRig::Camera &a = rig.cameras[0], &b = rig.cameras[1];
    if (a.width != b.width || a.height != b.height)
    {
        problem = "the cameras differ in image size: " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                  " and " + std::to_string(b.width) + "x" + std::to_string(b.height);
        return PairProblem::Size;
    }
    if (rig.T[0] == 0 && rig.T[1] == 0 && rig.T[2] == 0)
    {
        problem = "zero baseline: the cameras sit in one place";
        return PairProblem::Baseline;
    }
    return PairProblem::None;
}

bool CarriesBaseline(const double* P)
{
    return P[3] != 0 || P[7] != 0;
}

bool CheckWritable(const CStereoRig& rig, std::string& problem)
{
    if (!rig.Usable(problem) || CheckPair(rig, problem) != PairProblem::None) return false;
    for (int i = 0; i < 2; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        // The range matters only for a rig that has image sizes. The negated form here and below
        // also refuses NaN.
        if (rig.HasImageSize() && !(c.width >= 1 && c.height >= 1 && c.width <= 65536 && c.height <= 65536))
            problem = CameraName(i) + " has an image size of " + std::to_string(c.width) + "x" +
                      std::to_string(c.height);
        else if (!(c.K[0] > 0 && c.K[4] > 0))
            problem = CameraName(i) + " has a focal length that is not positive";
        else
            continue;
        // Reached only when a branch above has set problem; a good camera has already gone on to
        // the next.
        return false;
    }
    const char* const names[3] = {"R", "R1", "R2"};
    const double* const rotations[3] = {rig.R, rig.R1, rig.R2};
    // R1, R2 and P2 are examined only for a rectified rig; otherwise R alone.
    for (int i = 0; i < (rig.rectified ? 3 : 1); ++i)
        if (!IsRotation(rotations[i]))
        {
            problem = std::string(names[i]) + " is not a rotation matrix";
            return false;
        }
    if (rig.rectified && !CarriesBaseline(rig.P2))
    {
        problem = "P2 carries no baseline";
        return false;
    }
    return true;
}

std::string Text(double value)
{
    return NumberText::Shortest(value);
}

std::string Row(const double* values, int count, const char* separator)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? separator : "") + Text(values[i]);
    return text;
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error)
{
    COutputFile file(path);
    // Commit runs only after a complete write, so a failed one is not put in place of the existing
    // file.
    if (!file.Write(text.data(), text.size()) || !file.Commit())
    {
        error = path + ": cannot be written (" + file.Error() + ")";
        return false;
    }
    return true;
}

}  // namespace FormatSupport
