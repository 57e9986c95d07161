// CExactMapper's loops for AVX-512 (F, BW, VL and VBMI, whose byte
// permutes across the whole vector take each block's samples out of its
// window's rows). Compiled with those instructions enabled; entered only
// through the table after a CPU check.
#include "mapping/ExactBlocks.h"
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

extern const ExactKernels kAvx2ExactKernels;

namespace {

const char Z = -128;  // byte shuffle: zero

// Per 64-bit lane: byte 0 of it, spread to all 8 bytes.
inline __m512i SpreadByte0(__m512i v)
{
    return _mm512_shuffle_epi8(
        v, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8)));
}

// Exact sampling of Rgb24 as the AVX2 set does it, a block at a time, the
// samples permuted out of the window's rows of 48 bytes: per target's
// 64-bit lane the 8 bytes from the top-left sample on, of its top row and
// of its bottom row (TL, TR, then two spare bytes); each row of a
// neighbourhood interpolated across by pmaddwd (R and G in one vector, B in
// another), then the rows down.
void ExactRgb(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
              std::size_t n)
{
    const std::ptrdiff_t row = 3 * std::ptrdiff_t(map.width);
    // The results' bytes in output order: target t's R and G in bytes 8t and
    // 8t + 4 of one vector, its B in byte 8t of another (64 on).
    alignas(64) uint8_t order[64] = {};
    for (int k = 0; k < 3 * kExactBlock; ++k) order[k] = static_cast<uint8_t>(8 * (k / 3) + (k % 3 == 2 ? 64 : 4 * (k % 3)));
    const __m512i pack = _mm512_load_si512(order);
    // Of a window byte v = dx + 16 dy: where the row dy starts, its first
    // sample's byte in the pair of rows (0, 1) or (2, 3), or (1, 2), that
    // holds it.
    alignas(64) uint8_t starts[64];
    for (int v = 0; v < 64; ++v) starts[v] = static_cast<uint8_t>(3 * (v % 16) + 64 * (v / 16 % 2));
    const __m512i start = _mm512_load_si512(starts);
    const __m512i bytes = _mm512_set1_epi64(0x0706050403020100);
    const __m512i twice = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i one = _mm512_set1_epi32(CExactMapper::kFractionOne);
    const __m512i mask = _mm512_set1_epi32(0xFFF);
    const __m512i round = _mm512_set1_epi32(1 << (CExactMapper::kSumBits - 1));
    // Per pixel's 64-bit lane, the pairs (left, right) of R and G, or of B.
    const __m512i pairsRG = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, Z, 3, Z, 1, Z, 4, Z, 8, Z, 11, Z, 9, Z, 12, Z));
    const __m512i pairsB = _mm512_broadcast_i32x4(
        _mm_setr_epi8(2, Z, 5, Z, Z, Z, Z, Z, 10, Z, 13, Z, Z, Z, Z, Z));
    const __mmask64 rowBytes = (1ull << (3 * kWindowColumns)) - 1;
    auto block = [=](std::size_t i, uint8_t* to) __attribute__((always_inline)) {
        const uint8_t* window = in + 3 * std::ptrdiff_t(map.windows[i / kExactBlock]);
        const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.entries + i));
        // One target's entry in both halves of its 64-bit lane.
        const __m512i e = _mm512_permutexvar_epi32(twice, _mm512_castsi256_si512(entries));
        const __m512i v = SpreadByte0(_mm512_srli_epi32(e, 24));
        const __m512i top = _mm512_add_epi8(_mm512_permutexvar_epi8(v, start), bytes);
        __m512i rows[kWindowRows], t, b;
        for (int k = 0; k < kWindowRows - 1; ++k)
            rows[k] = _mm512_maskz_loadu_epi8(rowBytes, window + k * row);
        if (!_mm256_test_epi32_mask(entries, _mm256_set1_epi32(2 << 28)))
        {
            // No dy of 2, as in most blocks: top rows in (0, 1), bottom
            // ones in (1, 2).
            t = _mm512_permutex2var_epi8(rows[0], top, rows[1]);
            b = _mm512_permutex2var_epi8(rows[1], top, rows[2]);
        }
        else
        {
            // The top row is dy, in rows (2, 3) where dy = 2; the bottom
            // one dy + 1, the other of its pair, in rows (2, 3) where dy >= 1.
            rows[3] = _mm512_maskz_loadu_epi8(rowBytes, window + 3 * row);
            const __m512i bottom = _mm512_xor_si512(top, _mm512_set1_epi8(64));
            const __mmask64 lowerTop = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(32));
            const __mmask64 lowerBottom = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(16));
            t = _mm512_mask_blend_epi8(lowerTop, _mm512_permutex2var_epi8(rows[0], top, rows[1]),
                                       _mm512_permutex2var_epi8(rows[2], top, rows[3]));
            b = _mm512_mask_blend_epi8(lowerBottom, _mm512_permutex2var_epi8(rows[0], bottom, rows[1]),
                                       _mm512_permutex2var_epi8(rows[2], bottom, rows[3]));
        }
        const __m512i fx = _mm512_and_si512(e, mask);
        // (gx, fx) as a 16-bit pair, and gy, fy, in both 32-bit halves.
        const __m512i x = _mm512_add_epi32(_mm512_sub_epi32(_mm512_slli_epi32(fx, 16), fx), one);
        const __m512i fy = _mm512_and_si512(_mm512_srli_epi32(e, 12), mask), gy = _mm512_sub_epi32(one, fy);
        auto across = [x](__m512i samples, __m512i pairs) {
            return _mm512_madd_epi16(_mm512_shuffle_epi8(samples, pairs), x);
        };
        auto down = [&](__m512i pairs) {
            const __m512i sum = _mm512_add_epi32(_mm512_mullo_epi32(across(t, pairs), gy),
                                                 _mm512_mullo_epi32(across(b, pairs), fy));
            return _mm512_srai_epi32(_mm512_add_epi32(sum, round), CExactMapper::kSumBits);
        };
        const __m512i rgb = _mm512_permutex2var_epi8(down(pairsRG), pack, down(pairsB));
        _mm256_mask_storeu_epi8(to, 0xFFFFFF, _mm512_castsi512_si256(rgb));
    };
    auto reference = [&](std::size_t i, std::size_t count, uint8_t* to) {
        CExactMapper::SampleRgb(in, to, map, i, count);
    };
    ForEachBlock(in, out, map, first, n, 3, block, reference);
}

// Grey takes the AVX2 set's loop: a block's 8 targets fill a 256-bit
// vector there, and half of a 512-bit one here, which on the AVX-512 CPU
// measured (two 256-bit halves per instruction) took up to a third longer.
void ExactGray(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
               std::size_t n)
{
    kAvx2ExactKernels.bilinearGray(in, out, map, first, n);
}

}  // namespace

extern const ExactKernels kAvx512ExactKernels = {MappingIsa::Avx512, "avx512", ExactGray, ExactRgb};
