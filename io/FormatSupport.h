#pragma once

#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "io/Document.h"

// What the format readers and writers share: checked camera matrices,
// rotations and lens vectors, the disparity-to-depth matrix of a pair of
// rectified projections, number text that reads back exactly, and files
// written through a temporary name.
namespace FormatSupport
{
// image_width and image_height: whole numbers of pixels.
bool ImageSize(const CDocument& doc, const CDocument::Node& map, CStereoRig::Camera& camera, std::string& error);
// K from a 3x3 node: positive focal lengths, no skew, last row 0 0 1.
bool CameraMatrix(const CDocument& doc, const CDocument::Node& map, const std::string& key,
                  CStereoRig::Camera& camera, std::string& error);
// K from fx fy cx cy.
void SetCameraMatrix(CStereoRig::Camera& camera, double fx, double fy, double cx, double cy);
// A 3x3 rotation (orthonormal within the digits files carry, det +1).
bool Rotation(const CDocument& doc, const CDocument::Node& map, const std::string& key, double* R,
              std::string& error);
bool IsRotation(const double* R);
// An OpenCV distortion vector as the camera's lens, by the lengths the lens
// models read (CStereoRig::LensFromOpenCV). The problem names the count or
// the coefficient that is in the way.
bool OpenCvLens(const std::vector<double>& d, bool fisheye, CStereoRig::Camera& camera, std::string& problem);
// The camera's lens coefficients, as many as its model has.
std::vector<double> Coefficients(const CStereoRig::Camera& camera);
// "camera 1 (right)", and "camera 1 (right) has an equidistant fisheye
// lens", for a writer's refusals.
std::string CameraName(int index);
std::string CameraLens(const CStereoRig& rig, int index);
// Q of two rectified projections, as stereoRectify forms it.
void DisparityToDepth(const double* P1, const double* P2, double* Q);
// Both cameras of one usable size, and a baseline; the problem text
// otherwise.
enum class PairProblem
{
    None,
    Size,
    Baseline
};
PairProblem CheckPair(const CStereoRig& rig, std::string& problem);
// Whether a rectified projection carries the baseline: -f' * B in its
// fourth column, row 1, or row 2 for a vertical rig.
bool CarriesBaseline(const double* P);
// What the readers demand of any rig they give (CStereoRig::Usable, the
// pair, the camera matrices, rotations and image sizes they check, P2's
// baseline), which a writer checks first so that whatever it writes reads
// back; the problem says what is in the way.
bool CheckWritable(const CStereoRig& rig, std::string& problem);

// The shortest decimal text that reads back as the same double.
std::string Text(double value);
std::string Row(const double* values, int count, const char* separator);
// Writes text to path.tmp-XXXXXX beside path, then renames it into place.
bool WriteFile(const std::string& path, const std::string& text, std::string& error);
}  // namespace FormatSupport
