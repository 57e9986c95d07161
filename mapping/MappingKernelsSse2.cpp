// PerformMapping's loops for SSE2, the baseline of both builds. SSE2 has no
// gather and no 32-bit multiply, so samples are fetched with scalar loads and
// the weights are split into 11-bit halves (w = h * 2^11 + l) for the 16-bit
// multiply-add: every partial sum stays exact and below 2^31.
#include "mapping/ExactBlocks.h"
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"
#include "mapping/ImageMapper.h"
#include "mapping/MappingKernels.h"

#include <emmintrin.h>

#include <cstring>

namespace {

uint32_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The samples of the 4 pixels at o[0..3], each 32-bit lane one pixel's
// bytes TL, TR, BL, BR.
inline __m128i GraySamples(const uint8_t* in, const int32_t* o, int W)
{
    uint32_t px[4];
    for (int k = 0; k < 4; ++k)
    {
        const uint8_t* p = in + o[k];
        px[k] = Load16(p) | Load16(p + W) << 16;
    }
    return _mm_setr_epi32(static_cast<int>(px[0]), static_cast<int>(px[1]),
                          static_cast<int>(px[2]), static_cast<int>(px[3]));
}

void BilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                  const int32_t* weights, const uint8_t*, int n, int W)
{
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi32(0x7FF);
    for (; i + 4 <= n; i += 4)
    {
        PrefetchSamples(in, in + W, offsets, i, n, 1);
        const __m128i bytes = GraySamples(in, offsets + i, W);
        const __m128i samples[2] = {_mm_unpacklo_epi8(bytes, zero),
                                    _mm_unpackhi_epi8(bytes, zero)};
        __m128i sums[2];
        for (int h = 0; h < 2; ++h)
        {
            // Weights reordered to TL, TR, BL, BR, split, and packed to
            // 16 bits for two pixels.
            const __m128i* w = reinterpret_cast<const __m128i*>(weights + 4 * (i + 2 * h));
            const __m128i w0 = _mm_shuffle_epi32(_mm_loadu_si128(w), _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i w1 =
                _mm_shuffle_epi32(_mm_loadu_si128(w + 1), _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i l = _mm_packs_epi32(_mm_and_si128(w0, low), _mm_and_si128(w1, low));
            const __m128i hi = _mm_packs_epi32(_mm_srli_epi32(w0, 11), _mm_srli_epi32(w1, 11));
            sums[h] = _mm_add_epi32(_mm_madd_epi16(samples[h], l),
                                    _mm_slli_epi32(_mm_madd_epi16(samples[h], hi), 11));
        }
        // sums hold (top, bottom) partial sums of pixels 0, 1 and 2, 3.
        const __m128 a = _mm_castsi128_ps(sums[0]), b = _mm_castsi128_ps(sums[1]);
        __m128i s = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                  _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        s = _mm_srai_epi32(s, CImageMapper::kWeightBits);
        s = _mm_packus_epi16(_mm_packs_epi32(s, s), zero);
        const int32_t four = _mm_cvtsi128_si32(s);
        std::memcpy(out + i, &four, 4);
    }
    CImageMapper::MapBilinearGray(in, out + i, offsets + i, weights + 4 * i, n - i, W);
}

void BilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                 const int32_t* weights, const uint8_t*, int n, int W)
{
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi32(0x7FF);
    const uint8_t* below = in + 3 * W - 2;
    // Every pixel but the last is stored as 4 bytes, the fourth being
    // overwritten by the next pixel.
    for (; i + 1 < n; ++i)
    {
        PrefetchSamples(in, below, offsets, i, n, 3);
        const int o3 = 3 * offsets[i];
        // 8 bytes at 3o: TL then TR; at 3(o + W) - 2, shifted by two:
        // BL then BR. Interleaved, each 16-bit pair is (top, bottom) of
        // one channel: R, G, B of the left column, then of the right.
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + o3));
        const __m128i b =
            _mm_srli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(below + o3)), 2);
        const __m128i x = _mm_unpacklo_epi8(t, b);
        const __m128i left = _mm_unpacklo_epi8(x, zero);   // R G B of left, R of right
        const __m128i right = _mm_unpackhi_epi8(x, zero);  // G B of right

        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * i));
        // 16-bit pairs: (TL, BL) low, (TR, BR) low, then the high halves.
        const __m128i p = _mm_packs_epi32(_mm_and_si128(w, low), _mm_srli_epi32(w, 11));
        const __m128i a = _mm_add_epi32(
            _mm_madd_epi16(left, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0))),
            _mm_slli_epi32(_mm_madd_epi16(left, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 2, 2, 2))), 11));
        const __m128i c = _mm_add_epi32(
            _mm_madd_epi16(right, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1))),
            _mm_slli_epi32(_mm_madd_epi16(right, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3))), 11));
        // a = left R, G, B and right R; c = right G, B.
        __m128i s = _mm_add_epi32(a, _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(c, 4)));
        s = _mm_srai_epi32(s, CImageMapper::kWeightBits);
        s = _mm_packus_epi16(_mm_packs_epi32(s, s), zero);
        const int32_t four = _mm_cvtsi128_si32(s);
        std::memcpy(out + 3 * i, &four, 4);
    }
    CImageMapper::MapBilinearRgb(in, out + 3 * i, offsets + i, weights + 4 * i, n - i, W);
}

// Per 32-bit lane of map entries (ExactMap): the 16-bit pairs (gx, fx)
// and (gy, fy), gx = 2048 - fx and gy = 2048 - fy, as pmaddwd multiplies
// them: fx << 16 - fx + 2048 borrows nothing, as fx <= 2048.
inline void FractionPairs(__m128i e, __m128i& x, __m128i& y)
{
    const __m128i one = _mm_set1_epi32(CExactMapper::kFractionOne);
    const __m128i mask = _mm_set1_epi32(0xFFF);
    const __m128i fx = _mm_and_si128(e, mask), fy = _mm_and_si128(_mm_srli_epi32(e, 12), mask);
    x = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(fx, 16), fx), one);
    y = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(fy, 16), fy), one);
}

inline __m128i Entries4(const ExactMap& map, std::size_t i)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(map.entries + i));
}

// gy * top + fy * bottom, rounded and shifted, per 32-bit lane, for top and
// bottom below 2^19 as 16-bit pairs (top, bottom) split at bit 11: low and
// high. top = high * 2^11 + low, so the sum is the exact one.
inline __m128i Vertical(__m128i low, __m128i high, __m128i y)
{
    const __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(high, y), 11),
                                      _mm_madd_epi16(low, y));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (CExactMapper::kSumBits - 1))),
                          CExactMapper::kSumBits);
}

// Exact sampling: each row of the neighbourhood interpolated across with
// pmaddwd (samples times gx and fx), then the two rows down; a block's
// samples fetched through the offsets its window gives.
void ExactGray(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
               std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi32(0x7FF);
    const int W = map.width;
    auto block = [=](std::size_t i, uint8_t* to) __attribute__((always_inline)) {
        int32_t o[kExactBlock];
        WindowOffsets(map, i, o);
        for (int h = 0; h < 2; ++h)
        {
            const __m128i bytes = GraySamples(in, o + 4 * h, W);
            __m128i x, y;
            FractionPairs(Entries4(map, i + 4 * h), x, y);
            // (top, bottom) of pixels 0, 1 and of 2, 3.
            const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi32(x, x));
            const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi32(x, x));
            const __m128i s = Vertical(_mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)),
                                       _mm_packs_epi32(_mm_srli_epi32(a, 11), _mm_srli_epi32(b, 11)), y);
            const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(s, s), zero));
            std::memcpy(to + 4 * h, &four, 4);
        }
    };
    auto reference = [&](std::size_t i, std::size_t count, uint8_t* to) {
        CExactMapper::SampleGray(in, to, map, i, count);
    };
    ForEachBlock(in, out, map, first, n, 1, block, reference);
}

// One pixel of ExactRgb, the k-th of x and y (FractionPairs); stores its 3
// bytes.
template <int k>
inline void ExactRgbPixel(const uint8_t* top, const uint8_t* below, uint8_t* out, __m128i x,
                          __m128i y)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi32(0x7FF);
    // As BilinearRgb: 8 bytes at 3o (TL, TR) and at 3(o + W) - 2 shifted by
    // two (BL, BR); each interleaved with itself 3 bytes on, the 16-bit
    // pairs (left, right) of R, G and B.
    auto rows = [zero](__m128i t) {
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(t, _mm_srli_si128(t, 3)), zero);
    };
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_srli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(below)), 2);
    const __m128i xk = _mm_shuffle_epi32(x, _MM_SHUFFLE(k, k, k, k));
    const __m128i yk = _mm_shuffle_epi32(y, _MM_SHUFFLE(k, k, k, k));
    const __m128i tops = _mm_madd_epi16(rows(t), xk), bottoms = _mm_madd_epi16(rows(b), xk);
    // Per channel the 16-bit pair (top, bottom), low and high parts.
    const __m128i l = _mm_or_si128(_mm_and_si128(tops, low),
                                   _mm_slli_epi32(_mm_and_si128(bottoms, low), 16));
    const __m128i h = _mm_or_si128(_mm_srli_epi32(tops, 11),
                                   _mm_slli_epi32(_mm_srli_epi32(bottoms, 11), 16));
    const __m128i s = Vertical(l, h, yk);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(s, s), zero));
    std::memcpy(out, &four, 3);
}

void ExactRgb(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
              std::size_t n)
{
    const uint8_t* below = in + 3 * map.width - 2;
    auto block = [=](std::size_t i, uint8_t* to) __attribute__((always_inline)) {
        int32_t o[kExactBlock];
        WindowOffsets(map, i, o);
        for (int h = 0; h < 2; ++h)
        {
            __m128i x, y;
            FractionPairs(Entries4(map, i + 4 * h), x, y);
            const int32_t* p = o + 4 * h;
            uint8_t* at = to + 12 * h;
            ExactRgbPixel<0>(in + 3 * p[0], below + 3 * p[0], at, x, y);
            ExactRgbPixel<1>(in + 3 * p[1], below + 3 * p[1], at + 3, x, y);
            ExactRgbPixel<2>(in + 3 * p[2], below + 3 * p[2], at + 6, x, y);
            ExactRgbPixel<3>(in + 3 * p[3], below + 3 * p[3], at + 9, x, y);
        }
    };
    auto reference = [&](std::size_t i, std::size_t count, uint8_t* to) {
        CExactMapper::SampleRgb(in, to, map, i, count);
    };
    ForEachBlock(in, out, map, first, n, 3, block, reference);
}

}  // namespace

extern const ExactKernels kSse2ExactKernels = {MappingIsa::Sse2, "sse2", ExactGray, ExactRgb};

// Nearest sampling gathers bytes, which needs scalar loads either way.
extern const MappingKernels kSse2MappingKernels = {
    MappingIsa::Sse2, "sse2",      CImageMapper::MapNearestGray, NearestRgbByWords,
    BilinearGray,     BilinearRgb, 20,                           ReferenceMapRow,
    ReferenceSourceRow,
};
