// Map building with AVX2: the lens source rows four rays at a time in
// double precision (no fused multiply-adds, whose single rounding the
// reference does not have), the entries a block of 8 targets at a time.
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <immintrin.h>

namespace {

// __m256d without its attributes, which a template argument drops.
using Doubles = double __attribute__((vector_size(32)));

struct Avx2Row : LensRowLanes::VectorLanes<Doubles>
{
    using Tail = LensRowLanes::ScalarRowOf<Avx2Row>;
    static constexpr int kCount = 4;
    static V Splat(double x) { return _mm256_set1_pd(x); }
    static V Sqrt(V x) { return _mm256_sqrt_pd(x); }
    static V Columns(double first) { return _mm256_set_pd(first + 3, first + 2, first + 1, first); }
    static void Store(V u, V v, Vector2* out)
    {
        const __m128 fu = _mm256_cvtpd_ps(u), fv = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(&out[0].x, _mm_unpacklo_ps(fu, fv));
        _mm_storeu_ps(&out[2].x, _mm_unpackhi_ps(fu, fv));
    }
};

struct Avx2Entries
{
    static constexpr int kBlockLanes = 8;
    using Lanes = EntryLanes::Lanes<8>;
    static Lanes::I Round(Lanes::F x) { return (Lanes::I)_mm256_cvtps_epi32((__m256)x); }
};

}  // namespace

extern const MapBuildKernels kAvx2MapBuildKernels = {MappingIsa::Avx2, "avx2", LensRowLanes::Row<Avx2Row>,
                                                    EntryLanes::BilinearRow<Avx2Entries>,
                                                    EntryLanes::BilinearBlocks<Avx2Entries>};
