// The lens source rows two rays at a time (SSE2, double precision).
#include "mapping/LensRowLanes.h"

#include <emmintrin.h>

namespace {

// With first 0 and count 5, the two-lane runs take targets 0 to 3 and this type takes target 4
// alone.
struct Tail : LensRowLanes::ScalarRow
{
};

struct Sse2Row
{
    using Tail = ::Tail;
    static constexpr int kCount = 2;
    using V = __m128d;
    using M = decltype(V() > V());
    static V Splat(double x) { return _mm_set1_pd(x); }
    static V Sqrt(V x) { return _mm_sqrt_pd(x); }
    static V Select(M m, V a, V b) { return m ? a : b; }
    static M And(M a, M b) { return a & b; }
    static M Or(M a, M b) { return a | b; }
    static V Columns(double first) { return _mm_set_pd(first + 1, first); }
    // Each conversion leaves two floats in the low half, so the interleave gives u0 v0 u1 v1, two
    // Vector2 in one store. This needs x and y adjacent, but no alignment of out.
    static void Store(V u, V v, Vector2* out)
    {
        _mm_storeu_ps(&out->x, _mm_unpacklo_ps(_mm_cvtpd_ps(u), _mm_cvtpd_ps(v)));
    }
};

void SourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<Sse2Row>(row, y, first, count, sources);
}

}  // namespace

extern const LensKernels kSse2LensKernels = {MappingIsa::Sse2, "sse2", SourceRow};
