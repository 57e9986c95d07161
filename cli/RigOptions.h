#pragma once

#include <string>

#include "cli/OptionParser.h"
#include "io/RigFiles.h"

// The options every tool takes about the rig itself: which pair of a
// camchain's cameras (--pair I,J) and the field of view of its
// rectification (--fov DEG); and the sizes and regions the tools read.
namespace RigOptions
{
COptionParser::Option Pair(RigFiles::Pair& pair);
// A field of view from 1 to twice CStereoRig::kMaxRectifiedDegrees.
COptionParser::Option Fov(double& degrees, bool& given);
// "WxH": width and height from 1 to 65536.
bool ReadSize(const std::string& text, int& width, int& height);
COptionParser::Option Size(const std::string& name, int& width, int& height);
// "X,Y,W,H": a region of interest.
COptionParser::Option Region(const std::string& name, int region[4]);
}  // namespace RigOptions
