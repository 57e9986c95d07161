#pragma once

#include <cstdint>
#include <vector>

class CPixelImage;

// Distinctive points of a grey image for matching: the pixel with the
// largest smaller eigenvalue of the gradient structure tensor (over a 5 x 5
// window) in each cell of a grid. A point whose window varies in one
// direction only (an edge) has a small smaller eigenvalue, so every point
// kept pins down both its column and its row.
class CCornerDetector
{
public:
    struct Corner
    {
        int x, y;
        float strength;  // the smaller eigenvalue, in squared grey levels per pixel summed over the window
    };

    // At most about maxCorners points, spread over the image by cells of
    // equal size; margin pixels at each side are left out, and so is every
    // point whose usable flag (one byte a pixel, non-zero usable) is 0.
    void Detect(const CPixelImage& grey, int maxCorners, int margin, const uint8_t* usable,
                std::vector<Corner>& corners);

    // Weaker points are not kept: a window of 5 x 5 pixels whose gradient
    // (half the central difference) has a spread of about 4 grey levels in
    // both directions.
    static constexpr float kMinimumStrength = 400.0f;

private:
    // The last five rows of gradient products gx*gx, gy*gy, gx*gy, and their column sums.
    std::vector<int32_t> products;
    std::vector<int32_t> columns;
};
