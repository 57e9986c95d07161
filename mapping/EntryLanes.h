#pragma once

// A bilinear row's exact-map entries written once for vectors of 8 32-bit
// lanes, one block of the map (GCC's vector extensions; a vector set gives
// the rounding conversion): in integers after one exact scaling of each
// float source by 2048, which is what MapRow's round(double(u) * 2048) is.
// The targets after the last whole run go through the reference.
#include "calibration/Math3d.h"
#include "mapping/ExactMapper.h"
#include "mapping/MapBuildKernels.h"

#include <cstdint>
#include <cstring>

namespace EntryLanes
{
// Each file compiled for its own instruction set has its own copy.
namespace {

static_assert(kExactBlock == 8, "a block is a vector of 8 lanes");
using F = float __attribute__((vector_size(32)));
using I = int32_t __attribute__((vector_size(32)));
using Bytes = uint8_t __attribute__((vector_size(8)));

inline I Min(I a, I b)
{
    return a < b ? a : b;
}

// Every lane the least of the 8.
inline I BlockMin(I a)
{
    a = Min(a, __builtin_shuffle(a, I{4, 5, 6, 7, 0, 1, 2, 3}));
    a = Min(a, __builtin_shuffle(a, I{2, 3, 0, 1, 6, 7, 4, 5}));
    return Min(a, __builtin_shuffle(a, I{1, 0, 3, 2, 5, 4, 7, 6}));
}

// What MapRow gives for 8 targets: inside (-1 or 0), the neighbourhood's
// column and row and the fractions fx | fy << 12 (all 0 outside).
template <typename L>
inline void Entries(const Vector2* sources, int width, int height, I& in, I& cx, I& cy, I& f)
{
    const int bits = CExactMapper::kFractionBits;
    F a, b;
    std::memcpy(&a, &sources[0].x, sizeof a);
    std::memcpy(&b, &sources[4].x, sizeof b);
    const F u = __builtin_shuffle(a, b, I{0, 2, 4, 6, 8, 10, 12, 14});
    const F v = __builtin_shuffle(a, b, I{1, 3, 5, 7, 9, 11, 13, 15});
    // The scaling is exact; the conversion rounds to nearest, ties to even,
    // as nearbyint does, and gives INT32_MIN (outside) for NaN and anything
    // beyond 32 bits.
    const I q = L::Round(u * 2048.0f), r = L::Round(v * 2048.0f);
    const I zero = {};
    in = (q >= 0) & (q <= ((width - 1) << bits)) & (r >= 0) & (r <= ((height - 1) << bits));
    cx = Min(q >> bits, zero + (width - 2));
    cy = Min(r >> bits, zero + (height - 2));
    f = (q - (cx << bits)) | (r - (cy << bits)) << 12;
    cx = in ? cx : zero;
    cy = in ? cy : zero;
    f = in ? f : zero;
}

template <typename L>
void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    int x = 0;
    for (; x + 8 <= count; x += 8)
    {
        I in, cx, cy, f;
        Entries<L>(sources + x, width, height, in, cx, cy, f);
        std::memcpy(sx + x, &cx, sizeof cx);
        std::memcpy(sy + x, &cy, sizeof cy);
        std::memcpy(fractions + x, &f, sizeof f);
        const Bytes bytes = __builtin_convertvector(in & 1, Bytes);
        std::memcpy(inside + x, &bytes, sizeof bytes);
    }
    if (x < count)
        ReferenceBilinearRow(sources + x, count - x, width, height, sx + x, sy + x, fractions + x,
                             inside + x);
}

// Whole blocks of a bilinear map from their sources, as the map's encoder
// makes them: the window (top-left at the least column and row of the
// block's targets inside, moved into the image) and the entries of each
// block whose targets fit it, and whether it did; the entries of one that
// does not are its fractions alone, its window left to the encoder.
template <typename L>
void BilinearBlocks(const Vector2* sources, int blocks, int width, int height, uint32_t* entries,
                    int32_t* windows, uint8_t* inside, uint8_t* fits)
{
    const I zero = {};
    for (int k = 0; k < blocks; ++k)
    {
        I in, cx, cy, f;
        Entries<L>(sources + 8 * k, width, height, in, cx, cy, f);
        const I left = Min(BlockMin(in ? cx : zero + width), zero + (width - kWindowColumns));
        const I top = Min(BlockMin(in ? cy : zero + height), zero + (height - kWindowRows));
        const I dx = cx - left, dy = cy - top;
        const I strays = in & ((dx > kWindowColumns - 2) | (dy > kWindowRows - 2));
        // Lanes are -1 or 0: the least is -1 when any target strays.
        const I fit = ~BlockMin(strays) & (left >= 0) & (top >= 0);
        const I e = f | ((in & fit) ? (dx << 24 | dy << 28) : zero);
        std::memcpy(entries + 8 * k, &e, sizeof e);
        fits[k] = fit[0] != 0;
        if (fits[k]) windows[k] = top[0] * width + left[0];
        const Bytes bytes = __builtin_convertvector(in & 1, Bytes);
        std::memcpy(inside + 8 * k, &bytes, sizeof bytes);
    }
}

}  // namespace
}  // namespace EntryLanes
