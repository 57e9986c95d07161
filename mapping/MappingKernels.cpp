/*
 * Finds, selects and serves the set of per-pixel loops, and defines the scalar steps the reference
 * set is made of. FindMappingKernels tests the CPU, BestKernels tries the sets through it, and
 * Active() holds the one choice that ActiveMappingKernels reads and SelectMappingKernels replaces.
 * The reference functions mostly forward to CImageMapper, adding the packed weights where they are
 * asked for.
 */
#include "mapping/MappingKernels.h"

#include "calibration/CameraModel.h"
#include "mapping/ImageMapper.h"

#include <cstring>

// Defined in the per-instruction-set files, each compiled for its own ISA;
// nothing of theirs runs before the CPU check below has passed.
#ifdef VELMORA_X86_KERNELS
extern const MappingKernels kSse2MappingKernels;
extern const MappingKernels kAvx2MappingKernels;
extern const MappingKernels kAvx512MappingKernels;
#endif

void NearestRgbByWords(const uint8_t* in, uint8_t* out, const int32_t* offsets, int n)
{
    int i = 0;
    for (; i + 1 < n; ++i) std::memcpy(out + 3 * i, in + 3 * offsets[i], 4);
    CImageMapper::MapNearestRgb(in, out + 3 * i, offsets + i, n - i);
}

void PackWeights(const int32_t* weights, int count, uint8_t* packed, std::size_t first)
{
    // TL, TR, then 12 bytes on BL, BR, of TL, BL, TR, BR.
    const int order[4] = {0, 2, 1, 3};
    const int at[4] = {0, 3, 12, 15};
    for (int i = 0; i < count; ++i)
    {
        // The position comes from the index in the whole map, not in the row, because a row may
        // start in the middle of a pair. With rows of 5 targets, the second row starts at target
        // 5, whose TL is at byte 2 * 12 * 2 + 6 = 54.
        uint8_t* top = packed + PackedTop(first + i);
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t w = static_cast<uint32_t>(weights[4 * i + order[k]]);
            uint8_t* p = top + at[k];
            // Three bytes are enough because a weight is at most 2^22: that value, 0x400000, is
            // stored as 00 00 40.
            p[0] = static_cast<uint8_t>(w);
            p[1] = static_cast<uint8_t>(w >> 8);
            p[2] = static_cast<uint8_t>(w >> 16);
        }
    }
}

void ReferenceMapRow(const Vector2* sources, int count, int width, int height, bool interpolate,
                     int32_t* offsets, int32_t* weights, uint8_t* packed, std::size_t first)
{
    CImageMapper::MapRow(sources, count, width, height, interpolate, offsets, weights);
    if (packed) PackWeights(weights, count, packed, first);
}

void ReferenceSourceRow(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                        int count, Vector2* sources)
{
    for (int x = first; x < count; ++x)
    {
        // Starts as the target itself and is then rewritten in place, so with homography and
        // camera both null each source equals its target.
        sources[x] = {static_cast<float>(x), static_cast<float>(y)};
        if (homography) HomographyTransform(*homography, sources[x], sources[x]);
        if (camera) camera->ApplyLensDistortion(sources[x], sources[x]);
    }
}

namespace {

void ReferenceBilinearGray(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                           const int32_t* weights, const uint8_t*, int n, int W)
{
    CImageMapper::MapBilinearGray(in, out, offsets, weights, n, W);
}

void ReferenceBilinearRgb(const uint8_t* in, uint8_t* out, const int32_t* offsets,
                          const int32_t* weights, const uint8_t*, int n, int W)
{
    CImageMapper::MapBilinearRgb(in, out, offsets, weights, n, W);
}

// The 20 bytes are a 4-byte offset and four 4-byte weights, since the reference loops ignore the
// packed copy.
const MappingKernels kReferenceKernels = {
    MappingIsa::Reference,        "reference",          CImageMapper::MapNearestGray,
    CImageMapper::MapNearestRgb,  ReferenceBilinearGray, ReferenceBilinearRgb,
    20,                           ReferenceMapRow,      ReferenceSourceRow,
};

const MappingKernels* BestKernels()
{
    // Widest first, as the first set found is taken.
    const MappingIsa order[] = {MappingIsa::Avx512, MappingIsa::Avx2, MappingIsa::Sse2};
    for (MappingIsa isa : order)
    {
        if (const MappingKernels* k = FindMappingKernels(isa)) return k;
    }
    return &kReferenceKernels;
}

// Returns the pointer by reference so that SelectMappingKernels can replace it. BestKernels runs
// once, on the first call, even when that call comes from a selection.
const MappingKernels*& Active()
{
    static const MappingKernels* active = BestKernels();
    return active;
}

}  // namespace

const MappingKernels* FindMappingKernels(MappingIsa isa)
{
    // Answered before any CPU check, so the reference is found on every build and never gives
    // null.
    if (isa == MappingIsa::Reference) return &kReferenceKernels;
#ifdef VELMORA_X86_KERNELS
    // The checks include the operating system's support for the wider
    // registers (XGETBV), not only the CPU's.
    __builtin_cpu_init();
    switch (isa)
    {
    case MappingIsa::Sse2:
        if (__builtin_cpu_supports("sse2")) return &kSse2MappingKernels;
        break;
    case MappingIsa::Avx2:
        // Both features are required: a CPU with AVX2 but no FMA gets null here, and BestKernels
        // goes on to SSE2.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return &kAvx2MappingKernels;
        break;
    case MappingIsa::Avx512:
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
            return &kAvx512MappingKernels;
        break;
    default:
        break;
    }
#endif
    return nullptr;
}

const MappingKernels& ActiveMappingKernels()
{
    return *Active();
}

bool SelectMappingKernels(MappingIsa isa)
{
    const MappingKernels* k = FindMappingKernels(isa);
    if (!k) return false;
    Active() = k;
    return true;
}
