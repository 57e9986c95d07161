#pragma once

#include <string>
#include <vector>

#include "check/CheckResult.h"
#include "check/Drawing.h"
#include "check/RowMatcher.h"

class CPixelImage;

// The check's result as a picture a person reads at a glance: across the
// top a title band, green when the rig passed and red when it did not, with
// the verdict; below it on the left the rectified left image, dimmed, with
// every match a short vertical bar coloured by its dy (red where the right
// image shows the point lower, blue higher, white level; the worst drawn
// last); on the right the median dy per region as a heat map in the same
// colours with its value in each cell, the colour scale under it, and the
// figures.
class CCheckReport
{
public:
    struct Layout
    {
        int scale;   // of text and marks: 1, and 2 from 1280 pixels wide
        int margin;  // around and between the parts
        int width, height;  // the whole picture
        int titleHeight;    // the band across the top
        int imageX, imageY;
        int panelX, panelY, panelWidth;  // the column on the right
        int mapWidth, mapHeight;         // the heat map, at panelX, panelY
        int scaleY, scaleHeight;         // the colour scale, below the map
        int figuresY;                    // the first line of figures
        int lineHeight;
    };
    static Layout LayoutFor(int imageWidth, int imageHeight);

    // "rectified: 95th percentile of |dy| 0.31 px <= 0.50 px" or "not
    // rectified: ... > ...", with as many decimals as tell the two apart.
    static std::string Verdict(const CheckResult& result);
    // The verdict with the count: "...; 945 matches in 13 pairs".
    static std::string Title(const CheckResult& result);
    // The colour scale reaches twice the limit either way.
    static double Range(const CheckResult& result) { return 2 * result.maxError; }

    // rectifiedLeft: the left image of one pair rectified (any layout);
    // matches: those the result sums up. picture becomes Rgb24 of LayoutFor's size.
    static void Draw(const CPixelImage& rectifiedLeft, const std::vector<CRowMatcher::Match>& matches,
                     const CheckResult& result, CPixelImage& picture);

    // What the parts are drawn in: the image is kept at kKeep / 256.
    static const int kKeep = 90;
    static const int kBarLength = 7;  // pixels, times the scale
    static constexpr Drawing::Colour kPassed = {20, 110, 40}, kFailed = {150, 25, 25};
    static constexpr Drawing::Colour kBackground = {32, 32, 32}, kText = {255, 255, 255};
};
