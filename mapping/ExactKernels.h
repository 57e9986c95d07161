#pragma once

#include "mapping/MappingKernels.h"

#include <cstdint>

// The bilinear loops of CExactMapper::Apply, one set per instruction set,
// each giving results identical to the reference (CExactMapper::SampleGray,
// SampleRgb). The set used is the one of the active MappingKernels, so that
// choosing a set there chooses it here too. Nearest sampling needs no loops
// of its own: its map is offsets alone, as the MappingKernels' nearest loops
// take them.
//
// Each loop maps n targets of an image W pixels wide and at least 2 high
// (in: the whole image; out, offsets and fractions: from the first of the n
// targets on). The vector loops read whole words around each sample, placed
// so that they never reach outside the image, and write only the n targets.
// Each sum is below 2^30: 255 * 2^22 at most, plus the rounding's 2^21.
struct ExactKernels
{
    MappingIsa isa;
    const char* name;
    void (*bilinearGray)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                         const uint32_t* fractions, int n, int W);
    void (*bilinearRgb)(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                        const uint32_t* fractions, int n, int W);
};

// The set for isa, or null when it is not built in or the CPU lacks it.
const ExactKernels* FindExactKernels(MappingIsa isa);
// The set of ActiveMappingKernels()'s instruction set.
const ExactKernels& ActiveExactKernels();
