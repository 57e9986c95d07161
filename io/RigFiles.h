#pragma once

#include <string>
#include <vector>

class CStereoRig;

// Calibration files in and out: the toolkit's own file, OpenCV FileStorage
// (YAML and XML, one file or intrinsics + extrinsics), ROS camera_info (a
// left and a right file) and Kalibr camchain.yaml. The format is told from
// the content. Errors come back as one line naming the file and the key.
namespace RigFiles
{
bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error);
// format: "velmora", "opencv" or "ros" (ROS writes path's left and right
// files). Written to a temporary file and renamed into place.
bool Save(const CStereoRig& rig, const std::string& path, const std::string& format,
          std::string& error);
}  // namespace RigFiles
