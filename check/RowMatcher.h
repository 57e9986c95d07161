#pragma once

#include <cstdint>
#include <vector>

#include "check/CornerDetector.h"

class CPixelImage;

// Matches of a rectified grey pair: distinctive points of one image found
// in the other along a band of rows around their own. The search runs coarse
// to fine: normalised correlation over the whole band at a quarter of the
// size gives the strongest peaks, each is followed a few pixels at half
// size, and the best of them get a sub-pixel fit in both directions at full
// size (Lucas-Kanade on the correlation). The match must stand out from
// every look-alike in the band, so that repetitive texture is refused, and
// the search from it back into the first image must lead to where it began.
class CRowMatcher
{
public:
    struct Options
    {
        int band = 12;          // rows searched above and below a point's own
        int minDisparity = -8;  // left column minus right column
        int maxDisparity = 0;   // 0: a quarter of the image width
        int maxPoints = 600;    // distinctive points taken from an image
    };

    struct Match
    {
        float leftX, leftY;    // whole pixels when the point came from the left image
        float rightX, rightY;  // whole pixels when it came from the right one
        float correlation;     // of the final fit, at most 1
        float Dy() const { return rightY - leftY; }
    };

    // Points closer than this to a side are never searched for.
    static const int kMargin = 16;
    // The final fit's correlation below which a match is dropped.
    static constexpr float kMinimumCorrelation = 0.93f;

    CRowMatcher();
    explicit CRowMatcher(const Options& options);

    // left, right: GrayScale images of one size. usable (null: every pixel)
    // flags the pixels, one byte each, that a point or a match may lie on.
    // The matches of the left image's points replace those in matches.
    void MatchImages(const CPixelImage& left, const CPixelImage& right, const uint8_t* usableLeft,
                     const uint8_t* usableRight, std::vector<Match>& matches);

    // The point (x, y) of image `from` (0 left, 1 right) in the other image;
    // false when it has no match that stands out.
    bool MatchPoint(const CPixelImage& left, const CPixelImage& right, int from, int x, int y,
                    Match& match);

    Options options;

    // One image at full, half and quarter size.
    struct Pyramid
    {
        struct Level
        {
            const uint8_t* pixels = nullptr;
            int width = 0, height = 0;
        };
        Level levels[3];
        std::vector<uint8_t> half, quarter;
        // Per quarter-size pixel, 1 / the standard deviation (times the
        // window's size) of the coarse window around it; 0 where flat.
        std::vector<float> inverseSpread;
        void Build(const CPixelImage& image);
    };

private:
    // A place in the other image and the correlation there.
    struct Found
    {
        float x, y;
        float correlation;
    };
    // Point (x, y) of a searched for over its band in b, whose columns are
    // x - sign * disparity: the best few peaks at quarter size, each
    // followed to full size, where the close ones are fitted to sub-pixel
    // positions and compete. The best place, and the correlation of the best
    // other one (-1 for none); false when nothing was found or the best
    // lies at the band's edge (the peak may lie beyond it).
    bool Search(const Pyramid& a, const Pyramid& b, int sign, int x, int y, Found& best, float& second) const;
    // Search, with the rule against repetitive texture and the way back
    // from b, which must lead to where it began.
    bool Locate(const Pyramid& a, const Pyramid& b, int sign, int x, int y, Found& found) const;

    Pyramid pyramids[2];
    CCornerDetector detector;
    std::vector<CCornerDetector::Corner> corners;
};
