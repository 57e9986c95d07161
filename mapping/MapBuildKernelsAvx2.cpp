// The lens source rows four rays at a time (AVX2, double precision; no
// fused multiply-adds, whose single rounding the reference does not have).
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <immintrin.h>

namespace {

struct Avx2Row
{
    using Tail = LensRowLanes::ScalarRowOf<Avx2Row>;
    static constexpr int kCount = 4;
    using V = __m256d;
    using M = decltype(V() > V());
    static V Splat(double x) { return _mm256_set1_pd(x); }
    static V Sqrt(V x) { return _mm256_sqrt_pd(x); }
    static V Select(M m, V a, V b) { return m ? a : b; }
    static M And(M a, M b) { return a & b; }
    static M Or(M a, M b) { return a | b; }
    static V Columns(double first) { return _mm256_set_pd(first + 3, first + 2, first + 1, first); }
    static void Store(V u, V v, Vector2* out)
    {
        const __m128 fu = _mm256_cvtpd_ps(u), fv = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(&out[0].x, _mm_unpacklo_ps(fu, fv));
        _mm_storeu_ps(&out[2].x, _mm_unpackhi_ps(fu, fv));
    }
};

void SourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<Avx2Row>(row, y, first, count, sources);
}

// A bilinear map's entries, a block of 8 targets at a time (or two).
struct Avx2Entries
{
    static constexpr int kBlockLanes = 8;
    using Lanes = EntryLanes::Lanes<8>;
    static Lanes::I Round(Lanes::F x) { return (Lanes::I)_mm256_cvtps_epi32((__m256)x); }
};

void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    EntryLanes::BilinearRow<Avx2Entries>(sources, count, width, height, sx, sy, fractions, inside);
}

void BilinearBlocks(const Vector2* sources, int blocks, int width, int height, uint32_t* entries,
                    int32_t* windows, uint8_t* inside, uint8_t* fits)
{
    EntryLanes::BilinearBlocks<Avx2Entries>(sources, blocks, width, height, entries, windows, inside, fits);
}

}  // namespace

extern const MapBuildKernels kAvx2MapBuildKernels = {MappingIsa::Avx2, "avx2", SourceRow, BilinearRow,
                                                    BilinearBlocks};
