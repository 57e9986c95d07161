/*
 * Turns the 88 numbers of a stereo calibration into the file's text and names the part an index
 * falls in. Text writes the camera count, then moves one shared cursor through AppendRows, once
 * per camera and once for the trailer. PartOf walks a table of end offsets.
 */
#include "calibration/CalibrationFileLayout.h"


namespace CalibrationFileLayout
{

namespace {

struct Part
{
    int end;
    const char* name;
};
const Part kParts[] = {{kBlockNumbers, "the block of camera 0"},
                       {kDisparityToDepth, "the block of camera 1"},
                       {kHomographies, "the disparity-to-depth numbers"},
                       {kHomographies + 9, "the left rectification homography"},
                       {kNumbers, "the right rectification homography"}};

// The numbers on each line: size, matrix, lens, rotation, translation per
// camera; the sixteen as 4 x 4; the homographies.
const int kBlockRows[] = {2, 3, 3, 3, kLensCount, 3, 3, 3, 3};
// These rows add up to 34, which with two blocks of 27 makes the 88 numbers Text consumes.
const int kTrailerRows[] = {4, 4, 4, 4, 3, 3, 3, 3, 3, 3};

template <size_t N>
void AppendRows(std::string& text, const double*& numbers, const int (&rows)[N], std::string (*format)(double))
{
    for (int row : rows)
    {
        for (int i = 0; i < row; ++i) text += (i > 0 ? " " : "") + format(*numbers++);
        text += "\n";
    }
}

}  // namespace

const char* PartOf(int index)
{
    // Ends are exclusive: index 54 passes 27 and 54 and stops at 70. An index of 88 or more stays
    // on the last part.
    const Part* part = kParts;
    while (index >= part->end && part->end < kNumbers) ++part;
    return part->name;
}

std::string Text(const double numbers[kNumbers], std::string (*format)(double))
{
    std::string text = std::to_string(kCameraCount) + "\n";
    const double* next = numbers;
    for (int k = 0; k < kCameraCount; ++k) AppendRows(text, next, kBlockRows, format);
    AppendRows(text, next, kTrailerRows, format);
    return text;
}

}  // namespace CalibrationFileLayout
