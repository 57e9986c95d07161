#pragma once

#include <string>

class CStereoRig;

// The toolkit's own calibration file, as the demo and CRectification read
// it: two camera blocks (size, K, k1 k2 p1 p2, pose), Q, and the two
// homographies from rectified to ideal pixels.
namespace NativeFile
{
// False, naming the coefficient or model in the way, when the rig's lenses
// are not the four-coefficient model, when it has no rectification, or
// when it would not read back (FormatSupport::CheckWritable, a number
// beyond single precision).
bool Write(const CStereoRig& rig, std::string& text, std::string& error);
}  // namespace NativeFile
