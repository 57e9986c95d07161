/*
 * Converts images into the bytes of a 24-bit bitmap and draws the selection outline onto them,
 * keeping no state between calls. Showable comes first: it gives the byte count to allocate for
 * FromImage, which repeats none of its checks. Conversion and outline share one stride and one row
 * flip, so picture coordinates mean the same pixels in both.
 */
#include "gui/DibBuffer.h"

#include <cstring>
#include <limits>

#include "image/PixelImage.h"

namespace DibBuffer
{
uint32_t RowStride(uint32_t width)
{
    // Adding 3 and clearing the two low bits rounds up: width 5 gives 15, then 18, then 16.
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t(3));
}

size_t BufferSize(uint32_t width, uint32_t height)
{
    const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t(3);
    const uint64_t size = stride * height;  // at most (2^34) * 2^32: fits in 64 bits
    // The stride test also guards the product: a stride below 2^32 times a 32-bit height cannot
    // wrap, and a wider stride is refused whatever size holds.
    if (stride > std::numeric_limits<uint32_t>::max() ||
        size > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
        return 0;
    return static_cast<size_t>(size);
}

bool Showable(const CPixelImage* image, size_t* size)
{
    if (!image || !image->pixels || image->width < 0 || image->height < 0)
        return false;
    *size = BufferSize(static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height));
    // BufferSize also gives 0 for an empty picture, which is accepted here with a buffer of no
    // bytes.
    return *size != 0 || image->width == 0 || image->height == 0;
}

void FromImage(const CPixelImage* image, uint8_t* rows)
{
    const size_t width = static_cast<size_t>(image->width);
    const size_t height = static_cast<size_t>(image->height);
    const size_t stride = RowStride(static_cast<uint32_t>(width));
    const size_t plane = width * height;
    const uint8_t* src = image->pixels;
    for (size_t y = 0; y < height; ++y)
    {
        uint8_t* out = rows + (height - 1 - y) * stride;
        if (image->type == GrayScale)
        {
            const uint8_t* in = src + y * width;
            for (size_t x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = in[x];
        }
        else if (image->type == Rgb24Planar)
        {
            const uint8_t* red = src + y * width;
            const uint8_t* green = red + plane;
            const uint8_t* blue = green + plane;
            for (size_t x = 0; x < width; ++x, out += 3)
            {
                out[0] = blue[x];
                out[1] = green[x];
                out[2] = red[x];
            }
        }
        else
        {
            const uint8_t* in = src + y * width * 3;
            for (size_t x = 0; x < width; ++x, in += 3, out += 3)
            {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        // The pixel loops leave out just past the last pixel, so this clears the padding: at width
        // 5, 16 - 15 = 1 byte.
        std::memset(out, 0, stride - width * 3);
    }
}

void DrawSelectionRectangle(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                            uint32_t x1, uint32_t y1)
{
    // Signed 64-bit arithmetic: the clipped corner and the edges one short of
    // it may lie at -1, which is outside the picture and never coloured.
    const int64_t w = width, h = height;
    int64_t right = x1, bottom = y1;
    const int64_t left = x0, top = y0;
    if (right >= w)
        right = w - 1;
    if (bottom >= h)
        bottom = h - 1;
    const size_t stride = RowStride(width);
    auto plot = [&](int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        uint8_t* p = pixels + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * 3;
        p[0] = 255;
        p[1] = 0;
        p[2] = 0;
    };
    for (int64_t x = left; x < right; ++x)
    {
        plot(x, top);
        plot(x, bottom - 1);
    }
    // The top row is already drawn, so the sides start below it: box (2,1)-(5,4) in a 10 x 8
    // picture colours columns 2 to 4 of rows 1 and 3, then columns 2 and 4 of rows 2 and 3.
    for (int64_t y = top + 1; y < bottom; ++y)
    {
        plot(left, y);
        plot(right - 1, y);
    }
}
}  // namespace DibBuffer
