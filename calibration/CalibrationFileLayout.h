#pragma once

#include <string>

// The toolkit's own stereo calibration file, as CStereoCameraModel reads it:
// the camera count 2, then 88 whitespace-separated numbers. Per camera a
// block of 27 (image size, camera matrix, k1 k2 p1 p2, rotation,
// translation), then sixteen numbers the demo reads past (the writers put
// the disparity-to-depth matrix there) and the two homographies from
// rectified to ideal pixels. Written with one line per matrix row.
namespace CalibrationFileLayout
{
const int kCameraCount = 2;
const int kBlockNumbers = 27;
// Offsets within a camera block.
const int kSize = 0, kMatrix = 2, kLens = 11, kRotation = 15, kTranslation = 24;
const int kLensCount = 4;
const char* const kLensNames = "k1 k2 p1 p2";
// Offsets within the numbers after the count.
const int kDisparityToDepth = kCameraCount * kBlockNumbers;
const int kHomographies = kDisparityToDepth + 16;  // left, then right
const int kNumbers = kHomographies + 18;

// The part of the file that number index (from 0, after the count) lies
// in, as errors name it: "the block of camera 0", ...
const char* PartOf(int index);
// The whole file, each number as format writes it.
std::string Text(const double numbers[kNumbers], std::string (*format)(double));
}  // namespace CalibrationFileLayout
