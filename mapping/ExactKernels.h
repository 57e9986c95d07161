#pragma once

#include "mapping/MappingKernels.h"

#include <cstddef>
#include <cstdint>

// A bilinear map of CExactMapper as its loops read it: 4 bytes a target and
// 4 a block of kExactBlock targets (block b: targets 8b to 8b + 7, in storage
// order). Most blocks of a lens map sample a small window of the image, 4
// rows of 16 pixels from pixel windows[b] (row sy0, column sx0): each of
// their targets gives the top-left (dx, dy) of its neighbourhood in the
// window, so the loops fetch a block's samples from a few whole rows. A block
// that does not fit a window (a strong zoom, a row's end, an image narrower
// than 16 or lower than 4 pixels) has windows[b] < 0 and its targets' source
// pixel indices in escaped, from 8 (-1 - windows[b]) on.
//
// windows holds kExactLookahead entries more after the last block's (0),
// which the loops read ahead of them, to prefetch.
//
// entries[i] = fx | fy << 12 | dx << 24 | dy << 28 (fractions 0 to 2048, dx
// 0 to kWindowColumns - 2, dy 0 to kWindowRows - 2; dx and dy 0 in a block
// that escaped); target i's neighbourhood is at pixel windows[b] + dy W + dx.
// Targets outside have fractions 0 and any position; Apply blackens them.
const int kExactBlock = 8;
const int kWindowRows = 4;
const int kWindowColumns = 16;
const int kExactLookahead = 64;

struct ExactMap
{
    const uint32_t* entries;
    const int32_t* windows;
    const int32_t* escaped;
    int width;
};

// The source pixel index of target i's neighbourhood.
inline int32_t ExactOffset(const ExactMap& map, std::size_t i)
{
    const int32_t window = map.windows[i / kExactBlock];
    if (window < 0) return map.escaped[kExactBlock * (std::size_t(-1 - window)) + i % kExactBlock];
    const uint32_t e = map.entries[i];
    return window + static_cast<int32_t>(e >> 28 & 3) * map.width + static_cast<int32_t>(e >> 24 & 15);
}

inline uint32_t ExactFractionX(uint32_t entry)
{
    return entry & 0xFFF;
}

inline uint32_t ExactFractionY(uint32_t entry)
{
    return entry >> 12 & 0xFFF;
}

// The bilinear loops of CExactMapper::Apply, one set per instruction set,
// each giving results identical to the reference (CExactMapper::SampleGray,
// SampleRgb). The set used is the one of the active MappingKernels, so that
// choosing a set there chooses it here too. Nearest sampling needs no loops
// of its own: its map is offsets alone, as the MappingKernels' nearest loops
// take them.
//
// Each loop maps the n targets from first on of an image map.width pixels
// wide and at least 2 high (in: the whole image; out: from target first
// on), writing only those. The vector loops read whole words around each
// sample, or whole window rows, placed so that they never reach outside the
// image. Each sum is below 2^30: 255 * 2^22 at most, plus the rounding's 2^21.
struct ExactKernels
{
    MappingIsa isa;
    const char* name;
    void (*bilinearGray)(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
                         std::size_t n);
    void (*bilinearRgb)(const uint8_t* in, uint8_t* out, const ExactMap& map, std::size_t first,
                        std::size_t n);
};

// The set for isa, or null when it is not built in or the CPU lacks it.
const ExactKernels* FindExactKernels(MappingIsa isa);
// The set of ActiveMappingKernels()'s instruction set.
const ExactKernels& ActiveExactKernels();
