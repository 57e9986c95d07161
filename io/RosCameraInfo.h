#pragma once

#include <string>
#include <vector>

#include "io/Document.h"

class CStereoRig;

// ROS camera_info YAML, one file per camera: image_width, image_height,
// camera_matrix, distortion_model (the lens models' ROS names: plumb_bob,
// rational_polynomial, equidistant), distortion_coefficients,
// rectification_matrix and projection_matrix. The right camera is the one
// whose projection carries the baseline (-fx' * B), so the files may come
// in either order.
namespace RosCameraInfo
{
bool Recognise(const CDocument& doc);
bool Read(const std::vector<const CDocument*>& docs, CStereoRig& rig, std::string& error);
// One camera's file of a rectified rig with an image size; false when the
// format has no name for the camera's lens, or when the pair would not read
// back (FormatSupport::CheckWritable, or a baseline in P1).
bool Write(const CStereoRig& rig, int camera, std::string& text, std::string& error);
}  // namespace RosCameraInfo
