#pragma once

// The walk over an ExactMap's blocks and its prefetches, written once for
// the vector sets' exact loops. Internal linkage: each file compiled for its
// own instruction set gets its own copy.
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// How far ahead, in blocks, the loops ask for the window rows they will
// read, and for the map entries: kExactLookahead. A lens map walks the
// source along curves that cross rows, which the hardware prefetchers do
// not follow, and they do not run far enough ahead on the map's stream
// either.

// Asks the caches for the window rows of the block kExactLookahead after
// block b and for that block's entries. A prefetch never faults and changes
// no result, so an escaped block's window (negative), the windows past the
// last block's (0) and entries past the map are asked for as they come.
// (Always inlined: GCC takes a function of prefetches alone for one without
// effects and drops its calls.)
__attribute__((always_inline)) inline void PrefetchBlock(const uint8_t* in, const ExactMap& map,
                                                         std::size_t b, int bytesPerPixel)
{
    const std::ptrdiff_t row = std::ptrdiff_t(bytesPerPixel) * map.width;
    const uintptr_t p = reinterpret_cast<uintptr_t>(in) +
                        bytesPerPixel * std::ptrdiff_t(map.windows[b + kExactLookahead]);
    for (int k = 0; k < kWindowRows; ++k) __builtin_prefetch(reinterpret_cast<const void*>(p + k * row));
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(map.entries) +
                                                     4 * kExactBlock * (b + kExactLookahead)));
}

// The source pixel indices of the 8 targets of block i / 8 from its window.
inline void WindowOffsets(const ExactMap& map, std::size_t i, int32_t* o)
{
    const int32_t window = map.windows[i / kExactBlock];
    for (int k = 0; k < kExactBlock; ++k)
    {
        const uint32_t e = map.entries[i + k];
        o[k] = window + static_cast<int32_t>(e >> 28 & 3) * map.width + static_cast<int32_t>(e >> 24 & 15);
    }
}

// block(i, to) for the whole blocks with a window from target i on, up to
// the first that escaped or end; returns where it stopped. Apart from the
// loops around the escaped blocks, with their calls, so that the vector
// registers hold the constants across it; block and map are copies, which
// the bytes it stores cannot alias.
template <typename Block>
__attribute__((noinline)) std::size_t WindowedBlocks(const uint8_t* in, uint8_t* to,
                                                     const ExactMap map, std::size_t i,
                                                     std::size_t end, int bytesPerPixel,
                                                     const Block block)
{
    for (; i + kExactBlock <= end; i += kExactBlock, to += kExactBlock * bytesPerPixel)
    {
        const std::size_t b = i / kExactBlock;
        if (map.windows[b] < 0) break;
        PrefetchBlock(in, map, b, bytesPerPixel);
        block(i, to);
    }
    return i;
}

// block(i, to) for every whole block with a window among the n targets
// from first on (i its first target, to its first value), and
// reference(i, count, to) for the others: the targets before the first
// whole block, blocks that escaped and the targets after the last whole
// block. out is target first's output; bytesPerPixel of it a target.
template <typename Block, typename Reference>
inline void ForEachBlock(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
                         std::size_t n, int bytesPerPixel, const Block& block,
                         const Reference& reference)
{
    const std::size_t end = first + n;
    auto at = [&](std::size_t i) { return out + (i - first) * bytesPerPixel; };
    std::size_t i = (first + kExactBlock - 1) / kExactBlock * kExactBlock;
    if (i > end) i = end;
    if (i > first) reference(first, i - first, out);
    while (i + kExactBlock <= end)
    {
        i = WindowedBlocks(in, at(i), map, i, end, bytesPerPixel, block);
        if (i + kExactBlock > end) break;
        reference(i, kExactBlock, at(i));
        i += kExactBlock;
    }
    if (i < end) reference(i, end - i, at(i));
#ifdef __AVX__
    // The vector constants handed to WindowedBlocks in registers leave GCC
    // taking the upper halves for clean on return; left dirty, every SSE
    // instruction the caller runs next (OpenCV's loops, say) is slowed.
    _mm256_zeroupper();
#endif
}

}  // namespace
