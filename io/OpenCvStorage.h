#pragma once

#include <string>
#include <vector>

#include "io/Document.h"

class CStereoRig;

// OpenCV FileStorage (YAML or XML): M1 D1 M2 D2 R T and optionally R1 R2 P1
// P2 Q, in one file or spread over several (intrinsics + extrinsics), with
// image_width / image_height; or per camera the single-camera keys
// camera_matrix / distortion_coefficients (fisheye_model marks the
// equidistant lens) with R and T in another file.
namespace OpenCvStorage
{
// Whether a file's keys are those of this format.
bool Recognise(const CDocument& doc);
bool Read(const std::vector<const CDocument*>& docs, CStereoRig& rig, std::string& error);
// The rig as a FileStorage YAML file; false when it cannot be written in
// this format (a lens OpenCV has no vector for, a fisheye lens beside
// another model) or would not read back (FormatSupport::CheckWritable).
bool Write(const CStereoRig& rig, std::string& text, std::string& error);
// One matrix as a FileStorage YAML entry of doubles.
void AppendMatrix(std::string& text, const char* key, const double* values, int rows, int cols);
}  // namespace OpenCvStorage
