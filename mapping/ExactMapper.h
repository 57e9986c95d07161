#pragma once

#include "calibration/Math3d.h"
#include "mapping/ExactKernels.h"
#include "mapping/UninitializedAllocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CPixelImage;

// Lookup-map warp with exact sampling, for the toolkit's own tools (the
// stereo mapper, velmora-rectify, the Python module). A subclass gives the
// source positions of a row of targets; ComputeMap quantises each to 1/2048
// of a pixel and stores 8 bytes per target (4 for nearest sampling), and
// Apply warps frames through the map in integer arithmetic without writing
// its input.
//
// Bilinear: a source (u, v) is taken as q = round(u * 2048), r = round(v *
// 2048) (ties to even), and is inside when 0 <= q <= 2048 (W - 1) and 0 <= r
// <= 2048 (H - 1): every point of the image, its last column and row
// included. With sx = min(q / 2048, W - 2), fx = q - 2048 sx (0 to 2048), and
// sy, fy alike, the weights of the 2 x 2 neighbourhood at (sx, sy) are
// (2048 - fx)(2048 - fy), fx (2048 - fy), (2048 - fx) fy and fx fy, which add
// up to 2^22 exactly, and the value is (sum + 2^21) >> 22. So a flat area
// keeps its value, and against double-precision bilinear interpolation at
// (u, v) the result is off by at most 0.5 (the rounding) plus 255 * 2 *
// 2^-12 < 0.125 (the position's quantisation, at most 2^-12 pixel a side).
// Nearest: the pixel (floor(u + 0.5), floor(v + 0.5)), inside when it is in
// the image. A target outside is 0; that is decided here, once, as spans
// of targets that Apply writes as zeros. Images narrower or lower than 2
// pixels have no bilinear neighbourhood: every target is outside.
//
// A bilinear map is held as ExactMap describes it, about 4.5 bytes a target
// (the fractions and the neighbourhood's place in a window of the image per
// target, a window per 8 targets, the offsets of blocks that fit no window);
// a nearest map is the source pixel index alone, 4 bytes.
class CExactMapper
{
public:
    // Fraction bits of a quantised position; 2^(2 kFractionBits) is the sum
    // of the weights.
    static const int kFractionBits = 11;
    static const int32_t kFractionOne = 1 << kFractionBits;
    static const int kSumBits = 2 * kFractionBits;

    explicit CExactMapper(bool interpolate);
    virtual ~CExactMapper();

    CExactMapper(const CExactMapper&) = delete;
    CExactMapper& operator=(const CExactMapper&) = delete;

    // Builds the map for width x height images (sizes as CImageMapper
    // takes). False, with a message and the map of before kept, for a size
    // beyond those or when the memory cannot be had.
    bool ComputeMap(int width, int height);

    // Writes the warp of input into output (same type, GrayScale or Rgb24,
    // the map's size). input is only read; input and output may be the same
    // image. A call refused prints one line and leaves output as it was.
    // threads > 1 shares the targets out among that many threads, the
    // calling one among them: the same bytes as one thread.
    void Apply(const CPixelImage* input, CPixelImage* output, int threads = 1) const;

    int Width() const { return mapWidth; }
    int Height() const { return mapHeight; }
    bool Interpolate() const { return interpolate; }
    bool Computed() const { return computed; }
    // The entries of targets first to first + count - 1 as MapRow gives
    // them: the source pixel index (of the top-left of the neighbourhood,
    // bilinear) and, bilinear only (fractions may be null), fx | fy << 16;
    // both 0 for a target outside.
    void Entries(size_t first, size_t count, int32_t* offsets, uint32_t* fractions) const;
    // Bilinear only: the map as the loops read it.
    ExactMap Map() const;

    // A run of targets outside, in storage order (index y * width + x).
    struct Span
    {
        uint32_t first, count;
    };
    const std::vector<Span>& Outside() const { return outside; }
    // The sources of row y of the map (Width() of them), as ComputeMap
    // takes them.
    void SourceRow(int y, Vector2* sources) const { MapRowToSource(y, mapWidth, sources); }
    // Bytes of map the mapper holds.
    size_t MapBytes() const;

    // The map entries of count targets from their sources: the reference
    // definition. fractions is ignored (may be null) for nearest sampling.
    // True where the target is inside.
    static void MapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
                       int32_t* offsets, uint32_t* fractions, bool* inside);

    // The bilinear loops over the n targets from first on (out from the
    // first's value on): the reference definition, integer only, with no
    // test per pixel.
    static void SampleGray(const uint8_t* in, uint8_t* out, const ExactMap& map, size_t first,
                           size_t n);
    static void SampleRgb(const uint8_t* in, uint8_t* out, const ExactMap& map, size_t first,
                          size_t n);

protected:
    // The sources of the targets (0, y) ... (width - 1, y), in that order.
    virtual void MapRowToSource(int y, int width, Vector2* sources) const = 0;

private:
    // The loops of this map's mode over targets [first, first + count).
    void Sample(const uint8_t* in, uint8_t* out, int bytesPerPixel, size_t first,
                size_t count) const;
    // Samples and blackens targets [first, end) of input into target.
    void ApplyRun(const CPixelImage* input, CPixelImage* target, size_t first, size_t end) const;

    int32_t mapWidth;
    int32_t mapHeight;
    bool interpolate;
    bool computed;
    // Written whole by ComputeMap: never zeroed first.
    template <typename T>
    using MapVector = std::vector<T, UninitializedAllocator<T>>;
    MapVector<int32_t> offsets;  // nearest
    MapVector<uint32_t> entries;  // bilinear, as ExactMap
    std::vector<int32_t> windows;
    std::vector<int32_t> escaped;
    std::vector<Span> outside;
};
