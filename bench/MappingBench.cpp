// Building the lookup maps for one 640 x 480 camera, and warping one
// 640 x 480 frame through a map. items/s is target pixels per second.

#include "calibration/CameraModel.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

const int kWidth = 640, kHeight = 480;

CCameraModel MakeCamera()
{
    CCameraModel camera;
    camera.centerPx = {322.68f, 237.81f};
    camera.focalPx = {582.91f, 581.76f};
    camera.lensCoeffs[0] = -0.3812547f;
    camera.lensCoeffs[1] = 0.1523871f;
    camera.lensCoeffs[2] = 0.0012845f;
    camera.lensCoeffs[3] = -0.0007316f;
    return camera;
}

// Close to the identity but with a last element other than 1, so the division by the third
// coordinate matters: taken row by row, (0, 0) goes to (-7.436, 4.704) / 0.9987, about (-7.45,
// 4.71).
const Matrix3 kHomography = {1.0021834f, 0.0123577f, -7.4360582f, -0.0118242f, 1.0009143f,
                             4.7039452f, 0.0000062f, -0.0000017f, 0.9987312f};

void BM_ComputeMapUndistortion(benchmark::State& state)
{
    CCameraModel camera = MakeCamera();
    CUndistortion::CUndistortionMapper mapper(true);
    for (auto _ : state)
    {
        // Attaching the camera is what computes the map, so it stands inside the loop although the
        // camera stays the same.
        mapper.AttachCamera(&camera);
        // The table holds four weights per target pixel, so index 614,400 is its middle.
        benchmark::DoNotOptimize(mapper.sourceWeights[4 * kWidth * kHeight / 2]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ComputeMapUndistortion)->Unit(benchmark::kMicrosecond);

void BM_ComputeMapRectificationWithUndistortion(benchmark::State& state)
{
    CCameraModel camera = MakeCamera();
    // The first flag selects bilinear sampling; the second includes the lens undistortion, for
    // which the camera is passed along with the homography.
    CRectification::CRectificationMapper mapper(true, true);
    for (auto _ : state)
    {
        mapper.AttachHomography(kHomography, &camera);
        benchmark::DoNotOptimize(mapper.sourceWeights[4 * kWidth * kHeight / 2]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ComputeMapRectificationWithUndistortion)->Unit(benchmark::kMicrosecond);

// Arguments: type (0 GrayScale, 1 Rgb24), bilinear (0/1), in place (0/1).
void BM_PerformMapping(benchmark::State& state)
{
    const ImageType type = state.range(0) ? Rgb24 : GrayScale;
    const bool bilinear = state.range(1) != 0, inPlace = state.range(2) != 0;
    CCameraModel camera = MakeCamera();
    CRectification::CRectificationMapper mapper(bilinear, true);
    // The map is built before the loop, so the figure covers the warping alone.
    mapper.AttachHomography(kHomography, &camera);

    CPixelImage input(kWidth, kHeight, type), output(kWidth, kHeight, type);
    for (int i = 0; i < kWidth * kHeight * input.bytesPerPixel; ++i)
        input.pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    // In place, the input is also the target, so each iteration warps the result of the one before
    // and the picture changes from pass to pass. With a separate output every iteration reads the
    // same input.
    CPixelImage* target = inPlace ? &input : &output;
    for (auto _ : state)
    {
        mapper.PerformMapping(&input, target);
        benchmark::DoNotOptimize(target->pixels[kWidth * kHeight / 2]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.SetLabel(std::string(type == Rgb24 ? "Rgb24" : "GrayScale") +
                   (bilinear ? " bilinear" : " nearest") + (inPlace ? " in-place" : " separate"));
}
// All combinations of the three switches, 2 * 2 * 2 = 8 runs; the order of the lists must match
// the state.range indices above.
BENCHMARK(BM_PerformMapping)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"rgb", "bilinear", "inplace"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
