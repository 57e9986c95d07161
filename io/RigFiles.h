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
// Only regular files of at most 1 MiB are read. A rig that reads is also
// refused, naming the files, when it fails CStereoRig::Usable; rig is
// untouched on failure.
bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error);
// format: "velmora", "opencv" or "ros" (ROS writes the two files of
// RosPaths). Written to a temporary file and renamed into place. The
// velmora file takes only the four-coefficient lens; the error names the
// coefficient in the way. velmora and ros need the image size, which an
// OpenCV file may lack; opencv then writes none. A rig the format's reader
// would refuse is not written.
bool Save(const CStereoRig& rig, const std::string& path, const std::string& format,
          std::string& error);
// The left and right camera_info files for path: a.yaml -> a_left.yaml,
// a_right.yaml (a hidden file's leading dot begins no ending: .yaml ->
// .yaml_left.yaml).
std::vector<std::string> RosPaths(const std::string& path);
}  // namespace RigFiles
