// The row-band matcher on pairs whose answer is known by construction: a
// random picture drawn twice, the second time shifted by a sub-pixel
// amount, and a picture that repeats along the rows, which no match may
// come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "check/RowMatcher.h"
#include "image/PixelImage.h"

namespace {

const int W = 320, H = 240;

// A scene with no resampling in it: random Gaussian blobs, each image
// sampling the same continuous picture at its own offset. image(x, y) is
// the picture at (x - dx, y - dy): what lies at (x, y) in one image lies at
// (x + dx, y + dy) in an image drawn with the shift. A period makes the
// picture repeat along the rows.
struct Blob
{
    double x, y, sigma, amplitude;
};

std::vector<Blob> Blobs(unsigned seed, double period = 0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Blob> blobs;
    const double width = period > 0 ? period : W + 240;
    for (int i = 0; i < (period > 0 ? 60 : 2400); ++i)
    {
        const Blob b = {width * unit(rng) - (period > 0 ? 0 : 120), (H + 80) * unit(rng) - 40, 1.5 + 2.5 * unit(rng),
                        (unit(rng) < 0.5 ? -1 : 1) * (30 + 50 * unit(rng))};
        if (period == 0) blobs.push_back(b);
        for (double x = b.x - 120; period > 0 && x < W + 120; x += period) blobs.push_back({x, b.y, b.sigma, b.amplitude});
    }
    return blobs;
}

void Draw(const std::vector<Blob>& blobs, double dx, double dy, CPixelImage& image)
{
    std::vector<double> sum(static_cast<size_t>(image.width) * image.height, 128);
    for (const Blob& b : blobs)
    {
        const double cx = b.x + dx, cy = b.y + dy, reach = 3 * b.sigma;
        for (int y = std::max(0, int(cy - reach)); y <= std::min(image.height - 1, int(cy + reach) + 1); ++y)
            for (int x = std::max(0, int(cx - reach)); x <= std::min(image.width - 1, int(cx + reach) + 1); ++x)
                sum[static_cast<size_t>(y) * image.width + x] +=
                    b.amplitude * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * b.sigma * b.sigma));
    }
    for (size_t i = 0; i < sum.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(std::lround(std::max(0.0, std::min(255.0, sum[i]))));
}

// The matches of the left picture in the right one, drawn shifted.
std::vector<CRowMatcher::Match> MatchShifted(const std::vector<Blob>& blobs, const CPixelImage& left, double dx,
                                             double dy)
{
    CPixelImage right(W, H, GrayScale);
    Draw(blobs, dx, dy, right);
    CRowMatcher matcher;
    std::vector<CRowMatcher::Match> matches;
    matcher.MatchImages(left, right, nullptr, nullptr, matches);
    return matches;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(RowMatcher, FindsSubPixelShiftsWithinTheBand)
{
    const std::vector<Blob> blobs = Blobs(7);
    CPixelImage left(W, H, GrayScale);
    Draw(blobs, 0, 0, left);
    // The right camera sees things further left (positive disparity) and,
    // as a miscalibrated rig would, a little higher or lower.
    const struct
    {
        double dx, dy;
    } shifts[] = {{-20.4, 0.25}, {-7.0, -1.3}, {-33.3, 2.6}, {3.5, -0.5}, {-12.75, 9.4}};
    for (const auto& shift : shifts)
    {
        SCOPED_TRACE(testing::Message() << "shift " << shift.dx << ", " << shift.dy);
        const std::vector<CRowMatcher::Match> matches = MatchShifted(blobs, left, shift.dx, shift.dy);
        ASSERT_GE(matches.size(), 100u);
        std::vector<double> errorsX, errorsY;
        for (const CRowMatcher::Match& m : matches)
        {
            errorsX.push_back(std::fabs(m.rightX - m.leftX - shift.dx));
            errorsY.push_back(std::fabs(m.Dy() - shift.dy));
            EXPECT_GE(m.correlation, CRowMatcher::kMinimumCorrelation);
        }
        EXPECT_LT(Median(errorsX), 0.02);
        EXPECT_LT(Median(errorsY), 0.02);
        EXPECT_LT(*std::max_element(errorsY.begin(), errorsY.end()), 0.2);
    }
}

TEST(RowMatcher, FewLookAlikesBeyondTheBandOrTheDisparityRange)
{
    const std::vector<Blob> blobs = Blobs(8);
    CPixelImage left(W, H, GrayScale);
    Draw(blobs, 0, 0, left);
    const struct
    {
        double dx, dy;
    } shifts[] = {{-10, 17.0}, {-10, -16.0}, {-90, 0.5}, {14, 0.5}};
    for (const auto& shift : shifts)
    {
        SCOPED_TRACE(testing::Message() << "shift " << shift.dx << ", " << shift.dy);
        // Band 12, disparities -8 to 80 at this width. With the match out of
        // reach, a window now and then finds a look-alike (a lone blob)
        // that stands out from the rest of its band; the check drops those
        // for disagreeing with their neighbours.
        EXPECT_LE(MatchShifted(blobs, left, shift.dx, shift.dy).size(), 6u);
    }
}

TEST(RowMatcher, RepetitiveTextureGivesNoMatch)
{
    // A picture that repeats every 24 pixels along the rows: each place
    // within the disparity range looks like several others.
    const std::vector<Blob> blobs = Blobs(9, 24);
    CPixelImage left(W, H, GrayScale), right(W, H, GrayScale);
    Draw(blobs, 0, 0, left);
    Draw(blobs, -5.5, 0.3, right);
    CRowMatcher matcher;
    std::vector<CRowMatcher::Match> matches;
    matcher.MatchImages(left, right, nullptr, nullptr, matches);
    // Only near the left side, where every look-alike but the match falls
    // outside the right image, is there a match, and it is right.
    EXPECT_GT(matches.size(), 5u);
    for (const CRowMatcher::Match& m : matches)
    {
        EXPECT_LT(m.leftX, 50);
        EXPECT_NEAR(m.rightX - m.leftX, -5.5, 0.05);
        EXPECT_NEAR(m.Dy(), 0.3, 0.05);
    }
}

TEST(RowMatcher, PointOfEitherImageAndUsableFlags)
{
    const std::vector<Blob> blobs = Blobs(10);
    CPixelImage left(W, H, GrayScale), right(W, H, GrayScale);
    Draw(blobs, 0, 0, left);
    Draw(blobs, -15.5, 0.75, right);
    CRowMatcher matcher;
    CRowMatcher::Match match;
    ASSERT_TRUE(matcher.MatchPoint(left, right, 0, 160, 120, match));
    EXPECT_NEAR(match.rightX, 144.5, 0.05);
    EXPECT_NEAR(match.rightY, 120.75, 0.05);
    EXPECT_EQ(match.leftX, 160);
    ASSERT_TRUE(matcher.MatchPoint(left, right, 1, 144, 121, match));
    EXPECT_NEAR(match.leftX, 159.5, 0.05);
    EXPECT_NEAR(match.leftY, 120.25, 0.05);
    EXPECT_EQ(match.rightY, 121);
    // Too close to a side, or from no image at all.
    EXPECT_FALSE(matcher.MatchPoint(left, right, 0, 5, 120, match));
    EXPECT_FALSE(matcher.MatchPoint(left, right, 2, 160, 120, match));

    // Points only where the left image is usable, matches only where the
    // right one is.
    std::vector<uint8_t> usableLeft(static_cast<size_t>(W) * H, 0), usableRight(usableLeft.size(), 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W / 2; ++x) usableLeft[static_cast<size_t>(y) * W + x] = 1;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W; ++x) usableRight[static_cast<size_t>(y) * W + x] = 0;
    std::vector<CRowMatcher::Match> matches;
    matcher.MatchImages(left, right, usableLeft.data(), usableRight.data(), matches);
    ASSERT_GT(matches.size(), 20u);
    for (const CRowMatcher::Match& m : matches)
    {
        EXPECT_LT(m.leftX, W / 2);
        EXPECT_GE(std::lround(m.rightY), H / 2);
    }
}

}  // namespace
