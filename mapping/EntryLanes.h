#pragma once

// A bilinear row's exact-map entries written once for vectors of 32-bit
// lanes (GCC's vector extensions; a vector set gives the types, the load of
// a run of sources and the rounding conversion): in integers after one exact
// scaling of each float source by 2048, which is what MapRow's
// round(double(u) * 2048) is. The targets after the last whole run go
// through the reference.
#include "calibration/Math3d.h"
#include "mapping/ExactMapper.h"
#include "mapping/MapBuildKernels.h"

#include <cstdint>
#include <cstring>

namespace EntryLanes
{
template <typename L>
void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    using I = typename L::I;
    using F = typename L::F;
    const int bits = CExactMapper::kFractionBits;
    const int32_t lastQ = (width - 1) << bits, lastR = (height - 1) << bits;
    const I zero = {}, limitX = zero + (width - 2), limitY = zero + (height - 2);
    int x = 0;
    for (; x + L::kCount <= count; x += L::kCount)
    {
        F u, v;
        L::Load(sources + x, u, v);
        // The scaling is exact; the conversion rounds to nearest, ties to
        // even, as nearbyint does, and gives INT32_MIN (outside) for NaN and
        // anything beyond 32 bits.
        const I q = L::Round(u * 2048.0f), r = L::Round(v * 2048.0f);
        const I in = (q >= 0) & (q <= lastQ) & (r >= 0) & (r <= lastR);
        I cx = q >> bits, cy = r >> bits;
        cx = cx > limitX ? limitX : cx;
        cy = cy > limitY ? limitY : cy;
        const I f = (q - (cx << bits)) | (r - (cy << bits)) << 12;
        const I ox = in ? cx : zero, oy = in ? cy : zero, of = in ? f : zero;
        std::memcpy(sx + x, &ox, sizeof ox);
        std::memcpy(sy + x, &oy, sizeof oy);
        std::memcpy(fractions + x, &of, sizeof of);
        const typename L::Bytes b = __builtin_convertvector(in & 1, typename L::Bytes);
        std::memcpy(inside + x, &b, sizeof b);
    }
    if (x < count)
        ReferenceBilinearRow(sources + x, count - x, width, height, sx + x, sy + x, fractions + x,
                             inside + x);
}

}  // namespace EntryLanes
