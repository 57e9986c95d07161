#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/Math3d.h"

class CPixelImage;

// Drawing into GrayScale and Rgb24 images for pictures a person reads: the
// check's report and the demo's marks. Everything is clipped to the image;
// a grey image takes a colour's luminance. Text is the fixed 6 x 13 font of
// TextGlyphs.h (printable ASCII), each pixel drawn as a square of scale.
namespace Drawing
{
struct Colour
{
    uint8_t r, g, b;
};

void FillRectangle(CPixelImage& image, int x, int y, int width, int height, Colour colour);
// Each sample times keep / 256, the rest of the picture left as it is.
void Dim(CPixelImage& image, int x, int y, int width, int height, int keep);
// A line of thickness pixels (a square brush) from one point to the other.
void DrawLine(CPixelImage& image, double x0, double y0, double x1, double y1, Colour colour, int thickness = 1);
void DrawPolyline(CPixelImage& image, const std::vector<Vector2>& points, Colour colour, int thickness = 1);

int TextWidth(const std::string& text, int scale = 1);
int TextHeight(int scale = 1);
// The text's top left corner at (x, y); characters outside the font are
// drawn as '?'.
void DrawText(CPixelImage& image, int x, int y, const std::string& text, Colour colour, int scale = 1);

// The colour of a vertical offset on a scale of +-range pixels: blue for
// negative, white for none, red for positive, full at range and beyond.
Colour OffsetColour(double dy, double range);
}  // namespace Drawing
