// bench_frame: the demo's processing time for one pair, as its labels show
// it, in whichever build runs it (native, or the Windows build under Wine):
// both sample-rig cameras undistorted, bilinear, at each frame size, with
// the loops the CPU's best set provides and with each set forced. One
// thread; median of many batches.
//
// bench_frame [--size WxH] (default: every size)
#include "image/PixelImage.h"
#include "mapping/MappingKernels.h"
#include "mapping/Undistortion.h"
#include "bench/PairWorkload.h"
#include "tools/SampleRig.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    std::string onlySize;
    if (argc == 3 && std::string(argv[1]) == "--size")
        onlySize = argv[2];
    else if (argc != 1)
    {
        std::printf("usage: bench_frame [--size WxH]\n");
        return 2;
    }
    const MappingIsa isas[] = {MappingIsa::Reference, MappingIsa::Sse2, MappingIsa::Avx2,
                               MappingIsa::Avx512};
    CSampleRig rig;
    std::printf("ms per pair (undistortion, bilinear), one thread, median of 41 batches\n");
    std::printf("%-10s %-9s", "size", "image");
    for (MappingIsa isa : isas)
        if (const MappingKernels* k = FindMappingKernels(isa)) std::printf(" %9s", k->name);
    std::printf("\n");
    const MappingKernels& chosen = ActiveMappingKernels();
    for (const FrameSize& size : kFrameSizes)
    {
        const std::string name = SizeName(size);
        if (!onlySize.empty() && onlySize != name) continue;
        CCameraModel cameras[2] = {ScaledCamera(rig.cameras[0], size.width, size.height),
                                   ScaledCamera(rig.cameras[1], size.width, size.height)};
        CUndistortion::CUndistortionMapper first(true), second(true);
        first.AttachCamera(&cameras[0]);
        second.AttachCamera(&cameras[1]);
        for (ImageType type : {Rgb24, GrayScale})
        {
            CPixelImage in0(size.width, size.height, type), in1(size.width, size.height, type);
            CPixelImage out0(size.width, size.height, type), out1(size.width, size.height, type);
            std::mt19937 rng(1);
            const size_t bytes = static_cast<size_t>(size.width) * size.height * in0.bytesPerPixel;
            for (size_t i = 0; i < bytes; ++i)
            {
                in0.pixels[i] = static_cast<uint8_t>(rng());
                in1.pixels[i] = static_cast<uint8_t>(rng());
            }
            std::printf("%-10s %-9s", name.c_str(), type == GrayScale ? "GrayScale" : "Rgb24");
            for (MappingIsa isa : isas)
            {
                if (!SelectMappingKernels(isa)) continue;
                const double ms = Race({[&] {
                                           first.PerformMapping(&in0, &out0);
                                           second.PerformMapping(&in1, &out1);
                                       }},
                                       CallsPerBatch(size.width, size.height), 41)[0];
                std::printf(" %9.3f", ms);
                std::fflush(stdout);
            }
            std::printf("\n");
            SelectMappingKernels(chosen.isa);
        }
    }
    std::printf("the demo uses: %s\n", chosen.name);
    return 0;
}
