#pragma once

#include "calibration/Math3d.h"

#include <cstddef>
#include <cstdint>

class CPixelImage;

// Lookup-map image warp. A subclass says where in the source each target
// pixel comes from (MapToSource); ComputeMap asks that once per pixel and
// stores the answers, and PerformMapping then warps whole frames through the
// map with integer arithmetic only.
class CImageMapper
{
public:
    // Weights are fixed point with this many fraction bits.
    static const int kWeightBits = 22;
    static const int32_t kWeightOne = 1 << kWeightBits;

    explicit CImageMapper(bool interpolate);
    virtual ~CImageMapper();

    CImageMapper(const CImageMapper&) = delete;
    CImageMapper& operator=(const CImageMapper&) = delete;

    // target: a target pixel (column, row); source: where to sample it.
    virtual void MapToSource(const Vector2& target, Vector2& source) = 0;

    // The largest map: each side at most kMaxMapSide, at most kMaxMapPixels
    // pixels in all (a 134-megapixel camera).
    static const int32_t kMaxMapSide = 32767;
    static const int64_t kMaxMapPixels = int64_t(1) << 27;

    // Builds the map for width x height images. A size below 1 or beyond the
    // largest map is refused with a message, and so is a map whose arrays
    // cannot be allocated; either way the map, its size and state stay as
    // they were.
    void ComputeMap(int width, int height);

    // Writes the warp of input into output (same type, the map's size).
    // The input's first pixel is zeroed for the duration of the call, which
    // blackens every target whose source lies outside; it is restored before
    // returning. input and output may be the same image.
    void PerformMapping(CPixelImage* input, CPixelImage* output) const;

    // Bytes of map the mapper holds: the arrays below and, when bilinear, the
    // same weights packed in 12 bytes a target, which the loops of the
    // wider instruction sets read instead (MappingKernels.h).
    size_t MapBytes() const;

    // The map entries of count targets in a row from their source positions
    // (what MapToSource gave): the reference definition, as the loops below.
    // weights is null for nearest sampling.
    static void MapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
                       int32_t* offsets, int32_t* weights);

    // The per-pixel loops over n target pixels, W the image width. They are
    // the reference definition of the warp: integer only, with no branch or
    // bounds test per pixel. weights holds four per pixel (TL, BL, TR, BR).
    static void MapNearestGray(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n);
    static void MapNearestRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n);
    static void MapBilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                                const int32_t* weights, int n, int W);
    static void MapBilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                               const int32_t* weights, int n, int W);

    int32_t mapWidth;
    int32_t mapHeight;
    int32_t* sourceOffsets;  // per target pixel: source pixel index, 0 when outside
    int32_t* sourceWeights;  // bilinear only: 4 per target pixel, all 0 when outside
    bool interpolate;
    bool mapComputed;

protected:
    // The sources of the targets (0, y) ... (width - 1, y), in that order.
    // By default MapToSource for each in turn; a subclass may compute the
    // whole row at once if every value comes out the same.
    virtual void MapRowToSource(int y, int width, Vector2* sources);

private:
    uint8_t* packedWeights;  // bilinear only: sourceWeights packed (PackWeights)

    // The loop of this map's mode for a GrayScale or Rgb24 input.
    void MapPixels(const CPixelImage* input, CPixelImage* output) const;
};
