#include "mapping/ExactMapper.h"

#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "mapping/ExactKernels.h"
#include "mapping/ImageMapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Outside runs at least this long are skipped by the loops rather than
// sampled and overwritten: a loop's scalar tail costs about as much.
const uint32_t kSkipTargets = 256;

// The quantised coordinate of w and whether it lies in [0, last]; NaN and
// anything huge fail the comparisons.
bool Quantised(double w, int last, int32_t& q)
{
    const double r = std::nearbyint(w * CExactMapper::kFractionOne);
    if (!(r >= 0 && r <= static_cast<double>(last) * CExactMapper::kFractionOne)) return false;
    q = static_cast<int32_t>(r);
    return true;
}

// The nearest pixel of w and whether it lies in [0, last].
bool Nearest(double w, int last, int32_t& p)
{
    const double r = std::floor(w + 0.5);
    if (!(r >= 0 && r <= last)) return false;
    p = static_cast<int32_t>(r);
    return true;
}

}  // namespace

CExactMapper::CExactMapper(bool interpolate_)
    : mapWidth(0), mapHeight(0), interpolate(interpolate_), computed(false)
{
}

CExactMapper::~CExactMapper() = default;

bool CExactMapper::ComputeMap(int width, int height)
{
    if (width < 1 || height < 1 || width > CImageMapper::kMaxMapSide ||
        height > CImageMapper::kMaxMapSide ||
        static_cast<int64_t>(width) * height > CImageMapper::kMaxMapPixels)
    {
        CErrorSink::Report(stdout, "error: invalid map size for CExactMapper::ComputeMap\n");
        return false;
    }
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<int32_t> newOffsets;
    std::vector<uint32_t> newFractions;
    std::vector<Span> newOutside;
    const bool none = interpolate && (width < 2 || height < 2);
    try
    {
        newOffsets.resize(n);
        if (interpolate) newFractions.resize(n);
        std::vector<Vector2> sources(width);
        std::unique_ptr<bool[]> inside(new bool[width]);
        for (int y = 0; y < height; ++y)
        {
            const size_t row = static_cast<size_t>(y) * width;
            if (none)
                std::fill(inside.get(), inside.get() + width, false);
            else
            {
                MapRowToSource(y, width, sources.data());
                MapRow(sources.data(), width, width, height, interpolate, newOffsets.data() + row,
                       interpolate ? newFractions.data() + row : nullptr, inside.get());
            }
            for (int x = 0; x < width; ++x)
            {
                if (inside[x]) continue;
                const uint32_t at = static_cast<uint32_t>(row + x);
                if (!newOutside.empty() && newOutside.back().first + newOutside.back().count == at)
                    ++newOutside.back().count;
                else
                    newOutside.push_back({at, 1});
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        CErrorSink::Report(stdout, "error: not enough memory for the map in CExactMapper::ComputeMap\n");
        return false;
    }
    newOutside.shrink_to_fit();
    offsets.swap(newOffsets);
    fractions.swap(newFractions);
    outside.swap(newOutside);
    mapWidth = width;
    mapHeight = height;
    computed = true;
    return true;
}

void CExactMapper::MapRow(const Vector2* sources, int count, int width, int height,
                          bool interpolate, int32_t* offsets, uint32_t* fractions, bool* inside)
{
    for (int i = 0; i < count; ++i)
    {
        const double u = sources[i].x, v = sources[i].y;
        int32_t q, r;
        if (!interpolate)
        {
            inside[i] = Nearest(u, width - 1, q) && Nearest(v, height - 1, r);
            offsets[i] = inside[i] ? r * width + q : 0;
            continue;
        }
        inside[i] = width > 1 && height > 1 && Quantised(u, width - 1, q) &&
                    Quantised(v, height - 1, r);
        if (!inside[i])
        {
            offsets[i] = 0;
            fractions[i] = 0;
            continue;
        }
        // The last column and row are sampled with fraction 1 from the
        // neighbourhood before them, which lies inside.
        const int32_t sx = std::min(q >> kFractionBits, width - 2);
        const int32_t sy = std::min(r >> kFractionBits, height - 2);
        offsets[i] = sy * width + sx;
        fractions[i] = static_cast<uint32_t>(q - (sx << kFractionBits)) |
                       static_cast<uint32_t>(r - (sy << kFractionBits)) << 16;
    }
}

void CExactMapper::SampleGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                              const uint32_t* fractions, int n, int W)
{
    for (int i = 0; i < n; ++i)
    {
        const uint8_t* p = in + offsets[i];
        const int32_t fx = fractions[i] & 0xFFFF, fy = fractions[i] >> 16;
        const int32_t gx = kFractionOne - fx, gy = kFractionOne - fy;
        const int32_t sum =
            p[0] * gx * gy + p[1] * fx * gy + p[W] * gx * fy + p[W + 1] * fx * fy;
        out[i] = static_cast<uint8_t>((sum + (1 << (kSumBits - 1))) >> kSumBits);
    }
}

void CExactMapper::SampleRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                             const uint32_t* fractions, int n, int W)
{
    const int below = 3 * W;
    for (int i = 0; i < n; ++i)
    {
        const uint8_t* p = in + 3 * offsets[i];
        const int32_t fx = fractions[i] & 0xFFFF, fy = fractions[i] >> 16;
        const int32_t gx = kFractionOne - fx, gy = kFractionOne - fy;
        for (int c = 0; c < 3; ++c)
        {
            const int32_t sum = p[c] * gx * gy + p[3 + c] * fx * gy + p[below + c] * gx * fy +
                                p[below + 3 + c] * fx * fy;
            out[3 * i + c] = static_cast<uint8_t>((sum + (1 << (kSumBits - 1))) >> kSumBits);
        }
    }
}

size_t CExactMapper::MapBytes() const
{
    return offsets.size() * sizeof(int32_t) + fractions.size() * sizeof(uint32_t) +
           outside.size() * sizeof(Span);
}

void CExactMapper::Sample(const uint8_t* in, uint8_t* out, int bytesPerPixel, size_t first,
                          size_t count) const
{
    if (count == 0) return;
    const int n = static_cast<int>(count);
    uint8_t* to = out + first * bytesPerPixel;
    const int32_t* o = offsets.data() + first;
    if (!interpolate)
    {
        const MappingKernels& k = ActiveMappingKernels();
        (bytesPerPixel == 1 ? k.nearestGray : k.nearestRgb)(in, to, o, n);
        return;
    }
    const ExactKernels& k = ActiveExactKernels();
    (bytesPerPixel == 1 ? k.bilinearGray : k.bilinearRgb)(in, to, o, fractions.data() + first, n,
                                                          mapWidth);
}

void CExactMapper::Apply(const CPixelImage* input, CPixelImage* output) const
{
    if (!computed)
    {
        CErrorSink::Report(stdout, "error: map has not been computed yet for CExactMapper::Apply\n");
        return;
    }
    if (input->type != output->type)
    {
        CErrorSink::Report(stdout, "error: input and output image must be of same type for CExactMapper::Apply\n");
        return;
    }
    if (input->type != GrayScale && input->type != Rgb24)
    {
        CErrorSink::Report(stdout, "error: only GrayScale and Rgb24 images can be mapped by CExactMapper::Apply\n");
        return;
    }
    if (input->width != mapWidth || input->height != mapHeight || output->width != mapWidth ||
        output->height != mapHeight)
    {
        CErrorSink::Report(stdout, "error: image size does not match the map for CExactMapper::Apply\n");
        return;
    }

    // The loops read the input while they write: onto itself through a copy.
    CPixelImage* target = input->pixels == output->pixels
                              ? new CPixelImage(input->width, input->height, input->type)
                              : output;
    const int bpp = input->bytesPerPixel;
    const bool none = interpolate && (mapWidth < 2 || mapHeight < 2);
    const size_t n = static_cast<size_t>(mapWidth) * mapHeight;
    // The loops run between the long outside runs; then every outside run,
    // short ones sampled meanwhile included, is written as zeros.
    size_t from = 0;
    if (!none)
    {
        for (const Span& s : outside)
        {
            if (s.count < kSkipTargets) continue;
            Sample(input->pixels, target->pixels, bpp, from, s.first - from);
            from = s.first + s.count;
        }
        Sample(input->pixels, target->pixels, bpp, from, n - from);
    }
    for (const Span& s : outside)
        std::memset(target->pixels + static_cast<size_t>(s.first) * bpp, 0,
                    static_cast<size_t>(s.count) * bpp);

    if (target != output)
    {
        std::memcpy(output->pixels, target->pixels, n * bpp);
        delete target;
    }
}
