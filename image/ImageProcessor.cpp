/*
 * Copies and converts 8-bit images, whole or limited to an inclusive region, into buffers the
 * caller has already allocated. ConvertImage offers the call to the acceleration hook, hands equal
 * types to CopyImage, and otherwise clamps the region to a Box that ForEachSpan cuts into runs of
 * consecutive pixels for the span converters. Positions travel as pixel indexes: interleaved data
 * multiplies them by 3, planar data adds whole plane sizes. The code here reports mismatched sizes
 * through CErrorSink before it writes a sample.
 */
#include "image/ImageProcessor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image/ErrorSink.h"
#include "image/PerformanceLibrary.h"
#include "image/PixelImage.h"

namespace {

// Inclusive pixel rectangle after clamping to an image.
struct Box
{
    int minX, minY, maxX, maxY;
    bool Empty() const { return minX > maxX || minY > maxY; }
};

// Each bound clamped on its own into the image; empty for an image without pixels.
Box ClampedBox(const ImageRegion& region, int width, int height)
{
    // The inverted box makes Empty() true. Returning early also keeps std::clamp from getting an
    // upper bound below its lower one, which is undefined.
    if (width <= 0 || height <= 0) return {0, 0, -1, -1};
    // Clamping does not empty a region that lies outside the image: at width 10, bounds 20 to 30
    // both become 9, the last column. A reversed region such as 5 to 3 stays reversed and counts
    // as empty.
    return {std::clamp(region.minX, 0, width - 1), std::clamp(region.minY, 0, height - 1),
            std::clamp(region.maxX, 0, width - 1), std::clamp(region.maxY, 0, height - 1)};
}

// Samples per plane; 0 for an image without pixels.
size_t PlaneSize(const CPixelImage* image)
{
    if (image->width <= 0 || image->height <= 0) return 0;
    // Widened before multiplying, so the product is not limited to the range of int.
    return static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
}

// The span converters below work on n consecutive pixels. They have no
// branches in their loops so the compiler can vectorise them.
template <bool Fast>
inline uint8_t Gray(uint32_t r, uint32_t g, uint32_t b)
{
    if (Fast) return static_cast<uint8_t>((r + 2 * g + b + 2) >> 2);
    // The weights sum to 32768, which is 1 << 15, and 16384 adds half for rounding. White stays
    // 255; pure red gives (9797 * 255 + 16384) >> 15 = 76, where the fast formula gives 64.
    return static_cast<uint8_t>((9797 * r + 19235 * g + 3736 * b + 16384) >> 15);
}

// Fast is a template argument, so the formula is fixed at compile time and not tested per pixel.
// __restrict promises that src and dst do not overlap, so an image must not be converted within
// its own buffer.
template <bool Fast>
void RgbToGray(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = Gray<Fast>(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
}

template <bool Fast>
void PlanarToGray(const uint8_t* __restrict r, const uint8_t* __restrict g,
                  const uint8_t* __restrict b, uint8_t* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = Gray<Fast>(r[i], g[i], b[i]);
}

void RgbToPlanar(const uint8_t* __restrict src, uint8_t* __restrict r, uint8_t* __restrict g,
                 uint8_t* __restrict b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        r[i] = src[3 * i];
        g[i] = src[3 * i + 1];
        b[i] = src[3 * i + 2];
    }
}

void PlanarToRgb(const uint8_t* __restrict r, const uint8_t* __restrict g,
                 const uint8_t* __restrict b, uint8_t* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        dst[3 * i] = r[i];
        dst[3 * i + 1] = g[i];
        dst[3 * i + 2] = b[i];
    }
}

void GrayToRgb(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t v = src[i];
        dst[3 * i] = v;
        dst[3 * i + 1] = v;
        dst[3 * i + 2] = v;
    }
}

void GrayToPlanar(const uint8_t* src, uint8_t* r, uint8_t* g, uint8_t* b, size_t n)
{
    std::memcpy(r, src, n);
    std::memcpy(g, src, n);
    std::memcpy(b, src, n);
}

// Calls convert(pixelIndex, count) once per row of the box, or once for the
// whole run when the box spans full rows (rows are packed).
template <typename Convert>
void ForEachSpan(const Box& box, int width, Convert convert)
{
    const size_t w = static_cast<size_t>(width);
    const size_t rowLength = static_cast<size_t>(box.maxX - box.minX + 1);
    // A row as long as the image can only start at column 0, so the box is one unbroken run.
    if (rowLength == w)
    {
        convert(static_cast<size_t>(box.minY) * w, w * static_cast<size_t>(box.maxY - box.minY + 1));
        return;
    }
    // At width 4, a box of columns 1 to 2 and rows 1 to 2 gives the runs (5, 2) and (9, 2).
    for (int y = box.minY; y <= box.maxY; ++y)
        convert(static_cast<size_t>(y) * w + static_cast<size_t>(box.minX), rowLength);
}

// Handles the two colour layouts; with any other input type the output stays as it was.
template <bool Fast>
void ConvertToGray(const CPixelImage* input, CPixelImage* output, const Box& box)
{
    const uint8_t* in = input->pixels;
    uint8_t* out = output->pixels;
    const size_t plane = PlaneSize(input);
    if (input->type == Rgb24)
        ForEachSpan(box, input->width, [&](size_t i, size_t n) { RgbToGray<Fast>(in + 3 * i, out + i, n); });
    else if (input->type == Rgb24Planar)
        ForEachSpan(box, input->width, [&](size_t i, size_t n) {
            PlanarToGray<Fast>(in + i, in + plane + i, in + 2 * plane + i, out + i, n);
        });
}

}  // namespace

namespace ImageProcessor {

void CopyImage(const CPixelImage* input, CPixelImage* output, const ImageRegion* region,
               bool fullSizeOutput)
{
    if (region != nullptr && !fullSizeOutput)
    {
        // 64-bit so that extreme bounds cannot overflow the size.
        const int64_t regionWidth = static_cast<int64_t>(region->maxX) - region->minX + 1;
        const int64_t regionHeight = static_cast<int64_t>(region->maxY) - region->minY + 1;
        if (regionWidth != output->width || regionHeight != output->height ||
            input->type != output->type)
        {
            CErrorSink::Report(stdout, "error: ROI and output image do not match for ImageProcessor::CopyImage\n");
            return;
        }
    }
    else if (input->width != output->width || input->height != output->height ||
             input->type != output->type)
    {
        CErrorSink::Report(stdout, "error: input and output image do not match for ImageProcessor::CopyImage\n");
        return;
    }

    // Without a region fullSizeOutput has no effect, and one memcpy takes the whole buffer because
    // rows and planes are packed.
    if (region == nullptr)
    {
        // The size is 0 for an unknown layout; a negative one would turn into a huge size_t below.
        if (input->bytesPerPixel <= 0) return;
        const size_t size = static_cast<size_t>(input->bytesPerPixel) * PlaneSize(input);
        if (size > 0) std::memcpy(output->pixels, input->pixels, size);
        return;
    }

    // Cutting out demands bounds inside the image, since clamping would shrink the box below the
    // output's size. With a full-size output the region is merely clamped.
    if (!fullSizeOutput)
    {
        auto inside = [](int value, int size) { return value >= 0 && value <= size - 1; };
        if (!inside(region->minX, input->width) || !inside(region->maxX, input->width) ||
            !inside(region->minY, input->height) || !inside(region->maxY, input->height))
        {
            CErrorSink::Report(stdout, "error: ROI is out of image in ImageProcessor::CopyImage\n");
            return;
        }
    }

    const Box box = ClampedBox(*region, input->width, input->height);
    if (box.Empty()) return;

    // Interleaved colour is one plane of 3-byte pixels and planar colour three planes of 1-byte
    // pixels, so the same loop serves all three layouts.
    int planes = 1;
    size_t pixelBytes = 1;
    if (input->type == Rgb24)
        pixelBytes = 3;
    else if (input->type == Rgb24Planar)
        planes = 3;
    else if (input->type != GrayScale)
        return;

    const size_t w = static_cast<size_t>(input->width);
    const size_t boxWidth = static_cast<size_t>(box.maxX - box.minX + 1);
    const size_t boxHeight = static_cast<size_t>(box.maxY - box.minY + 1);
    const size_t blockBytes = boxWidth * pixelBytes;
    const size_t inPlane = PlaneSize(input);
    // Planes are packed at each image's own size: cutting 4 by 2 pixels from a 10 by 10 planar
    // image, the second plane starts at byte 100 of the input but byte 8 of the output.
    const size_t outPlane = fullSizeOutput ? inPlane : boxWidth * boxHeight;
    for (int k = 0; k < planes; ++k)
    {
        const uint8_t* in = input->pixels + k * inPlane;
        uint8_t* out = output->pixels + k * outPlane;
        for (size_t row = 0; row < boxHeight; ++row)
        {
            const size_t y = static_cast<size_t>(box.minY) + row;
            const size_t from = (y * w + static_cast<size_t>(box.minX)) * pixelBytes;
            // For Rgb24 at width 10, column 2 of row 3 is read from (3 * 10 + 2) * 3 = 96; a
            // cut-out whose box starts there writes it to 0, a full-size output to 96.
            const size_t to = fullSizeOutput ? from : row * blockBytes;
            std::memcpy(out + to, in + from, blockBytes);
        }
    }
}

void ConvertImage(const CPixelImage* input, CPixelImage* output, bool fastGray,
                  const ImageRegion* region)
{
    // The hook runs before the checks below, so it receives sizes and regions as the caller gave
    // them. A zero result falls through to the built-in conversion.
    if (Optimized_ConvertImage != nullptr && Optimized_ConvertImage(input, output, fastGray, region))
        return;

    if (input->width != output->width || input->height != output->height)
    {
        CErrorSink::Report(stdout, "error: input and output image do not match for ImageProcessor::ConvertImage\n");
        return;
    }

    if (input->type == output->type)
    {
        // True keeps the region at its own place in the output, as the conversions below do.
        CopyImage(input, output, region, true);
        return;
    }

    if (input->width <= 0 || input->height <= 0) return;
    const ImageRegion whole{{}, 0, 0, input->width - 1, input->height - 1};
    const Box box = ClampedBox(region != nullptr ? *region : whole, input->width, input->height);
    if (box.Empty()) return;

    const uint8_t* in = input->pixels;
    uint8_t* out = output->pixels;
    // Input and output have equal dimensions by now, so this one offset finds the planes of
    // either.
    const size_t plane = PlaneSize(input);
    const int width = input->width;
    const ImageType from = input->type;
    const ImageType to = output->type;

    // Samples outside the box keep their old values, and a pair with an unknown type code writes
    // nothing.
    if (to == GrayScale)
    {
        if (fastGray)
            ConvertToGray<true>(input, output, box);
        else
            ConvertToGray<false>(input, output, box);
    }
    else if (from == Rgb24 && to == Rgb24Planar)
        ForEachSpan(box, width, [&](size_t i, size_t n) {
            RgbToPlanar(in + 3 * i, out + i, out + plane + i, out + 2 * plane + i, n);
        });
    else if (from == Rgb24Planar && to == Rgb24)
        ForEachSpan(box, width, [&](size_t i, size_t n) {
            PlanarToRgb(in + i, in + plane + i, in + 2 * plane + i, out + 3 * i, n);
        });
    else if (from == GrayScale && to == Rgb24)
        ForEachSpan(box, width, [&](size_t i, size_t n) { GrayToRgb(in + i, out + 3 * i, n); });
    else if (from == GrayScale && to == Rgb24Planar)
        ForEachSpan(box, width, [&](size_t i, size_t n) {
            GrayToPlanar(in + i, out + i, out + plane + i, out + 2 * plane + i, n);
        });
}

}  // namespace ImageProcessor
