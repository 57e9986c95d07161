// What a video pair costs against what mapping it costs: decoding and
// converting one pair of frames (two files, or one side-by-side file) to
// Rgb24, and warping one Rgb24 pair through rectification maps with the
// lens folded in, at 640 x 480 and 1920 x 1080. items/s is pairs per second.
//
// The videos are made once by the ffmpeg command from the sample rig's
// pictures, set moving and given sensor-like noise, in
// <temp>/velmora_bench_videos.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "calibration/CameraModel.h"
#include "capture/VideoFileCapture.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "tools/SampleRig.h"

namespace {

// Benchmark arguments are indices into these tables, so a run with size 1 and codec 2 works on
// 1920 x 1080 ffv1 in mkv. The decode benchmark first has the files made on disk, then reads them
// back through the capture class; the mapping benchmark needs no files and works on synthetic
// pixels. The three codec tables run in parallel: an entry added to one needs its partner in the
// others, and the loop bounds and argument lists below, written as plain numbers, must grow with
// them.
const int kSizes[2][2] = {{640, 480}, {1920, 1080}};
const char* const kCodecs[] = {"h264", "mjpeg", "ffv1"};
const char* const kEncoders[] = {"-c:v libx264 -pix_fmt yuv420p", "-c:v mjpeg -q:v 3", "-c:v ffv1"};
const char* const kContainers[] = {"mp4", "avi", "mkv"};

std::string VideoDir()
{
    return (std::filesystem::temp_directory_path() / "velmora_bench_videos").string();
}

// Camera "left", size 1, codec 2 gives left_1920.mkv. Only the width goes into the name, so two
// sizes of equal width would share a file.
std::string VideoPath(const char* camera, int size, int codec)
{
    return VideoDir() + "/" + camera + "_" + std::to_string(kSizes[size][0]) + "." + kContainers[codec];
}

// Runs one ffmpeg command line made of the fixed parts above.
void Run(const std::string& command)
{
    // Exiting here keeps MakeVideos from reaching its "done" marker, so a later run starts the set
    // again.
    if (std::system(command.c_str()) != 0)
    {
        std::fprintf(stderr, "error: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The static flag spares repeated calls in one process, the "done" file spares later processes.
// The marker knows nothing of the settings: after a change to sizes, encoders or filters, delete
// the directory to get new videos.
void MakeVideos()
{
    static bool made = false;
    if (made) return;
    made = true;
    const std::string dir = VideoDir();
    if (std::filesystem::exists(dir + "/done")) return;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "making the benchmark videos in %s\n", dir.c_str());
    const CSampleRig rig;
    CPixelImage picture(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
    const char* const cameras[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c)
    {
        rig.Render(c, true, &picture);
        picture.WriteBmpFile((dir + "/" + cameras[c] + ".bmp").c_str());
    }
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    for (int size = 0; size < 2; ++size)
    {
        const std::string scale = "scale=" + std::to_string(kSizes[size][0]) + ":" +
                                  std::to_string(kSizes[size][1]);
        for (int codec = 0; codec < 3; ++codec)
        {
            // One still picture is looped for one second at 30 frames/s, giving 30 frames. Scroll
            // and noise come before the scaling, so they act at the rig's own resolution: 0.004 of
            // a 640 pixel width moves 2.56 pixels a frame.
            for (const char* camera : cameras)
                Run(ffmpeg + "-loop 1 -framerate 30 -i " + dir + "/" + camera + ".bmp -t 1 -vf " +
                    "scroll=horizontal=0.004,noise=alls=6:allf=t," + scale + " " + kEncoders[codec] +
                    " " + VideoPath(camera, size, codec));
            // Joins the two files just encoded, so they must exist first; the result is twice as
            // wide, 1280 x 480 for size 0.
            Run(ffmpeg + "-i " + VideoPath("left", size, codec) + " -i " + VideoPath("right", size, codec) +
                " -filter_complex hstack " + kEncoders[codec] + " " + VideoPath("sbs", size, codec));
        }
    }
    // Written last, so its presence means every command above succeeded.
    std::fclose(std::fopen((dir + "/done").c_str(), "w"));
}

// Arguments: size index, codec index, side by side (0/1).
void BM_DecodePair(benchmark::State& state)
{
    MakeVideos();
    const int size = static_cast<int>(state.range(0));
    const int codec = static_cast<int>(state.range(1));
    const bool sideBySide = state.range(2) != 0;
    const std::string left = VideoPath(sideBySide ? "sbs" : "left", size, codec);
    const std::string right = VideoPath("right", size, codec);
    CVideoFileCapture capture(left.c_str(), sideBySide ? nullptr : right.c_str());
    // The clips last only a second, while the benchmark picks its own iteration count.
    capture.SetLooping(true);
    if (!capture.Open())
    {
        state.SkipWithError("could not open the videos");
        return;
    }
    // Each image has one camera's size in both modes, half the frame width of a side-by-side file.
    CPixelImage leftImage(kSizes[size][0], kSizes[size][1], Rgb24);
    CPixelImage rightImage(kSizes[size][0], kSizes[size][1], Rgb24);
    CPixelImage* images[2] = {&leftImage, &rightImage};
    for (auto _ : state)
    {
        if (!capture.CaptureImage(images)) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(leftImage.pixels[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(kSizes[size][0]) + "x" + std::to_string(kSizes[size][1]) + " " +
                   kCodecs[codec] + (sideBySide ? " side by side" : " two files"));
}
// Two sizes, three codecs and two layouts make 12 runs. Wall time is used so that decoding done on
// other threads still counts.
BENCHMARK(BM_DecodePair)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"size", "codec", "sbs"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument: size index.
void BM_MapPair(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int width = kSizes[size][0], height = kSizes[size][1];
    const CSampleRig rig;
    // The rig's cameras with their intrinsics scaled to the frame width.
    CCameraModel cameras[2] = {rig.cameras[0], rig.cameras[1]};
    CRectification::CRectificationMapper* mappers[2];
    // For 1920 this is 3. Both focal lengths take the width's factor, although the height grows
    // only 2.25 times, so the pixels keep their shape and the view is cropped vertically.
    const float scale = static_cast<float>(width) / CSampleRig::kWidth;
    for (int c = 0; c < 2; ++c)
    {
        cameras[c].imageWidth = width;
        cameras[c].imageHeight = height;
        cameras[c].focalPx = {cameras[c].focalPx.x * scale, cameras[c].focalPx.y * scale};
        cameras[c].centerPx = {width / 2.0f, height / 2.0f};
        mappers[c] = new CRectification::CRectificationMapper(true, true);
        mappers[c]->AttachHomography(rig.rectifyMatrices[c], &cameras[c]);
    }
    CPixelImage inputs[2] = {{width, height, Rgb24}, {width, height, Rgb24}};
    CPixelImage outputs[2] = {{width, height, Rgb24}, {width, height, Rgb24}};
    // A cheap repeatable pattern: neighbouring bytes differ by 7, and the shift moves it on by one
    // every 512 bytes, where i * 7 alone would repeat (byte 512 is 1, byte 0 is 0).
    for (CPixelImage& input : inputs)
        for (size_t i = 0; i < static_cast<size_t>(width) * height * 3; ++i)
            input.pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c) mappers[c]->PerformMapping(&inputs[c], &outputs[c]);
        benchmark::DoNotOptimize(outputs[1].pixels[0]);
        benchmark::ClobberMemory();
    }
    for (auto* mapper : mappers) delete mapper;
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " Rgb24 bilinear");
}
BENCHMARK(BM_MapPair)->DenseRange(0, 1)->ArgName("size")->Unit(benchmark::kMillisecond);

}  // namespace
