// The lens source rows two rays at a time (SSE2, double precision).
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <cstring>
#include <emmintrin.h>

namespace {

struct Sse2Row
{
    using Tail = LensRowLanes::ScalarRowOf<Sse2Row>;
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

// A bilinear map's entries, a block of 8 targets at a time (or two).
struct Sse2Entries
{
    static constexpr int kBlockLanes = 8;
    using Lanes = EntryLanes::Lanes<8>;
    static Lanes::I Round(Lanes::F x)
    {
        __m128 halves[2];
        std::memcpy(halves, &x, sizeof x);
        const __m128i rounded[2] = {_mm_cvtps_epi32(halves[0]), _mm_cvtps_epi32(halves[1])};
        Lanes::I r;
        std::memcpy(&r, rounded, sizeof r);
        return r;
    }
};

void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    EntryLanes::BilinearRow<Sse2Entries>(sources, count, width, height, sx, sy, fractions, inside);
}

void BilinearBlocks(const Vector2* sources, int blocks, int width, int height, uint32_t* entries,
                    int32_t* windows, uint8_t* inside, uint8_t* fits)
{
    EntryLanes::BilinearBlocks<Sse2Entries>(sources, blocks, width, height, entries, windows, inside, fits);
}

}  // namespace

extern const MapBuildKernels kSse2MapBuildKernels = {MappingIsa::Sse2, "sse2", SourceRow, BilinearRow,
                                                    BilinearBlocks};
