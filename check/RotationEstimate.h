#pragma once

#include <vector>

#include "check/RowMatcher.h"

// The turn of the right camera that best removes the vertical offsets of
// matches in a rectified pair, and the offsets that would remain after it.
// A turn of the right camera turns its rectified rays by the same rotation
// whatever the depth, so three angles explain every offset it causes. The
// fit is robust (Huber weights) and gives no turn about an axis the matches
// do not pin down (matches along one row say nothing of a turn about the
// vertical): the smallest turn that removes the offsets.
class CRotationEstimate
{
public:
    // rectifiedMatrix: the right camera's rectified camera matrix (3 x 3,
    // row-major); toRectified: its rotation from the camera's frame into the
    // rectified one (R2). False when there are fewer than three matches.
    bool Solve(const std::vector<CRowMatcher::Match>& matches, const double rectifiedMatrix[9],
               const double toRectified[9]);

    // Radians about the right camera's own x, y and z axes: the rig becomes
    // right by R <- C R, T <- C T with C the rotation of this vector.
    double correction[3] = {0, 0, 0};
    // Per match, its vertical offset (pixels) after the correction.
    std::vector<double> residuals;
};
