/*
 * Chooses the loops that compute rows of lens source positions, following the instruction set the
 * mapping kernels use, and provides the scalar reference for a row and for a single point.
 */
#include "mapping/LensKernels.h"

#include "mapping/LensRowLanes.h"

#ifdef VELMORA_X86_KERNELS
extern const LensKernels kSse2LensKernels;
extern const LensKernels kAvx2LensKernels;
extern const LensKernels kAvx512LensKernels;
#endif

namespace {

const LensKernels kReferenceLensKernels = {MappingIsa::Reference, "reference", ReferenceLensSourceRow};

}  // namespace

void ReferenceLensSourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<LensRowLanes::ScalarRow>(row, y, first, count, sources);
}

void LensSource(const LensRow& row, double column, double y, Vector2& source)
{
    // Entries 1, 4 and 7 are the factors of y, so Run gets those products ready-made; y may be
    // fractional.
    const double* m = row.toRay;
    LensRowLanes::WithLens(row, [&](auto lens) {
        LensRowLanes::Run<LensRowLanes::ScalarRow, decltype(lens)>(row, column, m[1] * y, m[4] * y,
                                                                    m[7] * y, &source);
    });
}

const LensKernels* FindLensKernels(MappingIsa isa)
{
    // The same CPU checks as the mapping loops of that set.
    if (!FindMappingKernels(isa)) return nullptr;
    switch (isa)
    {
#ifdef VELMORA_X86_KERNELS
    case MappingIsa::Sse2:
        return &kSse2LensKernels;
    case MappingIsa::Avx2:
        return &kAvx2LensKernels;
    case MappingIsa::Avx512:
        return &kAvx512LensKernels;
#endif
    // Also taken by a set without a case in this build, so null comes only from the check above.
    default:
        return &kReferenceLensKernels;
    }
}

const LensKernels& ActiveLensKernels()
{
    const LensKernels* k = FindLensKernels(ActiveMappingKernels().isa);
    // A null lookup must not be dereferenced, hence the reference loops.
    return k ? *k : kReferenceLensKernels;
}
