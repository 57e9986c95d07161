// Cost of the demo's sample files: one camera's picture through the lens,
// the whole rig setup (rectification included), and the lens inversion alone.
#include <benchmark/benchmark.h>

#include "image/PixelImage.h"
#include "tools/SampleRig.h"

static void BM_RenderThroughLens(benchmark::State& state)
{
    const CSampleRig rig;
    CPixelImage picture(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
    for (auto _ : state)
    {
        rig.Render(0, true, &picture);
        benchmark::DoNotOptimize(picture.pixels);
    }
}
BENCHMARK(BM_RenderThroughLens)->Unit(benchmark::kMillisecond);

static void BM_RigSetup(benchmark::State& state)
{
    for (auto _ : state)
    {
        CSampleRig rig;
        benchmark::DoNotOptimize(rig.rectifyMatrices);
    }
}
BENCHMARK(BM_RigSetup)->Unit(benchmark::kMicrosecond);

static void BM_InvertLensDistortion(benchmark::State& state)
{
    const CSampleRig rig;
    float x = 0;
    for (auto _ : state)
    {
        const Vector2 ideal = CSampleRig::InvertLensDistortion(rig.cameras[0], {x, 17.0f});
        benchmark::DoNotOptimize(ideal);
        x = x < 639 ? x + 1 : 0;
    }
}
BENCHMARK(BM_InvertLensDistortion);
