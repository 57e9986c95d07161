#pragma once

// The walk over an ExactMap's blocks and its prefetches, written once for
// the vector sets' exact loops. Internal linkage: each file compiled for its
// own instruction set gets its own copy.
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"

#include <cstddef>
#include <cstdint>

namespace {

// How far ahead, in blocks, the loops ask for the window rows they will
// read, and, in targets, for the map entries. A lens map walks the source
// along curves that cross rows, which the hardware prefetchers do not
// follow, and they do not run far enough ahead on the map's stream either.
const std::size_t kWindowPrefetchBlocks = 64;
const std::size_t kEntryPrefetchTargets = 1024;

// Asks the caches for the window rows of the block kWindowPrefetchBlocks
// after block b (or of the last block, last, near the end) and for the
// entries from target 8b + kEntryPrefetchTargets on. A prefetch never
// faults and changes no result.
inline void PrefetchBlock(const uint8_t* in, const ExactMap& map, std::size_t b, std::size_t last,
                          int bytesPerPixel)
{
    const std::size_t ahead = b + kWindowPrefetchBlocks < last ? b + kWindowPrefetchBlocks : last;
    const int32_t window = map.windows[ahead];
    const uint8_t* p = in + bytesPerPixel * static_cast<std::ptrdiff_t>(window < 0 ? 0 : window);
    const std::ptrdiff_t row = std::ptrdiff_t(bytesPerPixel) * map.width;
    for (int k = 0; k < kWindowRows; ++k) __builtin_prefetch(p + k * row);
    const std::size_t entry = kExactBlock * ahead;
    const std::size_t at = kExactBlock * b + kEntryPrefetchTargets;
    __builtin_prefetch(map.entries + (at < entry ? at : entry));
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

// block(i) for every whole block with a window among the n targets from
// first on (i its first target, out its first value), and reference(i,
// count, out) for the others: the targets before the first whole block,
// blocks that escaped and the targets after the last whole block. out is
// target first's output; bytesPerPixel of it a target.
template <typename Block, typename Reference>
inline void ForEachBlock(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
                         std::size_t n, int bytesPerPixel, Block block, Reference reference)
{
    const std::size_t end = first + n;
    std::size_t i = first;
    std::size_t head = (first + kExactBlock - 1) / kExactBlock * kExactBlock;
    if (head > end) head = end;
    if (head > i) reference(i, head - i, out);
    i = head;
    const std::size_t last = end / kExactBlock == 0 ? 0 : end / kExactBlock - 1;
    for (; i + kExactBlock <= end; i += kExactBlock)
    {
        const std::size_t b = i / kExactBlock;
        PrefetchBlock(in, map, b, last, bytesPerPixel);
        uint8_t* to = out + (i - first) * bytesPerPixel;
        if (map.windows[b] >= 0)
            block(i, to);
        else
            reference(i, kExactBlock, to);
    }
    if (i < end) reference(i, end - i, out + (i - first) * bytesPerPixel);
}

}  // namespace
