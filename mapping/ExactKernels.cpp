#include "mapping/ExactKernels.h"

#include "mapping/ExactMapper.h"

#ifdef VELMORA_X86_KERNELS
extern const ExactKernels kSse2ExactKernels;
extern const ExactKernels kAvx2ExactKernels;
extern const ExactKernels kAvx512ExactKernels;
#endif

namespace {

const ExactKernels kReferenceExactKernels = {MappingIsa::Reference, "reference",
                                             CExactMapper::SampleGray, CExactMapper::SampleRgb};

}  // namespace

const ExactKernels* FindExactKernels(MappingIsa isa)
{
    // The same CPU checks as the mapping loops of that set.
    if (!FindMappingKernels(isa)) return nullptr;
    switch (isa)
    {
#ifdef VELMORA_X86_KERNELS
    case MappingIsa::Sse2:
        return &kSse2ExactKernels;
    case MappingIsa::Avx2:
        return &kAvx2ExactKernels;
    case MappingIsa::Avx512:
        // Its loops permute bytes with VBMI; AVX-512 CPUs without it (the
        // first ones) run the AVX2 loops.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512vbmi") ? &kAvx512ExactKernels : &kAvx2ExactKernels;
#endif
    default:
        return &kReferenceExactKernels;
    }
}

const ExactKernels& ActiveExactKernels()
{
    const ExactKernels* k = FindExactKernels(ActiveMappingKernels().isa);
    return k ? *k : kReferenceExactKernels;
}
