#pragma once

#include <vector>

// What the check of a rig's rectification found over a set of pairs. The
// vertical offset dy of a match is its row in the right image minus its row
// in the left one, in rectified pixels.
struct CheckResult
{
    int pairs = 0;    // pairs matched
    int matches = 0;  // matches used
    double medianError = 0;  // median of |dy|
    double p95Error = 0;     // 95th percentile of |dy| (nearest rank)
    double meanDy = 0;       // signed mean of dy
    // Median dy per region of the left image, row by row from the top;
    // regions with fewer than kMinimumPerRegion matches hold none.
    int gridColumns = 0, gridRows = 0;
    std::vector<double> gridDy;
    std::vector<int> gridCounts;
    bool correctionFound = false;
    double correctionDegrees[3] = {0, 0, 0};  // the right camera's turn about its x, y, z axes
    double medianAfter = 0, p95After = 0;     // |dy| once the correction is applied
    double maxError = 0;                      // the limit for the 95th percentile
    bool passed = false;                      // p95Error <= maxError

    static const int kMinimumPerRegion = 3;
    // A region without a value in gridDy.
    static bool HasValue(const CheckResult& result, int index) { return result.gridCounts[index] >= kMinimumPerRegion; }
};
