// The lens source rows four rays at a time (AVX2, double precision; no
// fused multiply-adds, whose single rounding the reference does not have).
#include "mapping/LensRowLanes.h"

#include <immintrin.h>

namespace {

struct Tail : LensRowLanes::ScalarRow
{
};

struct Avx2Row
{
    using Tail = ::Tail;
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

}  // namespace

extern const LensKernels kAvx2LensKernels = {MappingIsa::Avx2, "avx2", SourceRow};
