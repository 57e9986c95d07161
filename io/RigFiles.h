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
// Which two cameras of the files make the rig: a camchain's camN, or 0 and
// 1 (left, right) of the other formats, where 1,0 swaps them.
struct Pair
{
    int first = 0, second = 1;
};
// Only regular files of at most 1 MiB are read. A rig that reads is also
// refused, naming the files, when it fails CStereoRig::Usable; rig is
// untouched on failure.
bool Load(const std::vector<std::string>& paths, CStereoRig& rig, std::string& error, Pair pair = Pair());
// "I,J" as a pair of two different camera numbers; false otherwise.
bool ReadPair(const std::string& text, Pair& pair);
// The formats Save writes, "velmora, opencv, ros or kalibr".
std::string FormatNames(const char* separator, const char* last);
// format: "velmora", "opencv", "ros" (the two files of RosPaths) or
// "kalibr" (a camchain of the two cameras). Written to a temporary file and
// renamed into place. The velmora file takes only the four-coefficient lens;
// the error names the coefficient in the way. velmora, ros and kalibr need
// the image size, which an OpenCV file may lack; opencv then writes none. A
// rig the format's reader would refuse is not written.
bool Save(const CStereoRig& rig, const std::string& path, const std::string& format,
          std::string& error);
// The left and right camera_info files for path: a.yaml -> a_left.yaml,
// a_right.yaml (a hidden file's leading dot begins no ending: .yaml ->
// .yaml_left.yaml).
std::vector<std::string> RosPaths(const std::string& path);
}  // namespace RigFiles
