// The lens source rows four rays at a time (AVX2, double precision; no
// fused multiply-adds, whose single rounding the reference does not have).
#include "mapping/EntryLanes.h"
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

// A bilinear row's entries 8 targets at a time.
struct Avx2Entries
{
    static constexpr int kCount = 8;
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
    using Bytes = uint8_t __attribute__((vector_size(8)));
    static void Load(const Vector2* sources, F& u, F& v)
    {
        F a, b;
        std::memcpy(&a, &sources[0].x, sizeof a);
        std::memcpy(&b, &sources[4].x, sizeof b);
        u = __builtin_shuffle(a, b, I{0, 2, 4, 6, 8, 10, 12, 14});
        v = __builtin_shuffle(a, b, I{1, 3, 5, 7, 9, 11, 13, 15});
    }
    static I Round(F x) { return (I)_mm256_cvtps_epi32(x); }
};

void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    EntryLanes::BilinearRow<Avx2Entries>(sources, count, width, height, sx, sy, fractions, inside);
}

}  // namespace

extern const MapBuildKernels kAvx2MapBuildKernels = {MappingIsa::Avx2, "avx2", SourceRow, BilinearRow};
