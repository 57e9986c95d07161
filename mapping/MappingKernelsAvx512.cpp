// PerformMapping's loops for AVX-512 (F, BW, VL). Compiled with those
// instructions enabled; entered only through the table after a CPU check.
#include "calibration/CameraModel.h"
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
__m512i PairControl(int a, int b)
{
    return _mm512_broadcast_i32x4(_mm_setr_epi8(static_cast<char>(a), Z, Z, Z,
                                                 static_cast<char>(b), Z, Z, Z,
                                                 static_cast<char>(8 + a), Z, Z, Z,
                                                 static_cast<char>(8 + b), Z, Z, Z));
}

// The packed weights of 8 pixels (PackWeights) as one 64-bit lane per
// pixel: (TL, TR) in top, (BL, BR) in bottom. 128-bit lane L takes the
// words of pair L that hold those weights, then each 3-byte weight is
// widened to 32 bits.
class WeightPairs
{
public:
    WeightPairs()
        : topWords_(PairWords(0)), bottomWords_(PairWords(1)),
          wide_(_mm512_broadcast_i32x4(
              _mm_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z)))
    {
    }
    void Load(const uint8_t* packed, __m512i& top, __m512i& bottom) const
    {
        const __m512i a = _mm512_loadu_si512(packed), b = _mm512_loadu_si512(packed + 32);
        top = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(a, topWords_, b), wide_);
        bottom = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(a, bottomWords_, b), wide_);
    }

private:
    // Words 0 to 2 (half 0, TL and TR) or 3 to 5 (half 1, BL and BR) after
    // 6L in lane L. Word d of the 24 is word d of a below 16, else word d -
    // 8 of b, index d + 8 of the pair.
    static __m512i PairWords(int half)
    {
        alignas(64) int32_t index[16];
        for (int k = 0; k < 16; ++k)
        {
            const int d = 6 * (k / 4) + 3 * half + (k % 4 < 2 ? k % 4 : 2);
            index[k] = d < 16 ? d : d + 8;
        }
        return _mm512_load_si512(index);
    }
    __m512i topWords_, bottomWords_, wide_;
};

// The packed weights of 4 pixels as 16 32-bit values, pixel k's TL, TR, BL,
// BR in 128-bit lane k: its words moved there, then widened.
__m512i Weights4(const uint8_t* packed, __m512i words, __m512i wide)
{
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi32(words, _mm512_loadu_si512(packed)), wide);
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

// The 8-byte words at top + 3 * o[0..7] and at bottom + 3 * o[0..7], one
// per 64-bit lane, loaded straight into vector registers (through general
// ones, 32-bit code would store halves and load them whole, which waits for
// the stores). Each offset serves both of its loads at once, so that 32-bit
// code need not keep eight of them in its seven general registers.
__attribute__((always_inline)) inline void Pairs(const uint8_t* top, const uint8_t* bottom,
                                                 const int32_t* o, __m512i& t, __m512i& b)
{
    // The second word of each pair loaded into the high half directly.
    auto load = [](const uint8_t* first, const uint8_t* second) {
        const __m128d low =
            _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)));
        return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(second)));
    };
    __m128i t2[4], b2[4];
    for (int k = 0; k < 4; ++k)
    {
        const int first = 3 * o[2 * k], second = 3 * o[2 * k + 1];
        t2[k] = load(top + first, top + second);
        b2[k] = load(bottom + first, bottom + second);
    }
    auto join = [](const __m128i* q) {
        const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(q[0]), q[1], 1);
        const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(q[2]), q[3], 1);
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    };
    t = join(t2);
    b = join(b2);
}

// Of four vectors holding one pixel's four products per 128-bit lane: in
// 32-bit lane k of each 128-bit lane, the sum of p[k]'s pixel there.
inline __m512i LaneSums(const __m512i p[4])
{
    const __m512i ab = _mm512_add_epi32(_mm512_unpacklo_epi32(p[0], p[1]),
                                        _mm512_unpackhi_epi32(p[0], p[1]));
    const __m512i cd = _mm512_add_epi32(_mm512_unpacklo_epi32(p[2], p[3]),
                                        _mm512_unpackhi_epi32(p[2], p[3]));
    return _mm512_add_epi32(_mm512_unpacklo_epi64(ab, cd), _mm512_unpackhi_epi64(ab, cd));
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
    // Of two packed pairs, each target's TL TR and BL BR words to its
    // 128-bit lane, then widened to TL, TR, BL, BR.
    const __m512i words =
        _mm512_setr_epi32(0, 1, 3, 4, 1, 2, 4, 5, 6, 7, 9, 10, 7, 8, 10, 11);
    const __m512i wide = _mm512_broadcast_i64x4(
        _mm256_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 8, 9, 10, Z, 11, 12, 13, Z, 2, 3, 4, Z, 5, 6,
                         7, Z, 10, 11, 12, Z, 13, 14, 15, Z));
    // The sums come out in the order 0, 4, 8, 12, 1, 5, ...
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        PrefetchSamples(in, below, offsets, i, n, 1);
        PrefetchPacked(packed, i, n, 3);
        __m512i p[4];
        for (int g = 0; g < 4; ++g)
        {
            const int32_t* o = offsets + i + 4 * g;
            const __m512i s =
                _mm512_cvtepu8_epi32(_mm_blend_epi16(Words(in, o), Words(below, o), 0xAA));
            p[g] = _mm512_mullo_epi32(
                s, Weights4(packed + kPackedWeightBytes * (i + 4 * g), words, wide));
        }
        // Per lane k: the sums of pixels k, 4 + k, 8 + k and 12 + k.
        const __m128i bytes =
            _mm512_cvtepi32_epi8(_mm512_srai_epi32(LaneSums(p), CImageMapper::kWeightBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(bytes, order));
    }
    CImageMapper::MapBilinearGray(in, out + i, offsets + i, weights + 4 * i, n - i, W);
}

void BilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                 const int32_t* weights, const uint8_t* packed, int n, int W)
{
    // 8 bytes read at 3o: TL then TR; at 3(o + W) - 2: two bytes before BL,
    // then BL and BR, ending on BR's last byte and so inside the image; those
    // shifted out, the bottom word is laid out as the top one.
    const uint8_t* below = in + 3 * W - 2;
    const __m512i control[3] = {PairControl(0, 3), PairControl(1, 4), PairControl(2, 5)};
    // Each 128-bit lane's two pixels to its bytes 0 to 5, then those three
    // 16-bit words of each lane side by side.
    const __m512i pack = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 4, 2, 8, 12, 10, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    alignas(64) int16_t words[32] = {};
    for (int k = 0; k < 12; ++k) words[k] = static_cast<int16_t>(8 * (k / 3) + k % 3);
    const __m512i compact = _mm512_load_si512(words);
    const WeightPairs pairs;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        PrefetchSamples(in, below, offsets, i, n, 3);
        PrefetchPacked(packed, i, n, 2);
        __m512i t, b;
        Pairs(in, below, offsets + i, t, b);
        b = _mm512_srli_epi64(b, 16);
        __m512i wTop, wBottom;
        pairs.Load(packed + kPackedWeightBytes * i, wTop, wBottom);
        // Per channel and 64-bit lane, two halves whose sum is the
        // reference's sum, term by term.
        __m512i s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = _mm512_add_epi32(
                _mm512_mullo_epi32(_mm512_shuffle_epi8(t, control[c]), wTop),
                _mm512_mullo_epi32(_mm512_shuffle_epi8(b, control[c]), wBottom));
        // (R low, G high) + (G low, R high) swapped: the sums of R and G,
        // whose values >> 22 are bytes 0 and 4 of each pixel's lane.
        const __m512i rg = _mm512_srai_epi32(
            _mm512_add_epi32(
                _mm512_mask_blend_epi32(0xAAAA, s[0], s[1]),
                _mm512_shuffle_epi32(_mm512_mask_blend_epi32(0xAAAA, s[1], s[0]), _MM_PERM_CDAB)),
            CImageMapper::kWeightBits);
        // B's sum in the high half, whose value >> 22 the 64-bit shift puts
        // in bits 16 to 23 (the bits below, its remainder, blended away).
        const __m512i b64 =
            _mm512_srli_epi64(_mm512_add_epi32(s[2], _mm512_slli_epi64(s[2], 32)),
                              32 + CImageMapper::kWeightBits - 16);
        const __m512i rgb = _mm512_mask_blend_epi16(0x22222222, rg, b64);
        const __m512i d = _mm512_permutexvar_epi16(compact, _mm512_shuffle_epi8(rgb, pack));
        _mm256_mask_storeu_epi16(out + 3 * i, 0xFFF, _mm512_castsi512_si256(d));
    }
    CImageMapper::MapBilinearRgb(in, out + 3 * i, offsets + i, weights + 4 * i, n - i, W);
}

// ComputeMap's row step, 8 targets at a time: for bilinear sampling as the
// AVX2 set does it, for nearest sampling in double precision, so that every
// entry comes out identical.
void MapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
            int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first)
{
    int i = 0;
    if (interpolate)
        i = BilinearEntries(sources, count, width, height, offsets, weights, packed, first);
    else
    {
        const __m512d zero = _mm512_setzero_pd(), half = _mm512_set1_pd(0.5);
        const __m512d lastX = _mm512_set1_pd(width - 1), lastY = _mm512_set1_pd(height - 1);
        const __m512i uIndex =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512i vIndex = _mm512_add_epi32(uIndex, _mm512_set1_epi32(1));
        const __m256i rowStride = _mm256_set1_epi32(width);
        // Half away from zero: w + 0.5 where w > 0, else w - 0.5, truncated.
        auto sourcePixel = [&](__m512d w) {
            const __mmask8 positive = _mm512_cmp_pd_mask(w, zero, _CMP_GT_OQ);
            const __m512d shifted = _mm512_mask_add_pd(_mm512_sub_pd(w, half), positive, w, half);
            return _mm512_roundscale_pd(shifted, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        };
        for (; i + 8 <= count; i += 8)
        {
            const __m512 uv = _mm512_loadu_ps(&sources[i].x);
            const __m512d sx = sourcePixel(
                _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutexvar_ps(uIndex, uv))));
            const __m512d sy = sourcePixel(
                _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutexvar_ps(vIndex, uv))));
            // Ordered comparisons: NaN is outside, and so is anything too large.
            const __mmask8 inside = _mm512_cmp_pd_mask(sx, zero, _CMP_GE_OQ) &
                                    _mm512_cmp_pd_mask(sx, lastX, _CMP_LT_OQ) &
                                    _mm512_cmp_pd_mask(sy, zero, _CMP_GE_OQ) &
                                    _mm512_cmp_pd_mask(sy, lastY, _CMP_LT_OQ);
            const __m256i ix = _mm512_maskz_cvttpd_epi32(inside, sx);
            const __m256i iy = _mm512_maskz_cvttpd_epi32(inside, sy);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + i),
                                _mm256_add_epi32(_mm256_mullo_epi32(iy, rowStride), ix));
        }
    }
    ReferenceMapRow(sources + i, count - i, width, height, interpolate, offsets + i,
                    weights ? weights + 4 * i : nullptr, packed, first + i);
}

// HomographyTransform and CCameraModel::ApplyLensDistortion for 16 targets
// at a time: the same single-precision operations in the same order (no
// fused multiply-add), so each result is the same float.
void SourceRow(const Matrix3* homography, const CCameraModel* camera, int y, int first, int count,
               Vector2* sources)
{
    const __m512i column = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_add_epi32(low, _mm512_set1_epi32(8));
    const __m512 row = _mm512_set1_ps(static_cast<float>(y));
    int x = first;
    for (; x + 16 <= count; x += 16)
    {
        __m512 px = _mm512_cvtepi32_ps(_mm512_add_epi32(column, _mm512_set1_epi32(x)));
        __m512 py = row;
        if (homography) HomographyLanes(*homography, px, py);
        if (camera) DistortLanes(*camera, px, py);
        float* out = &sources[x].x;
        _mm512_storeu_ps(out, _mm512_permutex2var_ps(px, low, py));
        _mm512_storeu_ps(out + 16, _mm512_permutex2var_ps(px, high, py));
    }
    ReferenceSourceRow(homography, camera, y, x, count, sources);
}

}  // namespace

// Hardware gathers lost to scalar loads for nearest sampling on the CPUs
// measured, so that stays scalar.
extern const MappingKernels kAvx512MappingKernels = {
    MappingIsa::Avx512, "avx512",    CImageMapper::MapNearestGray, NearestRgbByWords,
    BilinearGray,       BilinearRgb, 16,                           MapRow,
    SourceRow,
};
