#pragma once

#include <string>

#include "mapping/StereoMapper.h"

class CStereoRig;

// OUT/rectified.yaml of a batch run (OpenCV FileStorage): what a stereo
// matcher needs to turn the outputs' disparities into depth, in the
// calibration's unit. Undistorted outputs keep each camera's matrix and the
// pose; rectified ones get the rectified camera matrix, the baseline, Q and
// the rectification.
namespace RectifiedDescription
{
std::string Text(const CStereoRig& rig, CStereoMapper::Mode mode, const std::string& modeName);
}  // namespace RectifiedDescription
