// The lens source rows eight rays at a time (AVX-512, double precision; no
// fused multiply-adds, whose single rounding the reference does not have).
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <immintrin.h>

namespace {

struct Avx512Row
{
    using Tail = LensRowLanes::ScalarRowOf<Avx512Row>;
    static constexpr int kCount = 8;
    using V = __m512d;
    using M = decltype(V() > V());
    static V Splat(double x) { return _mm512_set1_pd(x); }
    static V Sqrt(V x) { return _mm512_sqrt_pd(x); }
    static V Select(M m, V a, V b) { return m ? a : b; }
    static M And(M a, M b) { return a & b; }
    static M Or(M a, M b) { return a | b; }
    static V Columns(double first)
    {
        return _mm512_add_pd(_mm512_set1_pd(first), _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static void Store(V u, V v, Vector2* out)
    {
        const __m256 fu = _mm512_cvtpd_ps(u), fv = _mm512_cvtpd_ps(v);
        const __m256 low = _mm256_unpacklo_ps(fu, fv), high = _mm256_unpackhi_ps(fu, fv);
        _mm256_storeu_ps(&out[0].x, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(&out[4].x, _mm256_permute2f128_ps(low, high, 0x31));
    }
};

void SourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<Avx512Row>(row, y, first, count, sources);
}

// A bilinear map's entries, a block of 8 targets at a time (or two).
struct Avx512Entries
{
    // Two blocks a vector.
    static constexpr int kBlockLanes = 16;
    using Lanes = EntryLanes::Lanes<8>;
    using Pair = EntryLanes::Lanes<16>;
    static Lanes::I Round(Lanes::F x) { return (Lanes::I)_mm256_cvtps_epi32((__m256)x); }
    static Pair::I Round(Pair::F x) { return (Pair::I)_mm512_cvtps_epi32((__m512)x); }
};

void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    EntryLanes::BilinearRow<Avx512Entries>(sources, count, width, height, sx, sy, fractions, inside);
}

void BilinearBlocks(const Vector2* sources, int blocks, int width, int height, uint32_t* entries,
                    int32_t* windows, uint8_t* inside, uint8_t* fits)
{
    EntryLanes::BilinearBlocks<Avx512Entries>(sources, blocks, width, height, entries, windows, inside, fits);
}

}  // namespace

extern const MapBuildKernels kAvx512MapBuildKernels = {MappingIsa::Avx512, "avx512", SourceRow, BilinearRow,
                                                    BilinearBlocks};
