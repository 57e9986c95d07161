// PerformMapping per set of loops, image type and sampling on a 640 x 480
// lens map, next to the floor a bilinear map sets: reading its 20 bytes per
// pixel once. Bytes per second count the map and both images.
#include "calibration/CameraModel.h"
#include "image/PixelImage.h"
#include "mapping/MappingKernels.h"
#include "mapping/Undistortion.h"
#include "bench/ReadFloor.h"
#include "tests/mapping_simd/SyntheticLens.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Times warping an image through a lens map, building that map, and a plain read of as many bytes
// as a bilinear map holds. The warp runs once for each combination of kernel set, image type and
// sampling registered by the macro below. The kernel set is chosen by a call outside the mapper,
// so each warp benchmark selects its own before building one. Setup stays outside the timed loops.
const int kWidth = 640, kHeight = 480;

void BM_PerformMapping(benchmark::State& state, MappingIsa isa, ImageType type, bool interpolate)
{
    const MappingKernels& before = ActiveMappingKernels();
    if (!SelectMappingKernels(isa))
    {
        // SkipWithError only marks the run and does not leave the function, so the return is
        // needed to keep another set from being timed under this name.
        state.SkipWithError("not supported by this CPU");
        return;
    }
    // The mapper is given this object's address; declared first, the camera is destroyed after it.
    CCameraModel camera;
    MakeSyntheticLens(camera, kWidth, kHeight);
    CUndistortion::CUndistortionMapper mapper(interpolate);
    mapper.AttachCamera(&camera);
    CPixelImage input(kWidth, kHeight, type), output(kWidth, kHeight, type);
    const size_t imageBytes = static_cast<size_t>(kWidth) * kHeight * input.bytesPerPixel;
    // Only the low 8 bits are kept. The shifted term moves the pattern on by one every 512 bytes:
    // byte 0 is 0, byte 512 is 1.
    for (size_t i = 0; i < imageBytes; ++i) input.pixels[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    for (auto _ : state)
    {
        mapper.PerformMapping(&input, &output);
        // Makes the compiler treat the output pixels as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Bilinear: 640 * 480 * 20 = 6,144,000 bytes; nearest: 1,228,800.
    const size_t mapBytes = static_cast<size_t>(kWidth) * kHeight * (interpolate ? 20 : 4);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mapBytes + 2 * imageBytes)));
    SelectMappingKernels(before.isa);
}

// The floor: one streaming read of a bilinear map's 6 MB.
void BM_ReadBilinearMap(benchmark::State& state)
{
    // 768,000 words, a multiple of the four that ReadEveryWord takes per step, so none is left
    // over. Filling them touches the memory before timing starts.
    std::vector<uint64_t> map(static_cast<size_t>(kWidth) * kHeight * 20 / 8, 3);
    for (auto _ : state) benchmark::DoNotOptimize(ReadEveryWord(map));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * map.size() * 8));
}
BENCHMARK(BM_ReadBilinearMap)->Unit(benchmark::kMicrosecond);

void BM_ComputeMap(benchmark::State& state, bool interpolate)
{
    CCameraModel camera;
    MakeSyntheticLens(camera, kWidth, kHeight);
    CUndistortion::CUndistortionMapper mapper(interpolate);
    mapper.AttachCamera(&camera);
    for (auto _ : state) mapper.ComputeMap(kWidth, kHeight);
}
BENCHMARK_CAPTURE(BM_ComputeMap, bilinear, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComputeMap, nearest, false)->Unit(benchmark::kMillisecond);

// The last registration has no semicolon; the line using the macro supplies it.
#define VELMORA_MAPPING_BENCH(isa, name)                                                       \
    BENCHMARK_CAPTURE(BM_PerformMapping, name##_gray_nearest, isa, GrayScale, false)           \
        ->Unit(benchmark::kMicrosecond);                                                       \
    BENCHMARK_CAPTURE(BM_PerformMapping, name##_gray_bilinear, isa, GrayScale, true)           \
        ->Unit(benchmark::kMicrosecond);                                                       \
    BENCHMARK_CAPTURE(BM_PerformMapping, name##_rgb_nearest, isa, Rgb24, false)                \
        ->Unit(benchmark::kMicrosecond);                                                       \
    BENCHMARK_CAPTURE(BM_PerformMapping, name##_rgb_bilinear, isa, Rgb24, true)                \
        ->Unit(benchmark::kMicrosecond)

VELMORA_MAPPING_BENCH(MappingIsa::Reference, reference);
VELMORA_MAPPING_BENCH(MappingIsa::Sse2, sse2);
VELMORA_MAPPING_BENCH(MappingIsa::Avx2, avx2);
VELMORA_MAPPING_BENCH(MappingIsa::Avx512, avx512);

}  // namespace
