// Reading a 640 x 480 BMP, and copy and conversion of 640 x 480 images.
// Bytes processed are the input's sample bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

const int kWidth = 640;
const int kHeight = 480;

void Fill(CPixelImage& image)
{
    const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    // The first term alone repeats every 256 bytes; the second adds one more every 512, so byte 0
    // is 0 but byte 512 is 1.
    for (size_t i = 0; i < bytes; ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
}

// A 24-bit, bottom-up 640 x 480 BMP in the temp directory.
std::string WriteBmp()
{
    const std::string path = (std::filesystem::temp_directory_path() / "velmora_bench_640x480.bmp").string();
    // A row of 640 * 3 = 1920 bytes is already a multiple of four, so the rows need none of the
    // padding BMP otherwise requires.
    const uint32_t dataBytes = kWidth * 3 * kHeight;
    // 54 bytes of headers: 14 for the file header and 40 for the info header. Header fields not
    // set below stay zero, which includes the compression field, meaning uncompressed.
    std::vector<uint8_t> file(54 + dataBytes, 0);
    // Copies the value in the machine's byte order, which has to be little-endian to suit BMP;
    // memcpy also allows offsets such as 2 and 10 that are not aligned.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    // A positive height is what marks the rows as stored bottom-up.
    put32(22, kHeight);
    file[26] = 1;
    file[28] = 24;
    for (size_t i = 54; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    return path;
}

void BM_ReadBmp24(benchmark::State& state)
{
    const std::string path = WriteBmp();
    CPixelImage image;
    for (auto _ : state)
    {
        // A failed read turns the run into an error instead of a misleadingly short time.
        if (!image.ReadBmpFile(path.c_str())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(image.pixels);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
    // Removed only after the loop, since every iteration reads the same file again.
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadBmp24);

void Convert(benchmark::State& state, ImageType from, ImageType to, bool fastGray)
{
    CPixelImage in(kWidth, kHeight, from), out(kWidth, kHeight, to);
    Fill(in);
    for (auto _ : state)
    {
        ImageProcessor::ConvertImage(&in, &out, fastGray);
        benchmark::DoNotOptimize(out.pixels);
        benchmark::ClobberMemory();
    }
    // Uses the input's bytes per pixel, so a conversion from grey counts 307,200 bytes per
    // iteration whatever it writes.
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * in.bytesPerPixel);
}
BENCHMARK_CAPTURE(Convert, Rgb24ToGrayWeighted, Rgb24, GrayScale, false);
BENCHMARK_CAPTURE(Convert, Rgb24ToGrayFast, Rgb24, GrayScale, true);
BENCHMARK_CAPTURE(Convert, Rgb24ToPlanar, Rgb24, Rgb24Planar, false);
BENCHMARK_CAPTURE(Convert, PlanarToRgb24, Rgb24Planar, Rgb24, false);
BENCHMARK_CAPTURE(Convert, PlanarToGrayWeighted, Rgb24Planar, GrayScale, false);
BENCHMARK_CAPTURE(Convert, GrayToRgb24, GrayScale, Rgb24, false);

void BM_CopyImage(benchmark::State& state)
{
    CPixelImage in(kWidth, kHeight, Rgb24), out(kWidth, kHeight, Rgb24);
    Fill(in);
    for (auto _ : state)
    {
        ImageProcessor::CopyImage(&in, &out);
        benchmark::DoNotOptimize(out.pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_CopyImage);

void BM_CopyImageRegion(benchmark::State& state)
{
    CPixelImage in(kWidth, kHeight, Rgb24), out(320, 240, Rgb24);
    Fill(in);
    // The bounds are inclusive: 160 to 479 is 320 columns and 120 to 359 is 240 rows, the size of
    // the output image.
    const ImageRegion region{{}, 160, 120, 479, 359};
    for (auto _ : state)
    {
        ImageProcessor::CopyImage(&in, &out, &region, false);
        benchmark::DoNotOptimize(out.pixels);
        benchmark::ClobberMemory();
    }
    // Only the copied region counts, 230,400 bytes per iteration, not the whole input.
    state.SetBytesProcessed(state.iterations() * int64_t(320) * 240 * 3);
}
BENCHMARK(BM_CopyImageRegion);

}  // namespace
