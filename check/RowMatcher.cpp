#include "check/RowMatcher.h"

#include "image/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Window radii: 5 x 5 at quarter size (20 pixels across at full size), 7 x 7
// at half size and 15 x 15 for the sub-pixel fit at full size.
const int kCoarseRadius = 2;
const int kHalfRadius = 3;
const int kFitRadius = 7;
// How far the half-size step looks around the quarter-size answer; the
// sub-pixel fit may travel a pixel further.
const int kRefineReach = 2;
// Peaks of the quarter-size search followed to full size: at most this
// many, none correlating less than kCoarseMinimum or kCoarseSpan below the
// best. At that size a sharp edge shifted by a fraction of a pixel loses
// much of its correlation, so the best peak there need not be the match.
const int kCandidates = 6;
const float kCoarseMinimum = 0.5f;
const float kCoarseSpan = 0.3f;
// The places whose half-size correlation lies within kFitSpan of the best
// are fitted to sub-pixel positions at full size before they compete: at
// whole pixels a look-alike can beat the match by the luck of its phase. The match's
// dissimilarity (1 - r) must then be at most kDistinctShare of the best
// other place's, and so must the floor kLeastDissimilarity be: two places
// that both fit almost perfectly are look-alikes, whichever fits better.
// That is the rule against repetitive texture.
const float kFitSpan = 0.1f;
const float kDistinctShare = 0.5f;
const float kLeastDissimilarity = 0.02f;

using Level = CRowMatcher::Pyramid::Level;

int FloorDiv4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }
int CeilDiv4(int v) { return -FloorDiv4(-v); }

void Halve(const Level& in, std::vector<uint8_t>& storage, Level& out)
{
    out.width = in.width / 2;
    out.height = in.height / 2;
    storage.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
    {
        const uint8_t* a = in.pixels + static_cast<size_t>(2 * y) * in.width;
        const uint8_t* b = a + in.width;
        uint8_t* o = storage.data() + static_cast<size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x)
            o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
    out.pixels = storage.data();
}

bool Inside(const Level& l, int x, int y, int radius)
{
    return x >= radius && y >= radius && x < l.width - radius && y < l.height - radius;
}

// The best normalised correlation of a's window around (ax, ay) among b's
// windows around (cx, cy), kRefineReach pixels each way; -2 when a window
// leaves its image or a's is flat. Window sums of b come from running sums
// over the small region the windows cover.
float BestNear(const Level& a, int ax, int ay, const Level& b, int cx, int cy, int radius, int& bx, int& by)
{
    const int side = 2 * radius + 1, n = side * side, reach = kRefineReach, span = side + 2 * reach;
    const int left = cx - reach - radius, top = cy - reach - radius;
    if (!Inside(a, ax, ay, radius) || left < 0 || top < 0 || left + span > b.width || top + span > b.height)
        return -2;
    const int kMostSide = 2 * kHalfRadius + 1, kMostSpan = kMostSide + 2 * kRefineReach;
    int32_t weights[kMostSide * kMostSide];
    int32_t sum = 0, sumSquares = 0;
    for (int j = 0, k = 0; j < side; ++j)
        for (int i = 0; i < side; ++i, ++k)
        {
            const int v = a.pixels[static_cast<size_t>(ay - radius + j) * a.width + ax - radius + i];
            weights[k] = v, sum += v, sumSquares += v * v;
        }
    const double varianceA = double(n) * sumSquares - double(sum) * sum;
    if (!(varianceA > 0)) return -2;
    for (int k = 0; k < n; ++k) weights[k] = n * weights[k] - sum;

    // Summed-area tables of b and b^2 over the region.
    int32_t sums[(kMostSpan + 1) * (kMostSpan + 1)], squares[(kMostSpan + 1) * (kMostSpan + 1)];
    const int stride = span + 1;
    for (int i = 0; i <= span; ++i) sums[i] = squares[i] = 0;
    for (int j = 0; j < span; ++j)
    {
        const uint8_t* p = b.pixels + static_cast<size_t>(top + j) * b.width + left;
        int32_t row = 0, rowSquares = 0;
        sums[(j + 1) * stride] = squares[(j + 1) * stride] = 0;
        for (int i = 0; i < span; ++i)
        {
            row += p[i], rowSquares += p[i] * p[i];
            sums[(j + 1) * stride + i + 1] = sums[j * stride + i + 1] + row;
            squares[(j + 1) * stride + i + 1] = squares[j * stride + i + 1] + rowSquares;
        }
    }
    float best = -2;
    for (int dy = 0; dy <= 2 * reach; ++dy)
        for (int dx = 0; dx <= 2 * reach; ++dx)
        {
            auto box = [&](const int32_t* t) {
                return t[(dy + side) * stride + dx + side] - t[dy * stride + dx + side] - t[(dy + side) * stride + dx] +
                       t[dy * stride + dx];
            };
            const int32_t sumB = box(sums), squaresB = box(squares);
            const double varianceB = double(n) * squaresB - double(sumB) * sumB;
            if (!(varianceB > 0)) continue;
            int32_t numerator = 0;
            for (int j = 0; j < side; ++j)
            {
                const uint8_t* p = b.pixels + static_cast<size_t>(top + dy + j) * b.width + left + dx;
                const int32_t* w = weights + j * side;
                for (int i = 0; i < side; ++i) numerator += w[i] * p[i];
            }
            const float r = static_cast<float>(numerator / std::sqrt(varianceA * varianceB));
            if (r > best) best = r, bx = left + dx + radius, by = top + dy + radius;
        }
    return best;
}

// Inverse-compositional Lucas-Kanade for a shift, on windows normalised to
// zero mean and equal spread: a's window around (x, y), prepared once, and
// fitted from (u, v) in b to where it fits best, with the correlation there.
class CShiftFit
{
public:
    bool Prepare(const Level& a, int x, int y)
    {
        if (!Inside(a, x, y, kRadius + 1)) return false;
        float mean = 0;
        for (int j = -kRadius, k = 0; j <= kRadius; ++j)
        {
            const uint8_t* p = a.pixels + static_cast<size_t>(y + j) * a.width + x;
            for (int i = -kRadius; i <= kRadius; ++i, ++k)
            {
                t[k] = p[i];
                tx[k] = 0.5f * (p[i + 1] - p[i - 1]);
                ty[k] = 0.5f * (p[i + a.width] - p[i - a.width]);
                mean += t[k];
            }
        }
        mean /= kCount;
        spread = 0;
        float xx = 0, xy = 0, yy = 0;
        for (int k = 0; k < kCount; ++k)
        {
            t[k] -= mean;
            spread += t[k] * t[k];
            xx += tx[k] * tx[k], xy += tx[k] * ty[k], yy += ty[k] * ty[k];
        }
        const float det = xx * yy - xy * xy;
        if (!(spread > 0) || !(det > 0)) return false;
        // The inverse of the Gauss-Newton matrix, once for every fit.
        ixx = yy / det, ixy = -xy / det, iyy = xx / det;
        return true;
    }

    bool Fit(const Level& b, float& u, float& v, float& correlation) const
    {
        const float startU = u, startV = v;
        float samples[kCount];
        for (int iteration = 0; iteration < 10; ++iteration)
        {
            const int ix = static_cast<int>(std::floor(u)), iy = static_cast<int>(std::floor(v));
            if (ix - kRadius < 0 || iy - kRadius < 0 || ix + kRadius + 1 >= b.width || iy + kRadius + 1 >= b.height)
                return false;
            const float fx = u - ix, fy = v - iy;
            const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            float sampleMean = 0;
            for (int j = -kRadius, k = 0; j <= kRadius; ++j)
            {
                const uint8_t* p = b.pixels + static_cast<size_t>(iy + j) * b.width + ix;
                for (int i = -kRadius; i <= kRadius; ++i, ++k)
                {
                    samples[k] = w00 * p[i] + w10 * p[i + 1] + w01 * p[i + b.width] + w11 * p[i + b.width + 1];
                    sampleMean += samples[k];
                }
            }
            sampleMean /= kCount;
            float sampleSpread = 0, cross = 0;
            for (int k = 0; k < kCount; ++k)
            {
                samples[k] -= sampleMean;
                sampleSpread += samples[k] * samples[k], cross += samples[k] * t[k];
            }
            if (!(sampleSpread > 0)) return false;
            correlation = cross / std::sqrt(sampleSpread * spread);
            const float gain = std::sqrt(spread / sampleSpread);
            float bx = 0, by = 0;
            for (int k = 0; k < kCount; ++k)
            {
                const float e = samples[k] * gain - t[k];
                bx += tx[k] * e, by += ty[k] * e;
            }
            const float dx = ixx * bx + ixy * by, dy = ixy * bx + iyy * by;
            u -= dx, v -= dy;
            if (std::fabs(u - startU) > kRefineReach + 1 || std::fabs(v - startV) > kRefineReach + 1) return false;
            if (dx * dx + dy * dy < 1e-6f) return true;
        }
        return false;
    }

private:
    static const int kRadius = kFitRadius, kCount = (2 * kRadius + 1) * (2 * kRadius + 1);
    float t[kCount], tx[kCount], ty[kCount];
    float spread = 0, ixx = 0, ixy = 0, iyy = 0;
};

}  // namespace

void CRowMatcher::Pyramid::Build(const CPixelImage& image)
{
    levels[0] = {image.pixels, image.width, image.height};
    Halve(levels[0], half, levels[1]);
    Halve(levels[1], quarter, levels[2]);
    const Level& q = levels[2];
    const int r = kCoarseRadius, n = (2 * r + 1) * (2 * r + 1);
    inverseSpread.assign(static_cast<size_t>(q.width) * q.height, 0.0f);
    for (int y = r; y < q.height - r; ++y)
        for (int x = r; x < q.width - r; ++x)
        {
            int32_t s = 0, ss = 0;
            for (int j = -r; j <= r; ++j)
            {
                const uint8_t* p = q.pixels + static_cast<size_t>(y + j) * q.width + x;
                for (int i = -r; i <= r; ++i) s += p[i], ss += p[i] * p[i];
            }
            // Flat: a spread below one grey level.
            const int32_t variance = n * ss - s * s;
            if (variance >= n * n) inverseSpread[static_cast<size_t>(y) * q.width + x] = 1.0f / std::sqrt(float(variance));
        }
}

CRowMatcher::CRowMatcher() {}

CRowMatcher::CRowMatcher(const Options& options_) : options(options_) {}

bool CRowMatcher::Search(const Pyramid& a, const Pyramid& b, int sign, int x, int y, Found& best,
                         float& second) const
{
    const int r = kCoarseRadius, side = 2 * r + 1, n = side * side;
    const Level& A = a.levels[2];
    const Level& B = b.levels[2];
    const int tx = x >> 2, ty = y >> 2;
    if (!Inside(A, tx, ty, r)) return false;

    // Weights n * t - sum(t) sum to zero, so that the sum of weight times
    // sample is the correlation's numerator at once.
    int32_t weights[n];
    int32_t sum = 0, sumSquares = 0;
    for (int j = -r, k = 0; j <= r; ++j)
        for (int i = -r; i <= r; ++i, ++k)
        {
            const int v = A.pixels[static_cast<size_t>(ty + j) * A.width + tx + i];
            weights[k] = v, sum += v, sumSquares += v * v;
        }
    const int32_t variance = n * sumSquares - sum * sum;
    if (variance < n * n) return false;
    for (int k = 0; k < n; ++k) weights[k] = n * weights[k] - sum;

    const int maxDisparity = options.maxDisparity > 0 ? options.maxDisparity : a.levels[0].width / 4;
    const int dMin = FloorDiv4(options.minDisparity), dMax = CeilDiv4(maxDisparity);
    const int band = (options.band + 3) / 4;
    int c0 = sign > 0 ? tx - dMax : tx + dMin, c1 = sign > 0 ? tx - dMin : tx + dMax;
    c0 = std::max(c0, r), c1 = std::min(c1, B.width - 1 - r);
    const int y0 = std::max(ty - band, r), y1 = std::min(ty + band, B.height - 1 - r);
    if (c1 - c0 < 2 || y1 - y0 < 2) return false;
    const int columns = c1 - c0 + 1, rows = y1 - y0 + 1;

    std::vector<float> grid(static_cast<size_t>(rows) * columns);
    std::vector<int32_t> sums(static_cast<size_t>(columns));
    for (int row = 0; row < rows; ++row)
    {
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
            {
                const int32_t w = weights[j * side + i];
                const uint8_t* p = B.pixels + static_cast<size_t>(y0 + row + j - r) * B.width + c0 + i - r;
                int32_t* s = sums.data();
                for (int k = 0; k < columns; ++k) s[k] += w * p[k];
            }
        const float* spread = b.inverseSpread.data() + static_cast<size_t>(y0 + row) * B.width + c0;
        float* g = grid.data() + static_cast<size_t>(row) * columns;
        for (int k = 0; k < columns; ++k) g[k] = static_cast<float>(sums[k]) * spread[k];
    }

    // The strongest places, strongest first, each taking its neighbours out
    // (a peak stretched along a row or a column gives several).
    const float scale = 1.0f / std::sqrt(float(variance));
    struct Candidate
    {
        int qx, qy;
        bool atEdge;
    };
    Candidate candidates[kCandidates];
    int count = 0;
    float floor = kCoarseMinimum / scale;
    while (count < kCandidates)
    {
        const size_t at = std::max_element(grid.begin(), grid.end()) - grid.begin();
        if (grid[at] < floor) break;
        if (count == 0) floor = std::max(floor, grid[at] - kCoarseSpan / scale);
        const int row = static_cast<int>(at) / columns, column = static_cast<int>(at) % columns;
        candidates[count++] = {c0 + column, y0 + row,
                               row == 0 || row == rows - 1 || column == 0 || column == columns - 1};
        for (int j = std::max(0, row - 1); j <= std::min(rows - 1, row + 1); ++j)
            for (int i = std::max(0, column - 1); i <= std::min(columns - 1, column + 1); ++i)
                grid[static_cast<size_t>(j) * columns + i] = -std::numeric_limits<float>::infinity();
    }

    // Each followed to half size, its shift doubled; those close to the best
    // there are fitted at full size, from the half-size place doubled, and
    // compete: smaller images blur the differences between a place and its
    // look-alikes, and at whole pixels a look-alike can beat the match by
    // the luck of its phase.
    int places[kCandidates][2];
    float correlations[kCandidates];
    float top = -2;
    for (int c = 0; c < count; ++c)
    {
        correlations[c] = BestNear(a.levels[1], x >> 1, y >> 1, b.levels[1], (x >> 1) + 2 * (candidates[c].qx - tx),
                                   (y >> 1) + 2 * (candidates[c].qy - ty), kHalfRadius, places[c][0], places[c][1]);
        top = std::max(top, correlations[c]);
    }
    CShiftFit fit;
    if (top <= -2 || !fit.Prepare(a.levels[0], x, y)) return false;
    int bestIndex = -1;
    Found fitted[kCandidates];
    for (int c = 0; c < count; ++c)
    {
        // One too far behind to be fitted competes with its half-size correlation.
        fitted[c] = {float(x + 2 * (places[c][0] - (x >> 1))), float(y + 2 * (places[c][1] - (y >> 1))),
                     correlations[c]};
        if (correlations[c] < top - kFitSpan) continue;
        // A place another candidate already reached is that candidate.
        bool repeated = false;
        for (int e = 0; e < c && !repeated; ++e)
            repeated = correlations[e] >= top - kFitSpan && places[e][0] == places[c][0] && places[e][1] == places[c][1];
        if (repeated || !fit.Fit(b.levels[0], fitted[c].x, fitted[c].y, fitted[c].correlation))
        {
            fitted[c].correlation = -2;
            continue;
        }
        if (bestIndex < 0 || fitted[c].correlation > fitted[bestIndex].correlation) bestIndex = c;
    }
    if (bestIndex < 0 || candidates[bestIndex].atEdge) return false;
    best = fitted[bestIndex];
    second = -1;
    for (int c = 0; c < count; ++c)
        if (std::fabs(fitted[c].x - best.x) > kRefineReach || std::fabs(fitted[c].y - best.y) > kRefineReach)
            second = std::max(second, fitted[c].correlation);
    return true;
}

bool CRowMatcher::Locate(const Pyramid& a, const Pyramid& b, int sign, int x, int y, Found& found) const
{
    float second;
    if (!Search(a, b, sign, x, y, found, second)) return false;
    if (found.correlation < kMinimumCorrelation ||
        std::max(1 - found.correlation, kLeastDissimilarity) > kDistinctShare * (1 - second))
        return false;
    // From the place found back into a: it must lead to where it began.
    Found back;
    float backSecond;
    if (!Search(b, a, -sign, static_cast<int>(std::lround(found.x)), static_cast<int>(std::lround(found.y)), back,
                backSecond))
        return false;
    return std::fabs(back.x - x) <= 1 && std::fabs(back.y - y) <= 1;
}

void CRowMatcher::MatchImages(const CPixelImage& left, const CPixelImage& right, const uint8_t* usableLeft,
                              const uint8_t* usableRight, std::vector<Match>& matches)
{
    matches.clear();
    if (left.type != GrayScale || right.type != GrayScale || !left.HasSameFormat(&right) || !left.pixels ||
        !right.pixels)
        return;
    pyramids[0].Build(left);
    pyramids[1].Build(right);
    detector.Detect(left, options.maxPoints, kMargin, usableLeft, corners);
    for (const CCornerDetector::Corner& corner : corners)
    {
        Found found;
        if (!Locate(pyramids[0], pyramids[1], 1, corner.x, corner.y, found)) continue;
        const int px = static_cast<int>(std::lround(found.x)), py = static_cast<int>(std::lround(found.y));
        if (usableRight && usableRight[static_cast<size_t>(py) * right.width + px] == 0) continue;
        matches.push_back({float(corner.x), float(corner.y), found.x, found.y, found.correlation});
    }
}

bool CRowMatcher::MatchPoint(const CPixelImage& left, const CPixelImage& right, int from, int x, int y,
                             Match& match)
{
    if ((from != 0 && from != 1) || left.type != GrayScale || right.type != GrayScale ||
        !left.HasSameFormat(&right) || !left.pixels || !right.pixels)
        return false;
    if (x < kMargin || y < kMargin || x >= left.width - kMargin || y >= left.height - kMargin) return false;
    pyramids[0].Build(left);
    pyramids[1].Build(right);
    const Pyramid& a = pyramids[from];
    const Pyramid& b = pyramids[1 - from];
    Found found;
    if (!Locate(a, b, from == 0 ? 1 : -1, x, y, found)) return false;
    if (from == 0)
        match = {float(x), float(y), found.x, found.y, found.correlation};
    else
        match = {found.x, found.y, float(x), float(y), found.correlation};
    return true;
}
