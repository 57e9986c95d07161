// PerformMapping's loops for AVX2. Compiled with AVX2 enabled; entered only
// through the table after a CPU check.
#include "calibration/CameraModel.h"
#include "mapping/ExactBlocks.h"
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"
#include "mapping/ImageMapper.h"
#include "mapping/MappingKernels.h"
#include "mapping/SourceLanes.h"
#include "mapping/WeightLanes.h"

#include <immintrin.h>

#include <cstring>

namespace {

const char Z = -128;  // byte shuffle: zero

// Byte shuffle that puts bytes a and b of each 64-bit lane, zero-extended,
// into its two 32-bit halves.
__m256i PairControl(int a, int b)
{
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(static_cast<char>(a), Z, Z, Z,
                                                     static_cast<char>(b), Z, Z, Z,
                                                     static_cast<char>(8 + a), Z, Z, Z,
                                                     static_cast<char>(8 + b), Z, Z, Z));
}

// The 3-byte weights of two packed pairs (PackWeights), both targets' TL,
// TR or both targets' BL, BR: those at p in 128-bit lane 0, at q in lane 1,
// widened to 32 bits, one 64-bit lane per target.
__m256i PairWeights(const uint8_t* p, const uint8_t* q)
{
    const __m256i wide = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z));
    return _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q),
                                                   reinterpret_cast<const __m128i*>(p)),
                               wide);
}

// The 4-byte words at base + o[0..3], loaded straight into the vector: a
// vector load from a buffer of scalar stores would wait for the stores.
__m128i Words(const uint8_t* base, const int32_t* o)
{
    int32_t v[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&v[k], base + o[k], 4);
    __m128i r = _mm_cvtsi32_si128(v[0]);
    r = _mm_insert_epi32(r, v[1], 1);
    r = _mm_insert_epi32(r, v[2], 2);
    return _mm_insert_epi32(r, v[3], 3);
}

// The 8-byte words at base + 3 p[0], 3 p[1] and base + 3 q[0], 3 q[1], one
// per 64-bit lane, loaded straight into vector registers (through general ones,
// 32-bit code would store halves and load them whole, which waits for the
// stores).
__attribute__((always_inline)) inline __m256i Pairs(const uint8_t* base, const int32_t* p,
                                                    const int32_t* q)
{
    // The second word of each pair loaded into the high half directly.
    auto two = [&](const int32_t* o) {
        const __m128d low = _mm_castsi128_pd(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 3 * o[0])));
        return _mm_castpd_si128(
            _mm_loadh_pd(low, reinterpret_cast<const double*>(base + 3 * o[1])));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(two(p)), two(q), 1);
}

// The samples of the bilinear loops are fetched with scalar loads: on the
// CPUs measured, a hardware gather costs several times more per element
// than a plain load.
//
// GrayScale takes two 4-byte words per pixel, TL TR at o and BL BR ending
// on o + W + 1 (so never past the image), merged into TL TR BL BR. Each
// 128-bit lane then holds one pixel's samples in the order of its packed
// weights, and the four products of each pixel are summed across the lane.
void BilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                  const int32_t* weights, const uint8_t* packed, int n, int W)
{
    const uint8_t* below = in + W - 2;
    // A packed pair's weights (24 bytes), each target's TL TR and BL BR
    // words to its 128-bit lane, then widened to TL, TR, BL, BR.
    const __m256i words = _mm256_setr_epi32(0, 1, 3, 4, 1, 2, 4, 5);
    const __m256i wide = _mm256_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 8, 9, 10, Z, 11, 12, 13, Z,
                                          2, 3, 4, Z, 5, 6, 7, Z, 10, 11, 12, Z, 13, 14, 15, Z);
    // Byte 0 of each 32-bit lane holds a result.
    const __m256i pack = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        PrefetchSamples(in, below, offsets, i, n, 1);
        PrefetchPacked(packed, i, n, 2);
        __m256i p[4];
        for (int g = 0; g < 2; ++g)
        {
            const int32_t* o = offsets + i + 4 * g;
            const __m128i s = _mm_blend_epi16(Words(in, o), Words(below, o), 0xAA);
            for (int h = 0; h < 2; ++h)
            {
                const int j = 2 * g + h;  // pixels 2j and 2j + 1
                const __m256i w = _mm256_shuffle_epi8(
                    _mm256_permutevar8x32_epi32(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                            packed + kPackedWeightBytes * (i + 2 * j))),
                        words),
                    wide);
                p[j] = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(h ? _mm_srli_si128(s, 8) : s), w);
            }
        }
        // Per lane k: the sums of pixels k, 2 + k, 4 + k and 6 + k.
        const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(p[0], p[1]),
                                            _mm256_unpackhi_epi32(p[0], p[1]));
        const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(p[2], p[3]),
                                            _mm256_unpackhi_epi32(p[2], p[3]));
        const __m256i sum = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd),
                                             _mm256_unpackhi_epi64(ab, cd));
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_srai_epi32(sum, CImageMapper::kWeightBits), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_unpacklo_epi8(_mm256_castsi256_si128(bytes),
                                           _mm256_extracti128_si256(bytes, 1)));
    }
    CImageMapper::MapBilinearGray(in, out + i, offsets + i, weights + 4 * i, n - i, W);
}

// Stores the 24 bytes of 8 Rgb24 pixels from the two vectors of pixels 0, 1
// | 4, 5 and 2, 3 | 6, 7, each pixel's R, B and G in bytes 0, 2 and 4 of
// its 64-bit lane: each 128-bit lane's four pixels to its first 12 bytes,
// then both lanes' 12 side by side.
inline void StoreRgb8(uint8_t* out, __m256i first, __m256i second)
{
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 4, 2, 8, 12, 10, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(Z, Z, Z, Z, Z, Z, 0, 4, 2, 8, 12, 10, Z, Z, Z, Z));
    const __m256i rgb = _mm256_or_si256(_mm256_shuffle_epi8(first, low),
                                        _mm256_shuffle_epi8(second, high));
    const __m256i d = _mm256_permutevar8x32_epi32(rgb, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(d));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(d, 1));
}

void BilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                 const int32_t* weights, const uint8_t* packed, int n, int W)
{
    // 8 bytes read at 3o: TL then TR; at 3(o + W) - 2: two bytes before BL,
    // then BL and BR, ending on BR's last byte and so inside the image; those
    // shifted out, the bottom word is laid out as the top one.
    const uint8_t* below = in + 3 * W - 2;
    const __m256i control[3] = {PairControl(0, 3), PairControl(1, 4), PairControl(2, 5)};
    // Pixels p, p + 1 and q, q + 1 (p and q even, so the packed pairs start
    // there): R in byte 0, B in byte 2 and G in byte 4 of each pixel's
    // 64-bit lane.
    auto four = [&](int p, int q) {
        const __m256i t = Pairs(in, offsets + p, offsets + q);
        const __m256i b = _mm256_srli_epi64(Pairs(below, offsets + p, offsets + q), 16);
        const uint8_t* pairP = packed + kPackedWeightBytes * p;
        const uint8_t* pairQ = packed + kPackedWeightBytes * q;
        const __m256i wTop = PairWeights(pairP, pairQ);
        const __m256i wBottom = PairWeights(pairP + 12, pairQ + 12);
        // Per channel and 64-bit lane, two halves whose sum is the
        // reference's sum, term by term.
        __m256i s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_shuffle_epi8(t, control[c]), wTop),
                _mm256_mullo_epi32(_mm256_shuffle_epi8(b, control[c]), wBottom));
        // (R low, G high) + (G low, R high) swapped: the sums of R and G.
        const __m256i rg = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_blend_epi32(s[0], s[1], 0xAA),
                             _mm256_shuffle_epi32(_mm256_blend_epi32(s[1], s[0], 0xAA), 0xB1)),
                             CImageMapper::kWeightBits);
        // B's sum in the high half, whose value >> 22 the 64-bit shift puts
        // in bits 16 to 23 (the bits below, its remainder, blended away).
        const __m256i b64 =
            _mm256_srli_epi64(_mm256_add_epi32(s[2], _mm256_slli_epi64(s[2], 32)),
                              32 + CImageMapper::kWeightBits - 16);
        return _mm256_blend_epi16(rg, b64, 0x22);
    };
    // Eight pixels a step: 0, 1 | 4, 5 and 2, 3 | 6, 7.
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        PrefetchSamples(in, below, offsets, i, n, 3);
        PrefetchPacked(packed, i, n, 2);
        StoreRgb8(out + 3 * i, four(i, i + 4), four(i + 2, i + 6));
    }
    CImageMapper::MapBilinearRgb(in, out + 3 * i, offsets + i, weights + 4 * i, n - i, W);
}

// ComputeMap's row step: bilinear 8 targets at a time (BilinearEntries);
// nearest 4 at a time in double precision, with the reference's rounding,
// so that every entry comes out identical; the last few as the reference.
void MapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
            int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first)
{
    int i = 0;
    if (interpolate)
        i = BilinearEntries(sources, count, width, height, offsets, weights, packed, first);
    else
    {
        const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
        const __m256d lastX = _mm256_set1_pd(width - 1), lastY = _mm256_set1_pd(height - 1);
        const __m256i uvOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m128i rowStride = _mm_set1_epi32(width);
        // Half away from zero: w + 0.5 where w > 0, else w - 0.5, truncated.
        auto sourcePixel = [&](__m256d w) {
            const __m256d positive = _mm256_cmp_pd(w, zero, _CMP_GT_OQ);
            const __m256d shifted =
                _mm256_blendv_pd(_mm256_sub_pd(w, half), _mm256_add_pd(w, half), positive);
            return _mm256_round_pd(shifted, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        };
        // Lanes outside may hold anything; masked to +0, they convert to 0.
        auto toInt = [](__m256d x, __m256d inside) {
            return _mm256_cvttpd_epi32(_mm256_and_pd(x, inside));
        };
        for (; i + 4 <= count; i += 4)
        {
            const __m256 uv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(&sources[i].x), uvOrder);
            const __m256d sx = sourcePixel(_mm256_cvtps_pd(_mm256_castps256_ps128(uv)));
            const __m256d sy = sourcePixel(_mm256_cvtps_pd(_mm256_extractf128_ps(uv, 1)));
            // Ordered comparisons: NaN is outside, and so is anything too large.
            const __m256d insideX = _mm256_and_pd(_mm256_cmp_pd(sx, zero, _CMP_GE_OQ),
                                                  _mm256_cmp_pd(sx, lastX, _CMP_LT_OQ));
            const __m256d insideY = _mm256_and_pd(_mm256_cmp_pd(sy, zero, _CMP_GE_OQ),
                                                  _mm256_cmp_pd(sy, lastY, _CMP_LT_OQ));
            const __m256d inside = _mm256_and_pd(insideX, insideY);
            const __m128i ix = toInt(sx, inside), iy = toInt(sy, inside);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + i),
                             _mm_add_epi32(_mm_mullo_epi32(iy, rowStride), ix));
        }
    }
    ReferenceMapRow(sources + i, count - i, width, height, interpolate, offsets + i,
                    weights ? weights + 4 * i : nullptr, packed, first + i);
}

// HomographyTransform and CCameraModel::ApplyLensDistortion for 8 targets
// at a time: the same single-precision operations in the same order (no
// fused multiply-add), so each result is the same float. Without a
// homography every target of the row has the same y, and what depends on it
// alone is computed once.
template <bool kHomography>
void SourceRowOf(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                 int count, Vector2* sources)
{
    const __m256i column = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 row = _mm256_set1_ps(static_cast<float>(y));
    int x = first;
    for (; x + 8 <= count; x += 8)
    {
        __m256 px = _mm256_cvtepi32_ps(_mm256_add_epi32(column, _mm256_set1_epi32(x)));
        __m256 py = row;
        if (kHomography) HomographyLanes(*homography, px, py);
        if (camera) DistortLanes(*camera, px, py);
        // Interleaved: (px, py) per target.
        const __m256 low = _mm256_unpacklo_ps(px, py), high = _mm256_unpackhi_ps(px, py);
        float* out = &sources[x].x;
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    ReferenceSourceRow(homography, camera, y, x, count, sources);
}

void SourceRow(const Matrix3* homography, const CCameraModel* camera, int y, int first, int count,
               Vector2* sources)
{
    if (homography)
        SourceRowOf<true>(homography, camera, y, first, count, sources);
    else
        SourceRowOf<false>(homography, camera, y, first, count, sources);
}

inline __m256i Entries8(const ExactMap& map, std::size_t i)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.entries + i));
}

// Exact sampling of grey, a block at a time: per target's 32-bit lane its
// top samples (TL, TR) and, in another vector, its bottom ones (BL, BR), as
// 16-bit pairs, shuffled out of the window's rows of 16 bytes, each
// broadcast to both 128-bit lanes (the last only where a target has dy =
// 2); each pair across by pmaddwd with (gx, fx), then gy top + fy bottom.
//
// A sample's byte in the window is 16 row + column, 16 dy + dx for TL. For
// the shuffle of row k, (v ^ 16 k) + 0x70 (saturated) keeps the column
// where v is in row k and sets the top bit (a zero) where it is not; the
// bottom samples of row k are the top ones the index of row k - 1 finds.
void ExactGray(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
               std::size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(CExactMapper::kFractionOne);
    const __m256i mask = _mm256_set1_epi32(0xFFF);
    const __m256i round = _mm256_set1_epi32(1 << (CExactMapper::kSumBits - 1));
    // Per target's entry, its byte dx + 16 dy to bytes 0 and 2, then TR's
    // one on and the top bit in bytes 1 and 3 (zeros).
    const __m256i spread = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(3, Z, 3, Z, 7, Z, 7, Z, 11, Z, 11, Z, 15, Z, 15, Z));
    const __m256i right = _mm256_set1_epi32(static_cast<int>(0x80018000u));
    auto block = [=](std::size_t i, uint8_t* to) __attribute__((always_inline)) {
        const uint8_t* window = in + map.windows[i / kExactBlock];
        const __m256i e = Entries8(map, i);
        const __m256i v = _mm256_add_epi8(_mm256_shuffle_epi8(e, spread), right);
        auto index = [&](int k) {
            return _mm256_adds_epu8(_mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(16 * k))),
                                    _mm256_set1_epi8(0x70));
        };
        auto row = [&](int k) {
            return _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + k * map.width)));
        };
        const __m256i index0 = index(0), index1 = index(1);
        const __m256i row1 = row(1), row2 = row(2);
        __m256i top = _mm256_or_si256(_mm256_shuffle_epi8(row(0), index0), _mm256_shuffle_epi8(row1, index1));
        __m256i bottom = _mm256_or_si256(_mm256_shuffle_epi8(row1, index0), _mm256_shuffle_epi8(row2, index1));
        if (!_mm256_testz_si256(e, _mm256_set1_epi32(2 << 28)))
        {
            const __m256i index2 = index(2);
            top = _mm256_or_si256(top, _mm256_shuffle_epi8(row2, index2));
            bottom = _mm256_or_si256(bottom, _mm256_shuffle_epi8(row(3), index2));
        }
        // (gx, fx) as a 16-bit pair: fx << 16 - fx + 2048 borrows nothing,
        // as fx <= 2048.
        const __m256i fx = _mm256_and_si256(e, mask);
        const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(e, 12), mask);
        const __m256i x = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(fx, 16), fx), one);
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_madd_epi16(top, x), _mm256_sub_epi32(one, fy)),
                             _mm256_mullo_epi32(_mm256_madd_epi16(bottom, x), fy)),
            round);
        const __m256i words = _mm256_srai_epi32(sum, CExactMapper::kSumBits);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(words, words), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                         _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes),
                                            _mm256_extracti128_si256(bytes, 1)));
    };
    auto reference = [&](std::size_t i, std::size_t count, uint8_t* to) {
        CExactMapper::SampleGray(in, to, map, i, count);
    };
    ForEachBlock(in, out, map, first, n, 1, block, reference);
}

// Exact sampling of Rgb24, a target per 128-bit lane: targets k and k + 4
// of the block share a vector, so that a target's weights are broadcast to
// its lane by one in-lane shuffle. Each lane takes its target's top row with
// one 16-byte load (TL, TR in bytes 0 to 5) and its bottom row with another
// ending on BR (BL, BR in bytes 10 to 15, so never past the image); the
// pairs (left, right) of R, G and B of a row go to three 32-bit lanes, a
// fourth is spare. AVX2's byte shuffles stay within 16-byte lanes, so the
// window's rows of 48 bytes cannot be permuted whole as the AVX-512 loop
// does, and the loads take the samples straight from the rows instead.
//
// Across by pmaddwd with (gx, fx); down as 2048 top + fy (bottom - top),
// which is the reference's sum term by term (2048 top by a multiply too: on
// the CPU measured, the shifts share the shuffles' two ports and the
// multiplies have room). The rounding (sum + 2^21) >> 22 is taken on the
// sum's high 16 bits h, as (h + 32) >> 6 by pmulhrsw with 2^9, which is the
// same integer. The neighbourhoods' offsets come from scalar loads, which
// leave the vector units to the sums (faster by a fifth than computing them
// in a vector and taking them out).
void ExactRgb(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
              std::size_t n)
{
    const uint8_t* below = in + 3 * map.width - 10;
    const __m256i pairsTop = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, Z, 3, Z, 1, Z, 4, Z, 2, Z, 5, Z, Z, Z, Z, Z));
    const __m256i pairsBottom = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(10, Z, 13, Z, 11, Z, 14, Z, 12, Z, 15, Z, Z, Z, Z, Z));
    // Per lane, its four targets' R, G and B in order.
    const __m256i packRgb = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 2, 4, 1, 3, 5, 8, 10, 12, 9, 11, 13, Z, Z, Z, Z));
    // Of a target's byte dx + 16 dy (its entry's top byte), the byte offset
    // of its neighbourhood from the window's.
    int32_t place[16 * kWindowRows];
    for (int v = 0; v < 16 * kWindowRows; ++v) place[v] = 3 * (v % 16 + v / 16 * map.width);
    const __m256i one = _mm256_set1_epi32(CExactMapper::kFractionOne);
    const __m256i mask = _mm256_set1_epi32(0xFFF);
    auto block = [=, &place](std::size_t i, uint8_t* to) __attribute__((always_inline)) {
        const __m256i e = Entries8(map, i);
        const std::ptrdiff_t window = 3 * std::ptrdiff_t(map.windows[i / kExactBlock]);
        int32_t o[kExactBlock];
        for (int k = 0; k < kExactBlock; ++k) o[k] = place[map.entries[i + k] >> 24 & 63];
        const uint8_t* const top = in + window;
        const uint8_t* const bottom = below + window;
        // (gx, fx) as a 16-bit pair: fx << 16 - fx + 2048 borrows nothing,
        // as fx <= 2048.
        const __m256i fx = _mm256_and_si256(e, mask);
        const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(e, 12), mask);
        const __m256i x = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(fx, 16), fx), one);
        // Targets k and k + 4, with their weights xk and fyk in their lanes.
        auto sum = [&](int k, __m256i xk, __m256i fyk) __attribute__((always_inline)) {
            const __m256i t = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(top + o[k + 4]),
                                                  reinterpret_cast<const __m128i*>(top + o[k]));
            const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bottom + o[k + 4]),
                                                  reinterpret_cast<const __m128i*>(bottom + o[k]));
            const __m256i upper = _mm256_madd_epi16(_mm256_shuffle_epi8(t, pairsTop), xk);
            const __m256i lower = _mm256_madd_epi16(_mm256_shuffle_epi8(b, pairsBottom), xk);
            return _mm256_add_epi32(_mm256_mullo_epi32(upper, one),
                                    _mm256_mullo_epi32(_mm256_sub_epi32(lower, upper), fyk));
        };
        const __m256i s0 = sum(0, _mm256_shuffle_epi32(x, 0x00), _mm256_shuffle_epi32(fy, 0x00));
        const __m256i s1 = sum(1, _mm256_shuffle_epi32(x, 0x55), _mm256_shuffle_epi32(fy, 0x55));
        const __m256i s2 = sum(2, _mm256_shuffle_epi32(x, 0xAA), _mm256_shuffle_epi32(fy, 0xAA));
        const __m256i s3 = sum(3, _mm256_shuffle_epi32(x, 0xFF), _mm256_shuffle_epi32(fy, 0xFF));
        // The high halves of two vectors of sums side by side, rounded.
        auto high = [](__m256i a, __m256i b) {
            const __m256i h = _mm256_blend_epi16(_mm256_srli_epi32(a, 16), b, 0xAA);
            return _mm256_mulhrs_epi16(h, _mm256_set1_epi16(512));
        };
        // Lane 0: targets 0 to 3, lane 1: 4 to 7, as R, G and B of two
        // targets word by word, then two spares.
        const __m256i rgb = _mm256_packus_epi16(high(s0, s1), high(s2, s3));
        const __m256i d = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgb, packRgb),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(d));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_extracti128_si256(d, 1));
    };
    auto reference = [&](std::size_t i, std::size_t count, uint8_t* to) {
        CExactMapper::SampleRgb(in, to, map, i, count);
    };
    ForEachBlock(in, out, map, first, n, 3, block, reference);
}

}  // namespace

extern const ExactKernels kAvx2ExactKernels = {MappingIsa::Avx2, "avx2", ExactGray, ExactRgb};

// Hardware gathers lost to scalar loads for nearest sampling on the CPUs
// measured, so only the bilinear loops are vectorised here.
extern const MappingKernels kAvx2MappingKernels = {
    MappingIsa::Avx2, "avx2",      CImageMapper::MapNearestGray, NearestRgbByWords,
    BilinearGray,     BilinearRgb, 16,                           MapRow,
    SourceRow,
};
