// Per-frame cost of turning a 640 x 480 image into the rows of an image
// view's DIB, for each layout, and of redrawing a selection outline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gui/DibBuffer.h"
#include "image/PixelImage.h"

namespace
{
void FromImage(benchmark::State& state, ImageType type)
{
    CPixelImage image(640, 480, type);
    // Gives the samples defined values before they are read; the byte count follows the layout
    // through bytesPerPixel.
    std::memset(image.pixels, 0x5A, static_cast<size_t>(640) * 480 * image.bytesPerPixel);
    std::vector<uint8_t> dib(DibBuffer::BufferSize(640, 480));
    for (auto _ : state)
    {
        DibBuffer::FromImage(&image, dib.data());
        benchmark::DoNotOptimize(dib.data());
        // Makes the compiler treat the buffer's contents as observed, so that it cannot drop
        // conversions whose result the next iteration overwrites.
        benchmark::ClobberMemory();
    }
    // Counts the bytes of the DIB written, not those of the image read, so the rates of the three
    // layouts compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dib.size()));
}

void BM_FromImageGray(benchmark::State& state) { FromImage(state, GrayScale); }
void BM_FromImageRgb24(benchmark::State& state) { FromImage(state, Rgb24); }
void BM_FromImagePlanar(benchmark::State& state) { FromImage(state, Rgb24Planar); }

void BM_DrawSelectionRectangle(benchmark::State& state)
{
    std::vector<uint8_t> dib(DibBuffer::BufferSize(640, 480));
    for (auto _ : state)
    {
        // The outline lies 10 pixels inside each edge, and the buffer is not reset between
        // iterations.
        DibBuffer::DrawSelectionRectangle(dib.data(), 640, 480, 10, 10, 630, 470);
        benchmark::ClobberMemory();
    }
}
}  // namespace

BENCHMARK(BM_FromImageGray);
BENCHMARK(BM_FromImageRgb24);
BENCHMARK(BM_FromImagePlanar);
BENCHMARK(BM_DrawSelectionRectangle);
