// The lens source rows two rays at a time (SSE2, double precision).
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <emmintrin.h>

namespace {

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
    static void Store(V u, V v, Vector2* out)
    {
        _mm_storeu_ps(&out->x, _mm_unpacklo_ps(_mm_cvtpd_ps(u), _mm_cvtpd_ps(v)));
    }
};

void SourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<Sse2Row>(row, y, first, count, sources);
}

// A bilinear row's entries 4 targets at a time.
struct Sse2Entries
{
    static constexpr int kCount = 4;
    using F = float __attribute__((vector_size(16)));
    using I = int32_t __attribute__((vector_size(16)));
    using Bytes = uint8_t __attribute__((vector_size(4)));
    static void Load(const Vector2* sources, F& u, F& v)
    {
        F a, b;
        std::memcpy(&a, &sources[0].x, sizeof a);
        std::memcpy(&b, &sources[2].x, sizeof b);
        u = __builtin_shuffle(a, b, I{0, 2, 4, 6});
        v = __builtin_shuffle(a, b, I{1, 3, 5, 7});
    }
    static I Round(F x) { return (I)_mm_cvtps_epi32(x); }
};

void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    EntryLanes::BilinearRow<Sse2Entries>(sources, count, width, height, sx, sy, fractions, inside);
}

}  // namespace

extern const MapBuildKernels kSse2MapBuildKernels = {MappingIsa::Sse2, "sse2", SourceRow, BilinearRow};
