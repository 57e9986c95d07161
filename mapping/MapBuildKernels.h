#pragma once

#include "calibration/LensModel.h"
#include "mapping/MappingKernels.h"

// The steps of building an exact map, one set per instruction set: the
// source rows of a lens map (CLensMapper), where the vector sets evaluate
// several rays at once in double precision, each lane giving the bits of
// the reference (the scalar formulas of LensFormulas.h, one ray at a time),
// and a bilinear row's entries from its sources, as CExactMapper::MapRow
// defines them. The set used is the one of the active MappingKernels, as
// for ExactKernels.
struct LensRow
{
    const double* toRay;   // target pixel (column, row, 1) -> ray in the camera frame
    const double* K;       // the camera matrix
    const double* coeffs;  // the lens model's coefficients
    LensModelId model;
    // Without the lens: the ray straight through K.
    bool lens;
    // Rays further from the axis than the lens's reach have no source: the
    // cosine of the reach, or -1 for a lens that does not fold.
    double reachCosine;
};

struct MapBuildKernels
{
    MappingIsa isa;
    const char* name;
    // sources[x] for the targets (x, y), x from first to count - 1; not a
    // number where a target has no source (behind the camera, outside the
    // model's domain or beyond the reach).
    void (*sourceRow)(const LensRow& row, int y, int first, int count, Vector2* sources);
    // The bilinear entries of count targets from their sources in an image
    // of width x height (both at least 2), as MapRow gives them, in the
    // form the map's blocks are made of: the neighbourhood's top-left
    // column sx and row sy, the fractions fx | fy << 12, and inside 1 or 0;
    // sx, sy and the fractions of a target outside are 0.
    void (*bilinearRow)(const Vector2* sources, int count, int width, int height, int32_t* sx,
                        int32_t* sy, uint32_t* fractions, uint8_t* inside);
    // The blocks kExactBlock * b of blocks of them (b from 0, one row's),
    // as the exact map's encoder makes them of bilinearRow's entries where
    // the block's targets fit a window: the block's entries and window, and
    // fits[b] 1; where they do not, fits[b] 0, the entries the fractions
    // alone and the window not written. inside as bilinearRow's. Null in
    // the reference, whose blocks the encoder makes of bilinearRow's
    // entries itself.
    void (*bilinearBlocks)(const Vector2* sources, int blocks, int width, int height,
                           uint32_t* entries, int32_t* windows, uint8_t* inside, uint8_t* fits);
};

// The reference: one target after the other.
void ReferenceLensSourceRow(const LensRow& row, int y, int first, int count, Vector2* sources);
void ReferenceBilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx,
                          int32_t* sy, uint32_t* fractions, uint8_t* inside);
// The source of one target at any (column, row), as the reference gives it.
void LensSource(const LensRow& row, double column, double y, Vector2& source);

// The set for isa, or null when it is not built in or the CPU lacks it.
const MapBuildKernels* FindMapBuildKernels(MappingIsa isa);
// The set of ActiveMappingKernels()'s instruction set.
const MapBuildKernels& ActiveMapBuildKernels();
