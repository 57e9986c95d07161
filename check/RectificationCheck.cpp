/*
 * Measures how far matched points of rectified image pairs are from sharing a row. Prepare has to
 * succeed first, since it sets the rig, the maps and the usable masks that the other steps read.
 * MatchPair then turns each raw pair into grey, rectifies it, matches it and appends the
 * consistent matches to the caller's list. Summarize reduces the list gathered over all pairs to
 * error figures, a grid of offsets and a correcting turn. Buffers that change from pair to pair
 * live in the caller's Workspace.
 */
#include "check/RectificationCheck.h"

#include "check/RotationEstimate.h"
#include "image/ImageProcessor.h"
#include "mapping/StereoMapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How far inside the part of a rectified image that has a source a match
// must lie: the coarse search's window reaches 11 pixels from its point.
const int kInset = 12;

// Reorders values, which must not be empty. For an even count the lower middle value is the
// largest of those that nth_element left before the upper one: {4, 1, 3, 2} gives (3 + 2) / 2 =
// 2.5.
double Median(std::vector<double>& values)
{
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2 == 1) return values[middle];
    const double upper = values[middle];
    return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

// The nearest-rank percentile p (0 to 100) of values.
double Percentile(std::vector<double>& values, double p)
{
    // For 50 values and p = 95 this is ceil(47.5) = 48, index 47. The floor of 1 makes p = 0 the
    // smallest value; values must not be empty.
    size_t rank = static_cast<size_t>(std::ceil(p / 100 * values.size()));
    rank = std::max<size_t>(rank, 1) - 1;
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return values[rank];
}

// Non-zero where every pixel within kInset (a square) has a source.
void Inset(const CPixelImage& sourced, std::vector<uint8_t>& usable)
{
    const int W = sourced.width, H = sourced.height;
    // Counts of sourceless pixels above and left of each corner.
    std::vector<int32_t> counts(static_cast<size_t>(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
    {
        int32_t row = 0;
        for (int x = 0; x < W; ++x)
        {
            // The image was plain white before warping, so a level under 250 means that the pixel
            // lacks a source, wholly or in part.
            row += sourced.pixels[static_cast<size_t>(y) * W + x] < 250;
            // The count for a corner is the one directly above it plus this row's running count.
            counts[static_cast<size_t>(y + 1) * (W + 1) + x + 1] = counts[static_cast<size_t>(y) * (W + 1) + x + 1] + row;
        }
    }
    usable.assign(static_cast<size_t>(W) * H, 0);
    // The border stays 0 because its windows would leave the image and index outside counts. An
    // image 24 pixels wide or high has no usable pixel at all.
    for (int y = kInset; y < H - kInset; ++y)
        for (int x = kInset; x < W - kInset; ++x)
        {
            const size_t top = static_cast<size_t>(y - kInset) * (W + 1), bottom = static_cast<size_t>(y + kInset + 1) * (W + 1);
            const int x0 = x - kInset, x1 = x + kInset + 1;
            // Four corner counts give the total over the 25 x 25 window, whatever its size,
            // without visiting its pixels.
            const int32_t outside = counts[bottom + x1] - counts[bottom + x0] - counts[top + x1] + counts[top + x0];
            usable[static_cast<size_t>(y) * W + x] = outside == 0;
        }
}

// A rig's vertical offsets vary smoothly over the image, whatever is wrong
// with its calibration; a match far from the median of its neighbours in the
// same pair is a mismatch (mostly at an object's outline, whose window holds
// two depths). The limit follows the spread of all such differences, so that
// noisy footage keeps its noise.
const int kNeighbours = 8;
const double kLeastOutlier = 0.25;  // pixels
const double kOutlierSpreads = 3;

// Keeps the order of the matches that remain and returns how many were dropped. Eight or fewer
// matches are left alone, as none would have eight others to compare with. The work grows with the
// square of the count.
int DropInconsistent(std::vector<CRowMatcher::Match>& matches)
{
    const size_t n = matches.size();
    if (n <= static_cast<size_t>(kNeighbours)) return 0;
    std::vector<double> departures(n), nearest;
    std::vector<std::pair<float, size_t>> distances;
    for (size_t i = 0; i < n; ++i)
    {
        distances.clear();
        for (size_t j = 0; j < n; ++j)
        {
            if (j == i) continue;
            const float dx = matches[j].leftX - matches[i].leftX, dy = matches[j].leftY - matches[i].leftY;
            distances.push_back({dx * dx + dy * dy, j});
        }
        // Only the eight nearest must come first; their order among themselves does not matter to
        // the median.
        std::nth_element(distances.begin(), distances.begin() + kNeighbours - 1, distances.end());
        nearest.clear();
        for (int k = 0; k < kNeighbours; ++k) nearest.push_back(matches[distances[k].second].Dy());
        departures[i] = std::fabs(matches[i].Dy() - Median(nearest));
    }
    // Median reorders its argument, while departures must stay aligned with matches for the filter
    // below.
    std::vector<double> spread = departures;
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
    // noise. A median departure of 0.1 pixels gives a limit of about 0.44; one of 0.05 would give
    // 0.22, so the floor of 0.25 applies.
    const double limit = std::max(kLeastOutlier, kOutlierSpreads * 1.4826 * Median(spread));
    // Compacts in place: kept never passes i, so no match is overwritten before it is read.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (departures[i] <= limit) matches[kept++] = matches[i];
    matches.resize(kept);
    return static_cast<int>(n - kept);
}

}  // namespace

CRectificationCheck::CRectificationCheck() {}

// Defined here, where CStereoMapper is a complete type, because the unique_ptr has to delete it.
CRectificationCheck::~CRectificationCheck() {}

CRectificationCheck::Workspace::Workspace(const CRowMatcher::Options& options, int width, int height)
    : matcher(options),
      grey{{width, height, GrayScale}, {width, height, GrayScale}},
      rectified{{width, height, GrayScale}, {width, height, GrayScale}}
{
}

bool CRectificationCheck::Prepare(const CStereoRig& given, const CRowMatcher::Options& options, std::string& error)
{
    // Work goes on in local copies, and members change only after the last failing return, so a
    // failed call leaves an earlier preparation intact.
    CStereoRig candidate = given;
    if (!candidate.HasImageSize())
    {
        error = CStereoRig::kNoImageSize;
        return false;
    }
    if (!candidate.rectified)
    {
        if (!candidate.ComputeRectification(0))
        {
            error = "the rig cannot be rectified (the cameras do not share a view)";
            return false;
        }
    }
    // The fourth column of P2 holds the baseline scaled by the focal length, along x in P2[3] and
    // along y in P2[7]. The larger one tells which way the cameras are displaced.
    if (std::fabs(candidate.P2[7]) > std::fabs(candidate.P2[3]))
    {
        error = "the cameras are stacked one above the other: their rectified images share columns, not rows";
        return false;
    }
    auto built = std::make_unique<CStereoMapper>(CStereoMapper::Mode::Rectify, true);
    if (!built->Build(candidate))
    {
        error = "the maps cannot be built from this calibration";
        return false;
    }
    const int W = candidate.cameras[0].width, H = candidate.cameras[0].height;
    CPixelImage white(W, H, GrayScale), sourced(W, H, GrayScale);
    // Sending a white image through the same maps as the footage shows which rectified pixels have
    // a source.
    std::fill(white.pixels, white.pixels + static_cast<size_t>(W) * H, uint8_t(255));
    for (int k = 0; k < 2; ++k)
    {
        built->ApplyOne(k, &white, &sourced);
        Inset(sourced, usable[k]);
    }
    rig = candidate;
    matching = options;
    mapper = std::move(built);
    return true;
}

// Call after Prepare, which supplies the matching options and the image size used here.
std::unique_ptr<CRectificationCheck::Workspace> CRectificationCheck::MakeWorkspace() const
{
    return std::make_unique<Workspace>(matching, rig.cameras[0].width, rig.cameras[0].height);
}

bool CRectificationCheck::MatchPair(const CPixelImage& left, const CPixelImage& right, Workspace& space,
                                    std::vector<CRowMatcher::Match>& matches) const
{
    const CPixelImage* inputs[2] = {&left, &right};
    for (int k = 0; k < 2; ++k)
    {
        const CPixelImage& input = *inputs[k];
        // A missing mapper means Prepare has not succeeded. The type test is a range, so it
        // depends on the order of the enumerators from GrayScale to Rgb24Planar. On failure
        // matches is untouched, though the workspace may already hold a new left image.
        if (!mapper || input.pixels == nullptr || input.width != rig.cameras[k].width ||
            input.height != rig.cameras[k].height || input.type < GrayScale || input.type > Rgb24Planar)
            return false;
        ImageProcessor::ConvertImage(&input, &space.grey[k]);
        mapper->ApplyOne(k, &space.grey[k], &space.rectified[k]);
    }
    std::vector<CRowMatcher::Match> found;
    space.matcher.MatchImages(space.rectified[0], space.rectified[1], usable[0].data(), usable[1].data(), found);
    // The filter sees this pair alone, before the matches join those of other pairs, so neighbours
    // always come from the same scene.
    space.dropped += DropInconsistent(found);
    matches.insert(matches.end(), found.begin(), found.end());
    return true;
}

// Needs a successful Prepare, since the mapper is used without a test. Whatever output held before
// is released and replaced.
void CRectificationCheck::Rectify(int camera, const CPixelImage& image, CPixelImage& output) const
{
    // The mapper blackens the input's first pixel while it runs: a copy keeps image untouched.
    CPixelImage input(&image);
    ImageProcessor::CopyImage(&image, &input);
    output.ReleasePixels();
    output.width = image.width, output.height = image.height, output.type = image.type;
    output.bytesPerPixel = image.bytesPerPixel;
    output.pixels = new uint8_t[static_cast<size_t>(image.width) * image.height * image.bytesPerPixel + 1];
    output.ownsMemory = true;
    mapper->ApplyOne(camera, &input, &output);
}

CheckResult CRectificationCheck::Summarize(const std::vector<CRowMatcher::Match>& matches, int pairs,
                                           double maxError, int gridColumns, int gridRows) const
{
    CheckResult result;
    result.pairs = pairs;
    result.matches = static_cast<int>(matches.size());
    result.maxError = maxError;
    result.gridColumns = gridColumns, result.gridRows = gridRows;
    result.gridDy.assign(static_cast<size_t>(gridColumns) * gridRows, 0);
    result.gridCounts.assign(result.gridDy.size(), 0);
    // The medians and percentiles below need at least one value.
    if (matches.empty()) return result;

    std::vector<double> magnitudes, sum;
    double total = 0;
    std::vector<std::vector<double>> regions(result.gridDy.size());
    const int W = rig.cameras[0].width, H = rig.cameras[0].height;
    for (const CRowMatcher::Match& m : matches)
    {
        const double dy = m.Dy();
        magnitudes.push_back(std::fabs(dy));
        total += dy;
        // With W = 640 and 4 columns, leftX = 330 gives 2.06 and so column 2. Clamping puts points
        // on or past the border into the outermost cells.
        const int column = std::min(gridColumns - 1, std::max(0, static_cast<int>(m.leftX * gridColumns / W)));
        const int row = std::min(gridRows - 1, std::max(0, static_cast<int>(m.leftY * gridRows / H)));
        regions[static_cast<size_t>(row) * gridColumns + column].push_back(dy);
    }
    result.medianError = Median(magnitudes);
    result.p95Error = Percentile(magnitudes, 95);
    result.meanDy = total / matches.size();
    for (size_t i = 0; i < regions.size(); ++i)
    {
        result.gridCounts[i] = static_cast<int>(regions[i].size());
        // A thinly filled region keeps its offset of 0, so gridCounts is needed to tell that from
        // a measured 0.
        if (result.gridCounts[i] >= CheckResult::kMinimumPerRegion) result.gridDy[i] = Median(regions[i]);
    }

    const double* P = rig.P2;
    const double rectifiedMatrix[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    CRotationEstimate estimate;
    // R2 lets the estimate express its turn in the right camera's own frame instead of the
    // rectified one. Without a solution, correctionFound and the fields set here keep their
    // initial values.
    if (estimate.Solve(matches, rectifiedMatrix, rig.R2))
    {
        result.correctionFound = true;
        for (int k = 0; k < 3; ++k) result.correctionDegrees[k] = estimate.correction[k] * 180 / 3.14159265358979323846;
        std::vector<double> after;
        // Residuals are signed, whereas the figures after correction must compare with the
        // magnitudes taken before it.
        for (double r : estimate.residuals) after.push_back(std::fabs(r));
        result.medianAfter = Median(after);
        result.p95After = Percentile(after, 95);
    }
    // The verdict rests on the error as measured, not on what would remain after the correction,
    // and an error equal to the limit passes. kMinimumMatches plays no part here, so callers have
    // to apply it.
    result.passed = result.p95Error <= maxError;
    return result;
}
