/*
 * Finds corners spread over the image by keeping the strongest one in each cell of a grid, its
 * strength being the smaller eigenvalue of the gradient products summed over a 5 x 5 window. The
 * sums slide: columns holds five-row totals updated one row at a time, and a, b and c run along
 * the row over those. Both buffers are members rewritten by each call, so one detector cannot
 * serve two calls at once.
 */
#include "check/CornerDetector.h"

#include "image/PixelImage.h"

#include <algorithm>
#include <cmath>

void CCornerDetector::Detect(const CPixelImage& grey, int maxCorners, int margin, const uint8_t* usable,
                             std::vector<Corner>& corners)
{
    // Cleared before the checks, so unusable input gives an empty list.
    corners.clear();
    const int W = grey.width, H = grey.height;
    // The 5 x 5 window of central differences reaches 3 pixels out.
    margin = std::max(margin, 3);
    const int x0 = margin, x1 = W - margin, y0 = margin, y1 = H - margin;
    if (grey.type != GrayScale || grey.pixels == nullptr || x1 <= x0 || y1 <= y0 || maxCorners < 1) return;

    const double area = double(x1 - x0) * (y1 - y0);
    // A 640 x 480 image with margin 20 and 300 corners has 600 x 440 pixels to search: the cell
    // side is 29.7 rounded up to 30, giving 20 x 15 cells.
    const int cell = std::max(4, static_cast<int>(std::ceil(std::sqrt(area / maxCorners))));
    const int cellsX = (x1 - x0 + cell - 1) / cell;
    const int cellsY = (y1 - y0 + cell - 1) / cell;
    // Starting at kMinimumStrength makes weaker corners lose to an empty cell; x = -1 marks a cell
    // that found none.
    std::vector<Corner> best(static_cast<size_t>(cellsX) * cellsY, Corner{-1, -1, kMinimumStrength});

    // Ring of the last five rows of gradient products, and their column sums.
    const size_t w = static_cast<size_t>(W);
    products.assign(3 * 5 * w, 0);
    columns.assign(3 * w, 0);
    auto computeRow = [&](int r) {
        int32_t* xx = &products[(3 * (r % 5) + 0) * w];
        int32_t* yy = &products[(3 * (r % 5) + 1) * w];
        int32_t* xy = &products[(3 * (r % 5) + 2) * w];
        const uint8_t* up = grey.pixels + (r - 1) * w;
        const uint8_t* row = grey.pixels + r * w;
        const uint8_t* down = grey.pixels + (r + 1) * w;
        for (int x = 1; x < W - 1; ++x)
        {
            // The differences are not halved here; the factors 0.125 and 0.25 below make up for
            // it. A window sum stays within 25 * 255 * 255, well inside int32_t.
            const int32_t gx = row[x + 1] - row[x - 1], gy = down[x] - up[x];
            xx[x] = gx * gx, yy[x] = gy * gy, xy[x] = gx * gy;
        }
    };
    auto addRow = [&](int r, int sign) {
        for (int c = 0; c < 3; ++c)
        {
            const int32_t* p = &products[(3 * (r % 5) + c) * w];
            int32_t* s = &columns[c * w];
            for (int x = 1; x < W - 1; ++x) s[x] += sign * p[x];
        }
    };
    for (int r = y0 - 2; r <= y0 + 2; ++r)
    {
        computeRow(r);
        addRow(r, 1);
    }

    const int32_t* sxx = &columns[0];
    const int32_t* syy = &columns[w];
    const int32_t* sxy = &columns[2 * w];
    for (int y = y0; y < y1; ++y)
    {
        if (y > y0)
        {
            // Rows y - 3 and y + 2 share a ring slot, so the old row must be subtracted before
            // computeRow overwrites it.
            addRow(y - 3, -1);
            computeRow(y + 2);
            addRow(y + 2, 1);
        }
        Corner* cellRow = &best[static_cast<size_t>((y - y0) / cell) * cellsX];
        const uint8_t* usableRow = usable ? usable + y * w : nullptr;
        int32_t a = 0, c = 0, b = 0;
        // Only four columns are summed here; the loop adds the fifth, x + 2, before using the
        // window and drops x - 2 afterwards.
        for (int x = x0 - 2; x < x0 + 2; ++x) a += sxx[x], c += syy[x], b += sxy[x];
        for (int x = x0; x < x1; ++x)
        {
            a += sxx[x + 2], c += syy[x + 2], b += sxy[x + 2];
            // The smaller eigenvalue of [a b; b c], of half differences:
            // (a + c) / 2 - sqrt(((a - c) / 2)^2 + b^2), over 4. It beats
            // the cell's best t when h - t > sqrt(q), h and q as below;
            // squares first, so the root is taken for winners only.
            Corner& top = cellRow[(x - x0) / cell];
            const float h = 0.125f * static_cast<float>(a + c);
            const float d = 0.125f * static_cast<float>(a - c), e = 0.25f * static_cast<float>(b);
            const float q = d * d + e * e, margin4 = h - top.strength;
            // Squaring loses the sign, hence the test for margin4 > 0: with -3 and q = 4, 9 > 4
            // would pass wrongly.
            if (margin4 > 0 && margin4 * margin4 > q && (usableRow == nullptr || usableRow[x] != 0))
            {
                const float strength = h - std::sqrt(q);
                // Compared again because rounding may let a tie through; on equal strength the
                // earlier pixel stays.
                if (strength > top.strength) top = {x, y, strength};
            }
            a -= sxx[x - 2], c -= syy[x - 2], b -= sxy[x - 2];
        }
    }
    // Corners come out cell by cell in rows from the top, not by strength.
    for (const Corner& corner : best)
        if (corner.x >= 0) corners.push_back(corner);
}
