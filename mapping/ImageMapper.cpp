#include "mapping/ImageMapper.h"

#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"
#include "mapping/MappingKernels.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Half away from zero: 2.5 -> 3, -2.5 -> -3, -0.4 -> 0.
double RoundHalfAway(double w)
{
    return w > 0 ? std::trunc(w + 0.5) : std::trunc(w - 0.5);
}

// The source position (sx, sy) is usable when its whole 2x2 neighbourhood
// lies inside; NaN fails every comparison and so counts as outside, and any
// value that passes is small enough for an int.
bool IsInside(double sx, double sy, int width, int height)
{
    return sx >= 0 && sx < width - 1 && sy >= 0 && sy < height - 1;
}

size_t PackedBytes(int n)
{
    return static_cast<size_t>(n) * kPackedWeightBytes + kPackedPadding;
}

}  // namespace

CImageMapper::CImageMapper(bool interpolate_)
    : mapWidth(0), mapHeight(0), sourceOffsets(nullptr), sourceWeights(nullptr),
      interpolate(interpolate_), mapComputed(false), packedWeights(nullptr)
{
}

CImageMapper::~CImageMapper()
{
    delete[] sourceOffsets;
    delete[] sourceWeights;
    delete[] packedWeights;
}

void CImageMapper::ComputeMap(int width, int height)
{
    // The size comes from a calibration file: bounded, so that a few bytes
    // of a file cannot choose a huge allocation.
    if (width < 1 || height < 1 || width > kMaxMapSide || height > kMaxMapSide ||
        static_cast<int64_t>(width) * height > kMaxMapPixels)
    {
        CErrorSink::Report(stdout, "error: invalid map size for CImageMapper::ComputeMap\n");
        return;
    }

    const int n = width * height;
    if (width != mapWidth || height != mapHeight)
    {
        // The new arrays before the old ones go: without them the previous
        // map, size and state stay as they were.
        int32_t* offsets = new (std::nothrow) int32_t[n];
        int32_t* weights = interpolate && offsets ? new (std::nothrow) int32_t[4 * n] : nullptr;
        uint8_t* packed = weights ? new (std::nothrow) uint8_t[PackedBytes(n)] : nullptr;
        if (offsets == nullptr || (interpolate && packed == nullptr))
        {
            delete[] offsets;
            delete[] weights;
            CErrorSink::Report(stdout, "error: not enough memory for the map in CImageMapper::ComputeMap\n");
            return;
        }
        delete[] sourceOffsets;
        delete[] sourceWeights;
        delete[] packedWeights;
        sourceOffsets = offsets;
        sourceWeights = weights;
        packedWeights = packed;
        mapWidth = width;
        mapHeight = height;
    }

    // The sources of a whole row first, then the row's entries in one pass,
    // both of which the vector sets can do several targets at a time.
    std::vector<Vector2> sources(width);
    const MappingKernels& kernels = ActiveMappingKernels();
    for (int y = 0; y < height; ++y)
    {
        MapRowToSource(y, width, sources.data());
        const size_t first = static_cast<size_t>(y) * width;
        kernels.mapRow(sources.data(), width, width, height, interpolate, sourceOffsets + first,
                       interpolate ? sourceWeights + 4 * first : nullptr,
                       interpolate ? packedWeights : nullptr, first);
    }
    mapComputed = true;
}

void CImageMapper::MapRowToSource(int y, int width, Vector2* sources)
{
    for (int x = 0; x < width; ++x)
    {
        const Vector2 target = {static_cast<float>(x), static_cast<float>(y)};
        sources[x] = {0, 0};
        MapToSource(target, sources[x]);
    }
}

void CImageMapper::MapRow(const Vector2* sources, int count, int width, int height,
                          bool interpolate, int32_t* offsets, int32_t* weights)
{
    for (int i = 0; i < count; ++i)
    {
        const double u = sources[i].x, v = sources[i].y;
        const double sx = interpolate ? std::floor(u) : RoundHalfAway(u);
        const double sy = interpolate ? std::floor(v) : RoundHalfAway(v);
        if (!IsInside(sx, sy, width, height))
        {
            offsets[i] = 0;
            if (interpolate)
            {
                int32_t* w = weights + 4 * i;
                w[0] = w[1] = w[2] = w[3] = 0;
            }
            continue;
        }

        const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
        offsets[i] = iy * width + ix;
        if (!interpolate) continue;

        const float fx = static_cast<float>(u - ix);
        const float fy = static_cast<float>(v - iy);
        const double gx = 1.0 - fx, gy = 1.0 - fy;
        const float wTL = static_cast<float>(gx * gy);
        const float wTR = static_cast<float>(fx * gy);
        const float wBL = static_cast<float>(gx * fy);
        const float wBR = static_cast<float>(static_cast<double>(fx) * fy);
        const float s = static_cast<float>(((static_cast<double>(wTR) + wTL) + wBL) + wBR);
        // Truncation keeps the sum at or just below 1.0, so no result
        // can exceed 255.
        int32_t* w = weights + 4 * i;
        w[0] = static_cast<int32_t>(static_cast<double>(wTL) / s * kWeightOne);
        w[1] = static_cast<int32_t>(static_cast<double>(wBL) / s * kWeightOne);
        w[2] = static_cast<int32_t>(static_cast<double>(wTR) / s * kWeightOne);
        w[3] = static_cast<int32_t>(static_cast<double>(wBR) / s * kWeightOne);
    }
}

void CImageMapper::MapNearestGray(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n)
{
    for (int i = 0; i < n; ++i) out[i] = in[offsets[i]];
}

void CImageMapper::MapNearestRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const uint8_t* p = in + 3 * offsets[i];
        out[3 * i] = p[0];
        out[3 * i + 1] = p[1];
        out[3 * i + 2] = p[2];
    }
}

void CImageMapper::MapBilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                                   const int32_t* weights, int n, int W)
{
    for (int i = 0; i < n; ++i)
    {
        const uint8_t* p = in + offsets[i];
        const int32_t* w = weights + 4 * i;
        out[i] = static_cast<uint8_t>(
            (p[0] * w[0] + p[W] * w[1] + p[1] * w[2] + p[W + 1] * w[3]) >> kWeightBits);
    }
}

void CImageMapper::MapBilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                                  const int32_t* weights, int n, int W)
{
    const int below = 3 * W;
    for (int i = 0; i < n; ++i)
    {
        const uint8_t* p = in + 3 * offsets[i];
        const int32_t* w = weights + 4 * i;
        for (int c = 0; c < 3; ++c)
        {
            out[3 * i + c] = static_cast<uint8_t>(
                (p[c] * w[0] + p[below + c] * w[1] + p[3 + c] * w[2] + p[below + 3 + c] * w[3]) >>
                kWeightBits);
        }
    }
}

size_t CImageMapper::MapBytes() const
{
    const size_t n = static_cast<size_t>(mapWidth) * mapHeight;
    if (!interpolate) return n * sizeof(int32_t);
    return n * sizeof(int32_t) * 5 + (packedWeights ? PackedBytes(mapWidth * mapHeight) : 0);
}

void CImageMapper::MapPixels(const CPixelImage* input, CPixelImage* output) const
{
    // The fastest loops this CPU runs; they match the reference loops above.
    const MappingKernels& k = ActiveMappingKernels();
    const int n = mapWidth * mapHeight;
    const uint8_t* in = input->pixels;
    uint8_t* out = output->pixels;
    if (interpolate && (mapWidth < 2 || mapHeight < 2))
    {
        // No 2 x 2 neighbourhood fits, so every target is outside and black;
        // the bilinear loops would read the row or column that is not there.
        std::memset(out, 0, static_cast<size_t>(n) * input->bytesPerPixel);
        return;
    }
    if (input->type == GrayScale)
    {
        if (interpolate)
            k.bilinearGray(in, out, sourceOffsets, sourceWeights, packedWeights, n, mapWidth);
        else
            k.nearestGray(in, out, sourceOffsets, n);
    }
    else
    {
        if (interpolate)
            k.bilinearRgb(in, out, sourceOffsets, sourceWeights, packedWeights, n, mapWidth);
        else
            k.nearestRgb(in, out, sourceOffsets, n);
    }
}

void CImageMapper::PerformMapping(CPixelImage* input, CPixelImage* output) const
{
    if (!mapComputed)
    {
        CErrorSink::Report(stdout, "error: map has not been computed yet. call CImageMapper::ComputeMap\n");
        return;
    }
    if (input->type != output->type)
    {
        CErrorSink::Report(stdout, "error: input and output image must be of same type for "
                    "CImageMapper::PerformMapping\n");
        return;
    }
    if (input->width != mapWidth || input->height != mapHeight)
    {
        CErrorSink::Report(stdout, "error: input image does not match calibration file for "
                    "CImageMapper::PerformMapping\n");
        return;
    }
    // A smaller output would be written past its end.
    if (output->width != mapWidth || output->height != mapHeight)
    {
        CErrorSink::Report(stdout, "error: output image does not match map size for "
                    "CImageMapper::PerformMapping\n");
        return;
    }
    if (input->type != GrayScale && input->type != Rgb24) return;

    const bool shared = input->pixels == output->pixels;
    CPixelImage* target = shared ? new CPixelImage(input->width, input->height, input->type)
                                 : output;

    // Zeroing the first pixel turns every outside target black: nearest
    // samples read pixel 0 and bilinear ones have all weights 0.
    const int firstBytes = input->type == GrayScale ? 1 : 3;
    uint8_t kept[3];
    for (int c = 0; c < firstBytes; ++c)
    {
        kept[c] = input->pixels[c];
        input->pixels[c] = 0;
    }
    MapPixels(input, target);
    for (int c = 0; c < firstBytes; ++c) input->pixels[c] = kept[c];

    if (shared)
    {
        ImageProcessor::CopyImage(target, output, nullptr, false);
        delete target;
    }
}
