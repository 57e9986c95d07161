/*
 * Chooses the map building set that matches the active mapping loops and supplies the scalar
 * reference. The reference source row and LensSource both end in LensRowLanes::Run with one lane,
 * so a single target and a whole row follow the same formulas. The bilinear reference takes its
 * entries from CExactMapper::MapRow and only changes their layout.
 */
#include "mapping/MapBuildKernels.h"

#include "mapping/ExactMapper.h"
#include "mapping/LensRowLanes.h"

#include <algorithm>

#ifdef VELMORA_X86_KERNELS
extern const MapBuildKernels kSse2MapBuildKernels;
extern const MapBuildKernels kAvx2MapBuildKernels;
extern const MapBuildKernels kAvx512MapBuildKernels;
#endif

namespace {

const MapBuildKernels kReferenceMapBuildKernels = {MappingIsa::Reference, "reference", ReferenceLensSourceRow,
                                                   ReferenceBilinearRow, nullptr};

}  // namespace

void ReferenceLensSourceRow(const LensRow& row, int y, int first, int count, Vector2* sources)
{
    LensRowLanes::Row<LensRowLanes::ScalarRow>(row, y, first, count, sources);
}

void ReferenceBilinearRow(const Vector2* sources, int count, int width, int height, int32_t* sx,
                          int32_t* sy, uint32_t* fractions, uint8_t* inside)
{
    // Through MapRow, which defines the entries: its offsets sy W + sx split.
    const int kRun = 64;
    int32_t offsets[kRun];
    uint32_t f[kRun];
    bool in[kRun];
    // MapRow writes to fixed local buffers, so a row goes through in runs: a count of 150 is done
    // as 64, 64 and 22.
    for (int first = 0; first < count; first += kRun)
    {
        const int n = std::min(kRun, count - first);
        CExactMapper::MapRow(sources + first, n, width, height, true, offsets, f, in);
        for (int i = 0; i < n; ++i)
        {
            // With width 640, offset 1290 gives row 2 and column 1290 - 1280 = 10.
            const int32_t row = offsets[i] / width;
            sy[first + i] = row;
            sx[first + i] = offsets[i] - row * width;
            // MapRow's fy moves from bit 16 down to bit 12: fx 3 and fy 5 arrive as 0x00050003 and
            // leave as 0x5003. The two stay apart only while fx is below 4096.
            fractions[first + i] = (f[i] & 0xFFFF) | (f[i] >> 16) << 12;
            inside[first + i] = in[i];
        }
    }
}

void LensSource(const LensRow& row, double column, double y, Vector2& source)
{
    const double* m = row.toRay;
    LensRowLanes::WithLens(row, [&](auto lens) {
        // Constants returns either row.coeffs or this buffer, so the buffer has to live until Run
        // is done.
        double constants[CLensModel::kMaxCoefficients];
        const double* c = decltype(lens)::Constants(row.coeffs, constants);
        LensRowLanes::Run<LensRowLanes::ScalarRow, decltype(lens)>(row, c, column, m[1] * y, m[4] * y,
                                                                    m[7] * y, &source);
    });
}

const MapBuildKernels* FindMapBuildKernels(MappingIsa isa)
{
    // The same CPU checks as the mapping loops of that set.
    if (!FindMappingKernels(isa)) return nullptr;
    switch (isa)
    {
#ifdef VELMORA_X86_KERNELS
    case MappingIsa::Sse2:
        return &kSse2MapBuildKernels;
    case MappingIsa::Avx2:
        return &kAvx2MapBuildKernels;
    case MappingIsa::Avx512:
        return &kAvx512MapBuildKernels;
#endif
    default:
        return &kReferenceMapBuildKernels;
    }
}

const MapBuildKernels& ActiveMapBuildKernels()
{
    const MapBuildKernels* k = FindMapBuildKernels(ActiveMappingKernels().isa);
    return k ? *k : kReferenceMapBuildKernels;
}
