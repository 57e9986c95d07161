// Map building with SSE2: the lens source rows two rays at a time in
// double precision, the entries a block of 8 targets at a time.
#include "mapping/EntryLanes.h"
#include "mapping/LensRowLanes.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// __m128d without its attributes, which a template argument drops.
using Doubles = double __attribute__((vector_size(16)));

struct Sse2Row : LensRowLanes::VectorLanes<Doubles>
{
    using Tail = LensRowLanes::ScalarRowOf<Sse2Row>;
    static constexpr int kCount = 2;
    static V Splat(double x) { return _mm_set1_pd(x); }
    static V Sqrt(V x) { return _mm_sqrt_pd(x); }
    static V Columns(double first) { return _mm_set_pd(first + 1, first); }
    static void Store(V u, V v, Vector2* out)
    {
        _mm_storeu_ps(&out->x, _mm_unpacklo_ps(_mm_cvtpd_ps(u), _mm_cvtpd_ps(v)));
    }
};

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

}  // namespace

extern const MapBuildKernels kSse2MapBuildKernels = {MappingIsa::Sse2, "sse2", LensRowLanes::Row<Sse2Row>,
                                                    EntryLanes::BilinearRow<Sse2Entries>,
                                                    EntryLanes::BilinearBlocks<Sse2Entries>};
