#pragma once

// ComputeMap's bilinear row step for 8 targets with AVX2, written once for
// the files compiled for AVX2 and for AVX-512. Everything here has internal
// linkage: each of those files gets its own copy, built for its own set, and
// the linker cannot hand one set's code to the other.
#include "calibration/Math3d.h"
#include "mapping/ImageMapper.h"
#include "mapping/MappingKernels.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// The fixed-point weights of 8 targets in double precision, with the
// reference's roundings to single precision and its division, for any
// fractions fx, fy: per corner, in the order TL, BL, TR, BR. Lanes outside
// may come out as anything.
inline void DoubleWeights(__m256 fx, __m256 fy, __m256i corner[4])
{
    const __m256d one = _mm256_set1_pd(1.0);
    // w / s * 2^22 is w / (s * 2^-22): scaling by a power of two is exact
    // before and after the division alike.
    const __m256d inverseScale = _mm256_set1_pd(1.0 / CImageMapper::kWeightOne);
    auto toFloat = [](__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); };
    // fx * fy is exact in double precision, so its rounding is the float product.
    const __m256 br = _mm256_mul_ps(fx, fy);
    __m128i fixed[4][2];
    for (int h = 0; h < 2; ++h)
    {
        auto half = [h](__m256 x) {
            return _mm256_cvtps_pd(h ? _mm256_extractf128_ps(x, 1) : _mm256_castps256_ps128(x));
        };
        const __m256d fxd = half(fx), fyd = half(fy);
        const __m256d gx = _mm256_sub_pd(one, fxd), gy = _mm256_sub_pd(one, fyd);
        const __m256d wTL = toFloat(_mm256_mul_pd(gx, gy));
        const __m256d wTR = toFloat(_mm256_mul_pd(fxd, gy));
        const __m256d wBL = toFloat(_mm256_mul_pd(gx, fyd));
        const __m256d wBR = half(br);
        const __m256d sum =
            toFloat(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(wTR, wTL), wBL), wBR));
        const __m256d unit = _mm256_mul_pd(sum, inverseScale);
        const __m256d w[4] = {wTL, wBL, wTR, wBR};
        for (int c = 0; c < 4; ++c) fixed[c][h] = _mm256_cvttpd_epi32(_mm256_div_pd(w[c], unit));
    }
    for (int c = 0; c < 4; ++c)
        corner[c] = _mm256_inserti128_si256(_mm256_castsi128_si256(fixed[c][0]), fixed[c][1], 1);
}

// The same weights in single precision, without a division, where that
// gives exactly the reference's: true then, else false with corner
// untouched.
//
// Where sx, sy >= 1 the fractions are multiples of 2^-23, so 1 - fx and
// 1 - fy are floats too, and each product P of two of them is exact in
// double precision: the reference's weight w is the float product. The
// products are multiples of 2^-46 summing to 1, and so are the weights;
// the reference's double sum of those is therefore exact, T = 1 - E with
// E = sum(P - w), each P - w exact from a fused multiply-add and their sum
// exact in single precision (|E| <= 2^-24). Rounded to float, T is 1 where
// E <= 2^-25 and the float below 1, s = 1 - 2^-24, where E > 2^-25.
// With W = w * 2^22 (exact), the reference's weight is floor(W / s): no
// rounding of the quotient crosses an integer, as a quotient that is not an
// integer differs from every integer by at least 2^-46 of itself, far more
// than a rounding in double precision moves it. For s = 1 that is floor(W).
// For s = 1 - 2^-24, W / s exceeds W by less than 1, so it is a = floor(W),
// or a + 1 where (a + 1) * s <= W, whose sign a fused multiply-add gives
// exactly.
inline bool ExactFloatWeights(__m256 fx, __m256 fy, __m256 sx, __m256 sy, __m256 inside,
                              __m256i corner[4])
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 whole = _mm256_and_ps(_mm256_cmp_ps(sx, one, _CMP_GE_OQ),
                                       _mm256_cmp_ps(sy, one, _CMP_GE_OQ));
    if (_mm256_movemask_ps(_mm256_andnot_ps(whole, inside)) != 0) return false;

    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 a[4] = {gx, gx, fx, fx}, b[4] = {gy, fy, gy, fy};
    __m256 w[4], error = _mm256_setzero_ps();
    for (int c = 0; c < 4; ++c)
    {
        w[c] = _mm256_mul_ps(a[c], b[c]);
        error = _mm256_add_ps(error, _mm256_fmsub_ps(a[c], b[c], w[c]));
    }
    const __m256 below = _mm256_and_ps(
        _mm256_cmp_ps(error, _mm256_set1_ps(1.0f / (1 << 25)), _CMP_GT_OQ), inside);

    const __m256 scale = _mm256_set1_ps(static_cast<float>(CImageMapper::kWeightOne));
    const __m256 s = _mm256_set1_ps(1.0f - 1.0f / (1 << 24));
    const bool anyBelow = _mm256_movemask_ps(below) != 0;
    for (int c = 0; c < 4; ++c)
    {
        const __m256 W = _mm256_mul_ps(w[c], scale);
        corner[c] = _mm256_cvttps_epi32(W);
        if (!anyBelow) continue;
        const __m256 next = _mm256_add_ps(_mm256_floor_ps(W), one);
        const __m256 up = _mm256_cmp_ps(_mm256_fmsub_ps(next, s, W), _mm256_setzero_ps(), _CMP_LE_OQ);
        // The mask is -1 where the weight goes one up.
        corner[c] = _mm256_sub_epi32(corner[c], _mm256_castps_si256(_mm256_and_ps(up, below)));
    }
    return true;
}

// The map entries of 8 targets for bilinear sampling (sizes up to 2^24),
// as CImageMapper::MapRow, and their packed weights (PackWeights) unless
// packed is null; the first target is even, and packed points at its pair.
// floor(u) is a float, and u - floor(u) is exact wherever the source is
// inside; the range bounds are exact floats. Always inlined, so that its
// constants stay in registers across the row.
__attribute__((always_inline)) inline void BilinearEntries8(const Vector2* sources, int width,
                                                            int height, int32_t* offsets,
                                                            int32_t* weights, uint8_t* packed)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lastX = _mm256_set1_ps(static_cast<float>(width - 1));
    const __m256 lastY = _mm256_set1_ps(static_cast<float>(height - 1));
    const __m256d a = _mm256_castps_pd(_mm256_loadu_ps(&sources[0].x));
    const __m256d b = _mm256_castps_pd(_mm256_loadu_ps(&sources[4].x));
    // In-lane shuffles leave (u0 u1)(u4 u5)(u2 u3)(u6 u7), put in order.
    const int order = _MM_SHUFFLE(3, 1, 2, 0);
    const __m256 u = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b),
                                           _MM_SHUFFLE(2, 0, 2, 0))),
        order));
    const __m256 v = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b),
                                           _MM_SHUFFLE(3, 1, 3, 1))),
        order));
    const __m256 sx = _mm256_floor_ps(u), sy = _mm256_floor_ps(v);
    // Ordered comparisons: NaN is outside, and so is anything too large.
    const __m256 insideX = _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ),
                                         _mm256_cmp_ps(sx, lastX, _CMP_LT_OQ));
    const __m256 insideY = _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ),
                                         _mm256_cmp_ps(sy, lastY, _CMP_LT_OQ));
    const __m256 inside = _mm256_and_ps(insideX, insideY);
    const __m256i ix = _mm256_cvttps_epi32(_mm256_and_ps(sx, inside));
    const __m256i iy = _mm256_cvttps_epi32(_mm256_and_ps(sy, inside));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets),
                        _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(width)), ix));

    const __m256 fx = _mm256_sub_ps(u, sx), fy = _mm256_sub_ps(v, sy);
    __m256i corner[4];
    if (!ExactFloatWeights(fx, fy, sx, sy, inside, corner)) DoubleWeights(fx, fy, corner);
    const __m256i insideBits = _mm256_castps_si256(inside);
    for (int c = 0; c < 4; ++c) corner[c] = _mm256_and_si256(corner[c], insideBits);
    // Four per target, in the order TL, BL, TR, BR; in-lane unpacking leaves
    // targets 0 and 4 in p04, and so on.
    const __m256i t0 = _mm256_unpacklo_epi32(corner[0], corner[1]);
    const __m256i t1 = _mm256_unpacklo_epi32(corner[2], corner[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(corner[0], corner[1]);
    const __m256i t3 = _mm256_unpackhi_epi32(corner[2], corner[3]);
    const __m256i p04 = _mm256_unpacklo_epi64(t0, t1), p15 = _mm256_unpackhi_epi64(t0, t1);
    const __m256i p26 = _mm256_unpacklo_epi64(t2, t3), p37 = _mm256_unpackhi_epi64(t2, t3);
    const __m256i two[4] = {
        _mm256_permute2x128_si256(p04, p15, 0x20), _mm256_permute2x128_si256(p26, p37, 0x20),
        _mm256_permute2x128_si256(p04, p15, 0x31), _mm256_permute2x128_si256(p26, p37, 0x31)};
    for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights) + k, two[k]);
    if (!packed) return;
    // A pair's TL, TR of both targets to 128-bit lane 0, BL, BR to lane 1,
    // each to its low 3 bytes; then both lanes' 12 bytes side by side. The
    // first three pairs are stored 32 bytes wide, the next pair's store
    // overwriting the spare 8; the last one exactly.
    const char Z = -128;
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i squeeze = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z));
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    __m256i bytes[4];
    for (int k = 0; k < 4; ++k)
        bytes[k] = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(two[k], halves), squeeze), join);
    for (int k = 0; k < 3; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 2 * kPackedWeightBytes * k),
                            bytes[k]);
    uint8_t* last = packed + 6 * kPackedWeightBytes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm256_castsi256_si128(bytes[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(last + 16), _mm256_extracti128_si256(bytes[3], 1));
}

// The bilinear map entries of a row, 8 targets at a time (BilinearEntries8)
// from its first even target, an odd one before it done as the reference
// does it; with their packed weights unless packed (the map's, the row's
// targets being first onwards) is null. Returns how many it wrote, leaving
// the last few (all, for sizes beyond 2^24) to the caller.
inline int BilinearEntries(const Vector2* sources, int count, int width, int height,
                           int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first)
{
    if (width > (1 << 24) || height > (1 << 24) || count == 0) return 0;
    int i = 0;
    if (first % 2)
    {
        ReferenceMapRow(sources, 1, width, height, true, offsets, weights, packed, first);
        i = 1;
    }
    for (; i + 8 <= count; i += 8)
        BilinearEntries8(sources + i, width, height, offsets + i, weights + 4 * i,
                         packed ? packed + PackedTop(first + i) : nullptr);
    return i;
}

}  // namespace
