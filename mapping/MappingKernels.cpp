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

int LeadingPixels(const int32_t* weights, int n, int alignment)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(weights);
    if (address % 16 != 0) return 0;
    const int lead = static_cast<int>(((alignment - address % alignment) % alignment) / 16);
    return lead < n ? lead : n;
}

void ReferenceSourceRow(const Matrix3* homography, const CCameraModel* camera, int y, int first,
                        int count, Vector2* sources)
{
    for (int x = first; x < count; ++x)
    {
        sources[x] = {static_cast<float>(x), static_cast<float>(y)};
        if (homography) HomographyTransform(*homography, sources[x], sources[x]);
        if (camera) camera->ApplyLensDistortion(sources[x], sources[x]);
    }
}

namespace {

const MappingKernels kReferenceKernels = {
    MappingIsa::Reference,          "reference",
    CImageMapper::MapNearestGray,   CImageMapper::MapNearestRgb,
    CImageMapper::MapBilinearGray,  CImageMapper::MapBilinearRgb,
    CImageMapper::MapRow,           ReferenceSourceRow,
};

const MappingKernels* BestKernels()
{
    const MappingIsa order[] = {MappingIsa::Avx512, MappingIsa::Avx2, MappingIsa::Sse2};
    for (MappingIsa isa : order)
    {
        if (const MappingKernels* k = FindMappingKernels(isa)) return k;
    }
    return &kReferenceKernels;
}

const MappingKernels*& Active()
{
    static const MappingKernels* active = BestKernels();
    return active;
}

}  // namespace

const MappingKernels* FindMappingKernels(MappingIsa isa)
{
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
        if (__builtin_cpu_supports("avx2")) return &kAvx2MappingKernels;
        break;
    case MappingIsa::Avx512:
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl"))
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
