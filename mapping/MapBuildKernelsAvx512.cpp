// Map building with AVX-512: the lens source rows eight rays at a time in
// double precision (no fused multiply-adds, whose single rounding the
// reference does not have), the entries two blocks of 8 targets at a time.
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <immintrin.h>

namespace {

// __m512d without its attributes, which a template argument drops.
using Doubles = double __attribute__((vector_size(64)));

struct Avx512Row : LensRowLanes::VectorLanes<Doubles>
{
    using Tail = LensRowLanes::ScalarRowOf<Avx512Row>;
    static constexpr int kCount = 8;
    static V Splat(double x) { return _mm512_set1_pd(x); }
    static V Sqrt(V x) { return _mm512_sqrt_pd(x); }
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

struct Avx512Entries
{
    // Two blocks a vector.
    static constexpr int kBlockLanes = 16;
    using Lanes = EntryLanes::Lanes<8>;
    using Pair = EntryLanes::Lanes<16>;
    static Lanes::I Round(Lanes::F x) { return (Lanes::I)_mm256_cvtps_epi32((__m256)x); }
    static Pair::I Round(Pair::F x) { return (Pair::I)_mm512_cvtps_epi32((__m512)x); }
};

}  // namespace

extern const MapBuildKernels kAvx512MapBuildKernels = {MappingIsa::Avx512, "avx512", LensRowLanes::Row<Avx512Row>,
                                                    EntryLanes::BilinearRow<Avx512Entries>,
                                                    EntryLanes::BilinearBlocks<Avx512Entries>};
