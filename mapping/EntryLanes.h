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

static_assert(kExactBlock == 8, "a block is 8 lanes");

// The vectors of N lanes (8: a block, 16: two) and their shuffles; GCC
// takes no vector size that depends on a template's parameter.
template <int N>
struct Vectors;
template <>
struct Vectors<8>
{
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
    using Bytes = uint8_t __attribute__((vector_size(8)));
    static F Evens(F a, F b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14); }
    static F Odds(F a, F b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15); }
    // Lane i from lane i ^ 4, i ^ 2, i ^ 1.
    static I Swap4(I a) { return __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3); }
    static I Swap2(I a) { return __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5); }
    static I Swap1(I a) { return __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6); }
};
#ifdef __AVX512F__
template <>
struct Vectors<16>
{
    using F = float __attribute__((vector_size(64)));
    using I = int32_t __attribute__((vector_size(64)));
    using Bytes = uint8_t __attribute__((vector_size(16)));
    static F Evens(F a, F b)
    {
        return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    }
    static F Odds(F a, F b)
    {
        return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    }
    // Lane i from lane i ^ 4, i ^ 2, i ^ 1.
    static I Swap4(I a)
    {
        return __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    }
    static I Swap2(I a)
    {
        return __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    }
    static I Swap1(I a)
    {
        return __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    }
};
#endif

template <int N>
struct Lanes : Vectors<N>
{
    using typename Vectors<N>::I;
    using Vectors<N>::Swap4;
    using Vectors<N>::Swap2;
    using Vectors<N>::Swap1;
    static I Min(I a, I b) { return a < b ? a : b; }
    // Every lane the least of its block's 8.
    static I BlockMin(I a)
    {
        a = Min(a, Swap4(a));
        a = Min(a, Swap2(a));
        return Min(a, Swap1(a));
    }
};

// What MapRow gives for N targets: inside (-1 or 0), the neighbourhood's
// column and row and the fractions fx | fy << 12 (all 0 outside). L::Round
// converts N lanes.
template <typename L, int N>
inline void Entries(const Vector2* sources, int width, int height, typename Lanes<N>::I& in,
                    typename Lanes<N>::I& cx, typename Lanes<N>::I& cy, typename Lanes<N>::I& f)
{
    using I = typename Lanes<N>::I;
    using F = typename Lanes<N>::F;
    const int bits = CExactMapper::kFractionBits;
    F a, b;
    std::memcpy(&a, &sources[0].x, sizeof a);
    std::memcpy(&b, &sources[N / 2].x, sizeof b);
    const F u = Lanes<N>::Evens(a, b), v = Lanes<N>::Odds(a, b);
    // The scaling is exact; the conversion rounds to nearest, ties to even,
    // as nearbyint does, and gives INT32_MIN (outside) for NaN and anything
    // beyond 32 bits.
    const I q = L::Round(u * 2048.0f), r = L::Round(v * 2048.0f);
    const I zero = {};
    in = (q >= 0) & (q <= ((width - 1) << bits)) & (r >= 0) & (r <= ((height - 1) << bits));
    cx = Lanes<N>::Min(q >> bits, zero + (width - 2));
    cy = Lanes<N>::Min(r >> bits, zero + (height - 2));
    f = (q - (cx << bits)) | (r - (cy << bits)) << 12;
    cx = in ? cx : zero;
    cy = in ? cy : zero;
    f = in ? f : zero;
}

template <typename L>
void BilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx, int32_t* sy,
                 uint32_t* fractions, uint8_t* inside)
{
    using I = typename Lanes<8>::I;
    int x = 0;
    for (; x + 8 <= count; x += 8)
    {
        I in, cx, cy, f;
        Entries<L, 8>(sources + x, width, height, in, cx, cy, f);
        std::memcpy(sx + x, &cx, sizeof cx);
        std::memcpy(sy + x, &cy, sizeof cy);
        std::memcpy(fractions + x, &f, sizeof f);
        const auto bytes = __builtin_convertvector(in & 1, typename Lanes<8>::Bytes);
        std::memcpy(inside + x, &bytes, sizeof bytes);
    }
    if (x < count)
        ReferenceBilinearRow(sources + x, count - x, width, height, sx + x, sy + x, fractions + x,
                             inside + x);
}

// N / 8 whole blocks of a bilinear map from their sources, as the map's
// encoder makes them: the window (top-left at the least column and row of
// the block's targets inside, moved into the image) and the entries of
// each block whose targets fit it, and whether it did; the entries of one
// that does not are its fractions alone, its window left to the encoder.
template <typename L, int N>
inline void Blocks(const Vector2* sources, int width, int height, uint32_t* entries, int32_t* windows,
                   uint8_t* inside, uint8_t* fits)
{
    using V = Lanes<N>;
    using I = typename V::I;
    const I zero = {};
    I in, cx, cy, f;
    Entries<L, N>(sources, width, height, in, cx, cy, f);
    const I left = V::Min(V::BlockMin(in ? cx : zero + width), zero + (width - kWindowColumns));
    const I top = V::Min(V::BlockMin(in ? cy : zero + height), zero + (height - kWindowRows));
    const I dx = cx - left, dy = cy - top;
    const I strays = in & ((dx > kWindowColumns - 2) | (dy > kWindowRows - 2));
    // Lanes are -1 or 0: the least is -1 when any target strays.
    const I fit = ~V::BlockMin(strays) & (left >= 0) & (top >= 0);
    const I e = f | ((in & fit) ? (dx << 24 | dy << 28) : zero);
    std::memcpy(entries, &e, sizeof e);
    for (int b = 0; b < N / 8; ++b)
    {
        fits[b] = fit[8 * b] != 0;
        if (fits[b]) windows[b] = top[8 * b] * width + left[8 * b];
    }
    const auto bytes = __builtin_convertvector(in & 1, typename V::Bytes);
    std::memcpy(inside, &bytes, sizeof bytes);
}

// The blocks L::kBlockLanes lanes at a time, the last one alone.
template <typename L>
void BilinearBlocks(const Vector2* sources, int blocks, int width, int height, uint32_t* entries,
                    int32_t* windows, uint8_t* inside, uint8_t* fits)
{
    const int per = L::kBlockLanes / 8;
    int k = 0;
    for (; k + per <= blocks; k += per)
        Blocks<L, L::kBlockLanes>(sources + 8 * k, width, height, entries + 8 * k, windows + k,
                                  inside + 8 * k, fits + k);
    for (; k < blocks; ++k)
        Blocks<L, 8>(sources + 8 * k, width, height, entries + 8 * k, windows + k, inside + 8 * k, fits + k);
}

}  // namespace
}  // namespace EntryLanes
