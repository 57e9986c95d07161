// PerformMapping's loops for AVX2. Compiled with AVX2 enabled; entered only
// through the table after a CPU check.
#include "mapping/ImageMapper.h"
#include "mapping/MappingKernels.h"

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

// The weights of 4 pixels (TL, BL, TR, BR each) as one 64-bit lane per
// pixel: (TL, TR) in top, (BL, BR) in bottom.
void WeightPairs(const int32_t* w, __m256i& top, __m256i& bottom)
{
    const int order = _MM_SHUFFLE(3, 1, 2, 0);  // TL TR BL BR; also lanes 0, 2, 1, 3
    const __m256i a = _mm256_shuffle_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), order);
    const __m256i b = _mm256_shuffle_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8)), order);
    // In-lane unpacking leaves the pixels in the order 0, 2, 1, 3.
    top = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), order);
    bottom = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), order);
}

// Per 64-bit lane: (top samples . top weights + bottom samples . bottom
// weights) >> 22 in the low 32 bits, the reference's sum term by term.
__m256i Blend(__m256i top, __m256i bottom, __m256i wTop, __m256i wBottom)
{
    __m256i s = _mm256_add_epi32(_mm256_mullo_epi32(top, wTop), _mm256_mullo_epi32(bottom, wBottom));
    s = _mm256_add_epi32(s, _mm256_srli_epi64(s, 32));
    return _mm256_srai_epi32(s, CImageMapper::kWeightBits);
}

// The samples of the bilinear loops are fetched with scalar loads into a
// small buffer: on the CPUs measured, a hardware gather costs several times
// more per element than a plain load.
void BilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                  const int32_t* weights, int n, int W)
{
    alignas(16) uint16_t top[8], bottom[8];  // (TL, TR) and (BL, BR) bytes per pixel
    // Byte 0 of each 64-bit lane holds a result.
    const __m256i pack = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 8, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    // Reference loop for the first few, then the vector loop from there.
    int i = LeadingPixels(weights, n, 32);
    CImageMapper::MapBilinearGray(in, out, offsets, weights, i, W);
    for (; i + 8 <= n; i += 8)
    {
        for (int k = 0; k < 8; ++k)
        {
            const uint8_t* p = in + offsets[i + k];
            std::memcpy(&top[k], p, 2);
            std::memcpy(&bottom[k], p + W, 2);
        }
        __m128i halves[2];
        for (int h = 0; h < 2; ++h)
        {
            // Zero-extending the byte pairs gives one 64-bit lane per pixel.
            const __m256i t = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 4 * h)));
            const __m256i b = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + 4 * h)));
            __m256i wTop, wBottom;
            WeightPairs(weights + 4 * (i + 4 * h), wTop, wBottom);
            const __m256i s = _mm256_shuffle_epi8(Blend(t, b, wTop, wBottom), pack);
            halves[h] = _mm_unpacklo_epi16(_mm256_castsi256_si128(s),
                                           _mm256_extracti128_si256(s, 1));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_unpacklo_epi32(halves[0], halves[1]));
    }
    CImageMapper::MapBilinearGray(in, out + i, offsets + i, weights + 4 * i, n - i, W);
}

void BilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                 const int32_t* weights, int n, int W)
{
    // 8 bytes read at 3o: TL then TR; at 3(o + W) - 2: two bytes before BL,
    // then BL and BR, ending on BR's last byte and so inside the image.
    const uint8_t* below = in + 3 * W - 2;
    const __m256i topControl[3] = {PairControl(0, 3), PairControl(1, 4), PairControl(2, 5)};
    const __m256i bottomControl[3] = {PairControl(2, 5), PairControl(3, 6), PairControl(4, 7)};
    // R, G, B in bytes 0-2 of each 64-bit lane, packed to 6 bytes per lane.
    const __m256i pack = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 8, 9, 10, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    alignas(32) uint64_t top[4], bottom[4];
    // Reference loop for the first few, then the vector loop from there.
    int i = LeadingPixels(weights, n, 32);
    CImageMapper::MapBilinearRgb(in, out, offsets, weights, i, W);
    for (; i + 4 <= n; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const int o3 = 3 * offsets[i + k];
            std::memcpy(&top[k], in + o3, 8);
            std::memcpy(&bottom[k], below + o3, 8);
        }
        const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(top));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom));
        __m256i wTop, wBottom;
        WeightPairs(weights + 4 * i, wTop, wBottom);
        __m256i rgb = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c)
        {
            // Each value is below 256, so the three fit side by side.
            const __m256i v = Blend(_mm256_shuffle_epi8(t, topControl[c]),
                                    _mm256_shuffle_epi8(b, bottomControl[c]), wTop, wBottom);
            rgb = _mm256_or_si256(rgb, _mm256_slli_epi32(v, 8 * c));
        }
        rgb = _mm256_shuffle_epi8(rgb, pack);
        const __m128i twelve = _mm_or_si128(_mm256_castsi256_si128(rgb),
                                            _mm_slli_si128(_mm256_extracti128_si256(rgb, 1), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i), twelve);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8));
        std::memcpy(out + 3 * i + 8, &last, 4);
    }
    CImageMapper::MapBilinearRgb(in, out + 3 * i, offsets + i, weights + 4 * i, n - i, W);
}

}  // namespace

// Hardware gathers lost to scalar loads for nearest sampling on the CPUs
// measured, so only the bilinear loops are vectorised here.
extern const MappingKernels kAvx2MappingKernels = {
    MappingIsa::Avx2, "avx2",      CImageMapper::MapNearestGray, NearestRgbByWords,
    BilinearGray,     BilinearRgb, CImageMapper::MapRow,         ReferenceSourceRow,
};
