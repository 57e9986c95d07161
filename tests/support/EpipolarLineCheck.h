#pragma once

// What the demo's epipolar line should be for a point picked in its left
// rectified view, from the toolkit's own stereo model of the calibration
// file (its fundamental matrix and rectifying homography), and how much of
// it a picture of the right undistorted view shows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calibration/StereoCameraModel.h"
#include "check/Drawing.h"

// The line l = F p in the right undistorted view (a x + b y + c = 0), p
// the pick taken back to an ideal left pixel; false when the file is unread.
inline bool UndistortedEpipolarLine(const char* calibration, Vector2 rectifiedPick, Vector3& line)
{
    CStereoCameraModel model;
    if (!model.ReadFromFile(calibration, true)) return false;
    Vector2 picked;
    HomographyTransform(model.leftRectifyMatrix, rectifiedPick, picked);
    MatrixTimesVector(model.fundamentalLR, Vector3{picked.x, picked.y, 1}, line);
    return true;
}

// Of every eighth column of a packed RGB picture, how many have a pixel of
// colour within a row of the line; columns gets how many were looked at.
inline int ColumnsOnLine(const std::vector<uint8_t>& rgb, int width, int height, const Vector3& line,
                         Drawing::Colour colour, int& columns)
{
    int on = 0;
    columns = 0;
    for (int x = 4; x < width; x += 8, ++columns)
    {
        const int y = static_cast<int>(std::lround(-(line.x * x + line.z) / line.y));
        for (int row = std::max(0, y - 1); row <= std::min(height - 1, y + 1); ++row)
        {
            const uint8_t* p = rgb.data() + (static_cast<size_t>(row) * width + x) * 3;
            if (p[0] == colour.r && p[1] == colour.g && p[2] == colour.b)
            {
                ++on;
                break;
            }
        }
    }
    return on;
}
