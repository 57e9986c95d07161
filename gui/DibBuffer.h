#pragma once

#include <cstddef>
#include <cstdint>

class CPixelImage;

// The pixel layout of a 24-bit bottom-up DIB: picture row y is buffer row
// height - 1 - y, pixels as blue, green, red, rows padded to 4 bytes.
namespace DibBuffer
{
// Bytes per row: 3 * width rounded up to a multiple of 4.
uint32_t RowStride(uint32_t width);
// Bytes of the whole buffer, or 0 when the size does not fit in memory.
size_t BufferSize(uint32_t width, uint32_t height);
// Whether an image can be shown, and the bytes of its buffer: not without
// samples, nor with a negative size or one no buffer can hold, which would
// be read out of bounds.
bool Showable(const CPixelImage* image, size_t* size);
// Converts image into rows of RowStride(image->width) bytes. Grey samples
// are repeated into all three bytes, planar images are read plane by plane,
// any other type as interleaved R, G, B. Padding bytes are zeroed.
void FromImage(const CPixelImage* image, uint8_t* rows);
// Blue one-pixel outline of the pixels from (x0, y0) up to but not including
// column x1 and row y1 (x0 <= x1, y0 <= y1), clipped to the picture.
void DrawSelectionRectangle(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                            uint32_t x1, uint32_t y1);
}  // namespace DibBuffer
