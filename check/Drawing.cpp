/*
 * Draws rectangles, lines and text into grey or RGB images by setting pixels directly. The
 * filling, line and text routines check the image once and then send every pixel through Plot,
 * which clips it and converts the colour, while Dim clips its own loops and scales samples in
 * place. Polylines are chains of separate lines. No state is kept between calls, so later drawing
 * covers earlier drawing.
 */
#include "check/Drawing.h"

#include "check/TextGlyphs.h"
#include "image/PixelImage.h"

#include <algorithm>
#include <cmath>

namespace {

void Plot(CPixelImage& image, int x, int y, Drawing::Colour c)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    // Rows lie packed without padding; the cast comes before the product so that it is not
    // computed in int.
    const size_t at = static_cast<size_t>(y) * image.width + x;
    // The grey weights add up to 256, so white stays 255 and the sum always fits the byte; pure
    // red becomes 77.
    if (image.type == Rgb24)
    {
        uint8_t* p = image.pixels + 3 * at;
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    else if (image.type == GrayScale)
        image.pixels[at] = static_cast<uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8);
}

bool Drawable(const CPixelImage& image)
{
    return image.pixels != nullptr && (image.type == Rgb24 || image.type == GrayScale);
}

}  // namespace

void Drawing::FillRectangle(CPixelImage& image, int x, int y, int width, int height, Colour colour)
{
    if (!Drawable(image)) return;
    for (int j = std::max(0, y); j < std::min(image.height, y + height); ++j)
        for (int i = std::max(0, x); i < std::min(image.width, x + width); ++i) Plot(image, i, j, colour);
}

void Drawing::Dim(CPixelImage& image, int x, int y, int width, int height, int keep)
{
    if (!Drawable(image)) return;
    const int channels = image.type == Rgb24 ? 3 : 1;
    for (int j = std::max(0, y); j < std::min(image.height, y + height); ++j)
        for (int i = std::max(0, x); i < std::min(image.width, x + width); ++i)
        {
            uint8_t* p = image.pixels + (static_cast<size_t>(j) * image.width + i) * channels;
            // keep must lie in 0 to 256: 128 turns 200 into 100, 256 changes nothing, and more
            // would wrap bright samples.
            for (int c = 0; c < channels; ++c) p[c] = static_cast<uint8_t>(p[c] * keep / 256);
        }
}

void Drawing::DrawLine(CPixelImage& image, double x0, double y0, double x1, double y1, Colour colour, int thickness)
{
    if (!Drawable(image) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    // Clipped to a margin around the image first, so that a line from far
    // away costs no more than one across it.
    const double margin = thickness + 1.0, left = -margin, top = -margin;
    const double right = image.width - 1 + margin, bottom = image.height - 1 + margin;
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    // Side k admits the parts of the line where t * p[k] <= q[k]. Negative p enters through that
    // side and raises t0, positive p leaves and lowers t1. With left = -2, a line from x = -12 to
    // 8 has p = -20 and q = -10, so it starts at t = 0.5, x = -2.
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int k = 0; k < 4; ++k)
    {
        // Parallel to this side: no crossing to divide for, so the line is either wholly outside
        // it or unaffected.
        if (p[k] == 0)
        {
            if (q[k] < 0) return;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1) return;
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
    // One more step than the longer extent rounded up keeps steps under a pixel, so the line has
    // no gaps.
    const int steps = static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay)))) + 1;
    // An even brush reaches further right and down: thickness 4 covers 1 pixel before the point
    // and 2 after.
    const int before = (thickness - 1) / 2;
    for (int s = 0; s <= steps; ++s)
    {
        const double t = steps == 0 ? 0 : double(s) / steps;
        const int x = static_cast<int>(std::lround(ax + t * (bx - ax))), y = static_cast<int>(std::lround(ay + t * (by - ay)));
        for (int j = 0; j < thickness; ++j)
            for (int i = 0; i < thickness; ++i) Plot(image, x - before + i, y - before + j, colour);
    }
}

void Drawing::DrawPolyline(CPixelImage& image, const std::vector<Vector2>& points, Colour colour, int thickness)
{
    for (size_t i = 1; i < points.size(); ++i)
        DrawLine(image, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, colour, thickness);
}

int Drawing::TextWidth(const std::string& text, int scale)
{
    return static_cast<int>(text.size()) * TextGlyphs::kWidth * scale;
}

int Drawing::TextHeight(int scale)
{
    return TextGlyphs::kHeight * scale;
}

void Drawing::DrawText(CPixelImage& image, int x, int y, const std::string& text, Colour colour, int scale)
{
    if (!Drawable(image)) return;
    for (size_t k = 0; k < text.size(); ++k)
    {
        // The replacement also keeps the index into kRows within the table.
        const char c = text[k] >= TextGlyphs::kFirst && text[k] <= TextGlyphs::kLast ? text[k] : '?';
        const uint8_t* rows = TextGlyphs::kRows[c - TextGlyphs::kFirst];
        const int left = x + static_cast<int>(k) * TextGlyphs::kWidth * scale;
        // The highest bit of a row byte is its leftmost column; clear bits leave the background
        // showing.
        for (int row = 0; row < TextGlyphs::kHeight; ++row)
            for (int column = 0; column < TextGlyphs::kWidth; ++column)
                if (rows[row] & (0x80 >> column))
                    for (int j = 0; j < scale; ++j)
                        for (int i = 0; i < scale; ++i) Plot(image, left + column * scale + i, y + row * scale + j, colour);
    }
}

Drawing::Colour Drawing::OffsetColour(double dy, double range)
{
    const double t = std::max(-1.0, std::min(1.0, range > 0 ? dy / range : 0));
    // For dy = 1 and range = 2, t is 0.5 and fade 128, a light red; a range of 0 or less gives
    // white.
    const uint8_t fade = static_cast<uint8_t>(std::lround(255 * (1 - std::fabs(t))));
    return t >= 0 ? Colour{255, fade, fade} : Colour{fade, fade, 255};
}
