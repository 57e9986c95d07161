#pragma once

#include "calibration/LensModel.h"
#include "mapping/MappingKernels.h"

// The source rows of a lens map (CLensMapper), one set per instruction set:
// the vector sets evaluate several rays at once in double precision, each
// lane giving the bits of the reference (the scalar formulas of
// LensFormulas.h, one ray at a time). The set used is the one of the active
// MappingKernels, as for ExactKernels.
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

struct LensKernels
{
    MappingIsa isa;
    const char* name;
    // sources[x] for the targets (x, y), x from first to count - 1; not a
    // number where a target has no source (behind the camera, outside the
    // model's domain or beyond the reach).
    void (*sourceRow)(const LensRow& row, int y, int first, int count, Vector2* sources);
};

// The reference: one target after the other.
void ReferenceLensSourceRow(const LensRow& row, int y, int first, int count, Vector2* sources);
// The source of one target at any (column, row), as the reference gives it.
void LensSource(const LensRow& row, double column, double y, Vector2& source);

// The set for isa, or null when it is not built in or the CPU lacks it.
const LensKernels* FindLensKernels(MappingIsa isa);
// The set of ActiveMappingKernels()'s instruction set.
const LensKernels& ActiveLensKernels();
