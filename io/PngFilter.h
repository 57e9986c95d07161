#pragma once

#include <cstddef>
#include <cstdint>

// The row filters of PNG on 8-bit samples, one (grey) or three (colour)
// bytes to a pixel. A filter predicts each byte from the byte a pixel to
// the left (a), the byte above (b) and the byte above that one (c); bytes
// outside the image count as 0, so the first row has no row above.
namespace PngFilter
{
enum Type : uint8_t
{
    None = 0,
    Sub = 1,
    Up = 2,
    Average = 3,
    Paeth = 4,
};

// The row of n bytes that a filtered row of that type stood for, given the
// row above (nullptr for the first row). type must be a Type.
void Unfilter(uint8_t type, const uint8_t* filtered, const uint8_t* above, uint8_t* row, size_t n, int bytesPerPixel);
// row Paeth-filtered into out.
void FilterPaeth(const uint8_t* row, const uint8_t* above, uint8_t* out, size_t n, int bytesPerPixel);
}  // namespace PngFilter
