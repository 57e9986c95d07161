// A 640 x 480 rig of each lens model: building both rectification maps
// (double-precision lens, the toolkit's own rectification at alpha 0) and
// warping one Rgb24 pair through them, which costs what the demo's maps
// cost. items/s is target pixels per second.

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "mapping/StereoMapper.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

const int kWidth = 640, kHeight = 480;

// Both cameras of the model's example lens, slightly apart.
CStereoRig MakeRig(int model)
{
    const CLensModel& lens = *CLensModel::All()[model];
    const double f = lens.example.focal;
    CStereoRig rig;
    for (int k = 0; k < 2; ++k)
    {
        CStereoRig::Camera& c = rig.cameras[k];
        c.width = kWidth;
        c.height = kHeight;
        // Camera 0 has equal focal lengths and its centre at (319.5, 239.5), the middle of the
        // pixel grid. Camera 1 gets f + 1 and f - 1 and the centre (321.5, 238.5), so the two maps
        // differ.
        const double K[9] = {f + k, 0, 319.5 + 2 * k, 0, f - k, 239.5 - k, 0, 0, 1};
        for (int i = 0; i < 9; ++i) c.K[i] = K[i];
        c.SetLens(lens.id, lens.example.coeffs, CLensModel::kMaxCoefficients);
    }
    // A rotation of about 0.7 degrees, rounded to a few digits.
    const double R[9] = {0.99993, -0.0036, 0.0112, 0.0035, 0.99999, 0.0043, -0.0112, -0.0042, 0.99993};
    for (int i = 0; i < 9; ++i) rig.R[i] = R[i];
    rig.T[0] = -100, rig.T[1] = 0.8, rig.T[2] = -1.4;
    rig.format = "opencv";
    // Comes last because the rectification is derived from the intrinsics, lenses, rotation and
    // translation set above.
    rig.ComputeRectification(0);
    return rig;
}

void BM_BuildRectifyMaps(benchmark::State& state)
{
    const CStereoRig rig = MakeRig(static_cast<int>(state.range(0)));
    CStereoMapper mapper(CStereoMapper::Mode::Rectify, true);
    for (auto _ : state)
    {
        mapper.Build(rig);
        // Reads one entry from the middle of camera 1's map, index 153,600, so that the compiler
        // must keep the build.
        benchmark::DoNotOptimize(mapper.Mapper(1)->Map().entries[kWidth * kHeight / 2]);
    }
    // The factor 2 is for the two cameras: 614,400 target pixels per iteration.
    state.SetItemsProcessed(state.iterations() * 2 * kWidth * kHeight);
}
BENCHMARK(BM_BuildRectifyMaps)->ArgName("model")->DenseRange(0, CLensModel::Count() - 1)->Unit(benchmark::kMillisecond);

void BM_ComputeRectification(benchmark::State& state)
{
    const CStereoRig rig = MakeRig(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // Each iteration works on a fresh copy, so that it starts from the same rig; the copy is
        // part of the measured time.
        CStereoRig r = rig;
        // Runs at alpha 0.5, unlike MakeRig, which uses 0.
        benchmark::DoNotOptimize(r.ComputeRectification(0.5));
    }
}
BENCHMARK(BM_ComputeRectification)->ArgName("model")->DenseRange(0, CLensModel::Count() - 1)->Unit(benchmark::kMillisecond);

void BM_ApplyRgbPair(benchmark::State& state)
{
    const CStereoRig rig = MakeRig(static_cast<int>(state.range(0)));
    CStereoMapper mapper(CStereoMapper::Mode::Rectify, true);
    // The maps are built once, before the loop, so only the warping is timed.
    mapper.Build(rig);
    CPixelImage in0(kWidth, kHeight, Rgb24), in1(kWidth, kHeight, Rgb24);
    CPixelImage out0(kWidth, kHeight, Rgb24), out1(kWidth, kHeight, Rgb24);
    for (int i = 0; i < kWidth * kHeight * 3; ++i)
        in0.pixels[i] = in1.pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    // Both arrays are indexed by camera, so inputs and outputs must keep the same order.
    CPixelImage* inputs[2] = {&in0, &in1};
    CPixelImage* outputs[2] = {&out0, &out1};
    for (auto _ : state)
    {
        mapper.Apply(inputs, outputs);
        benchmark::DoNotOptimize(out1.pixels[kWidth * kHeight]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kWidth * kHeight);
}
BENCHMARK(BM_ApplyRgbPair)->ArgName("model")->DenseRange(0, CLensModel::Count() - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
