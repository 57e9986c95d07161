// velmora-rectify against the same batch job written with OpenCV as people
// write it: imread, remap through CV_16SC2 maps from
// initUndistortRectifyMap, imwrite without options, one worker per thread
// over the pairs; for PNG also imwrite at the compression level whose files
// are as large as velmora-rectify's. Each side runs as a process of its own
// on the same generated pairs, in turn, so each gets its own peak memory and
// drift of the machine hits all alike. Afterwards one thread is timed stage
// by stage (where the time goes), and the deflate implementations are timed
// on the rows of the rectified pictures. Last, a single 3840 x 2160 pair end
// to end (PPM and PNG), velmora-rectify with its defaults against the OpenCV
// pipeline as its users write it (imread, initUndistortRectifyMap, remap,
// imwrite, each with its defaults, OpenCV's own threads), time and peak
// memory.
//
//   bench_rectify_vs_opencv [--pairs N] [--repeats R] [--work DIR] [--core C] [--only batch|large]
//
// --core C pins the one-thread runs and the stage timings to core C.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DeflateTable.h"
#include "calibration/StereoRig.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/PngCodec.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tools/SampleRig.h"

namespace fs = std::filesystem;

namespace {

const int kWidth = 1280, kHeight = 720;
// The inputs: OpenCV's files at an explicit level, whose rows libpng
// filters adaptively (Paeth on most), as most tools write them.
const int kInputPngLevel = 1;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The OpenCV calibration of the io tests' 640 x 480 rig scaled to size,
// rectified by stereoRectify.
void WriteCalibration(const std::string& path, cv::Size size)
{
    cv::FileStorage in(VELMORA_SAMPLE_OPENCV, cv::FileStorage::READ);
    cv::Mat M[2], D[2], R, T;
    in["M1"] >> M[0];
    in["D1"] >> D[0];
    in["M2"] >> M[1];
    in["D2"] >> D[1];
    in["R"] >> R;
    in["T"] >> T;
    for (cv::Mat& m : M)
    {
        m.row(0) *= size.width / 640.0;
        m.row(1) *= size.height / 480.0;
    }
    cv::Mat R1, R2, P1, P2, Q;
    cv::stereoRectify(M[0], D[0], M[1], D[1], size, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 0);
    cv::FileStorage out(path, cv::FileStorage::WRITE);
    out << "image_width" << size.width << "image_height" << size.height << "M1" << M[0] << "D1" << D[0]
        << "M2" << M[1] << "D2" << D[1] << "R" << R << "T" << T << "R1" << R1 << "R2" << R2 << "P1" << P1
        << "P2" << P2 << "Q" << Q;
}

// The sample rig's pictures at 1280 x 720 with a little sensor noise, each
// pair shifted by a pixel or two so that no two are alike; and the OpenCV
// calibration of a 1280 x 720 rig (the io tests' rig, scaled) rectified by
// stereoRectify.
void Generate(const std::string& work, int pairs)
{
    fs::create_directories(work);
    WriteCalibration(work + "/calibration.yml", cv::Size(kWidth, kHeight));

    const CSampleRig rig;
    cv::Mat views[2];
    for (int k = 0; k < 2; ++k)
    {
        CPixelImage rgb(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
        rig.Render(k, true, &rgb);
        cv::Mat picture(CSampleRig::kHeight, CSampleRig::kWidth, CV_8UC3, rgb.pixels);
        cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);
        cv::resize(picture, views[k], cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    }
    cv::RNG rng(12345);
    for (const char* format : {"png", "ppm"})
        for (const char* side : {"L", "R"})
            fs::create_directories(work + "/" + format + "/" + side);
    for (int i = 0; i < pairs; ++i)
        for (int k = 0; k < 2; ++k)
        {
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, i % 3, 0, 1, (i / 3) % 2);
            cv::Mat frame, noise(kHeight, kWidth, CV_16SC3);
            cv::warpAffine(views[k], frame, shift, views[k].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            rng.fill(noise, cv::RNG::NORMAL, 0, 2);
            cv::Mat noisy;
            frame.convertTo(noisy, CV_16SC3);
            noisy += noise;
            noisy.convertTo(frame, CV_8UC3);
            char name[32];
            std::snprintf(name, sizeof name, "/%s/%04d.", k == 0 ? "L" : "R", i);
            cv::imwrite(work + "/png" + name + "png", frame, {cv::IMWRITE_PNG_COMPRESSION, kInputPngLevel});
            cv::imwrite(work + "/ppm" + name + "ppm", frame);
        }
}

std::vector<std::string> Sorted(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// imwrite's options: none, or a PNG compression level.
std::vector<int> WriteParameters(int pngLevel)
{
    if (pngLevel < 0) return {};
    return {cv::IMWRITE_PNG_COMPRESSION, pngLevel};
}

// The floor of a batch over files: each pair's files read whole and
// written whole under other names, by as many threads, nothing decoded,
// warped or encoded; mapped: the inputs mapped instead of read.
int CopyRun(const std::string& left, const std::string& right, const std::string& out, int threads, bool mapped)
{
    const std::vector<std::string> inputs[2] = {Sorted(left), Sorted(right)};
    const std::string folders[2] = {out + "/left", out + "/right"};
    for (const std::string& f : folders) fs::create_directories(f);
    std::atomic<size_t> next(0);
    std::atomic<bool> failed(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<uint8_t> buffer;
            for (size_t i; (i = next++) < inputs[0].size();)
                for (int k = 0; k < 2; ++k)
                {
                    const int in = open(inputs[k][i].c_str(), O_RDONLY);
                    struct stat st;
                    if (in < 0 || fstat(in, &st) != 0) failed = true;
                    const size_t size = static_cast<size_t>(st.st_size);
                    const void* bytes = nullptr;
                    if (mapped)
                        bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
                    else
                    {
                        buffer.resize(size);
                        if (read(in, buffer.data(), size) != static_cast<ssize_t>(size)) failed = true;
                        bytes = buffer.data();
                    }
                    const std::string name = folders[k] + "/" + fs::path(inputs[k][i]).filename().string();
                    const int o = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (o < 0 || write(o, bytes, size) != static_cast<ssize_t>(size)) failed = true;
                    close(o);
                    if (mapped) munmap(const_cast<void*>(bytes), size);
                    close(in);
                }
        });
    for (std::thread& w : workers) w.join();
    return failed ? 1 : 0;
}

// Both cameras' CV_16SC2 maps of an OpenCV stereo calibration, as its
// users build them.
void OpenCvMaps(const std::string& calibration, cv::Size size, cv::Mat maps[2][2])
{
    cv::FileStorage fs(calibration, cv::FileStorage::READ);
    cv::Mat M[2], D[2], Rs[2], P[2];
    fs["M1"] >> M[0];
    fs["D1"] >> D[0];
    fs["M2"] >> M[1];
    fs["D2"] >> D[1];
    fs["R1"] >> Rs[0];
    fs["R2"] >> Rs[1];
    fs["P1"] >> P[0];
    fs["P2"] >> P[1];
    for (int k = 0; k < 2; ++k)
        cv::initUndistortRectifyMap(M[k], D[k], Rs[k], P[k], size, CV_16SC2, maps[k][0], maps[k][1]);
}

// The OpenCV batch job, run in a process of its own; pngLevel -1 for
// imwrite's defaults.
int OpenCvRun(const std::string& calibration, const std::string& left, const std::string& right,
              const std::string& out, int threads, int pngLevel)
{
    cv::setNumThreads(1);  // parallel over pairs, like velmora-rectify
    cv::Mat maps[2][2];
    OpenCvMaps(calibration, cv::Size(kWidth, kHeight), maps);
    const std::vector<std::string> inputs[2] = {Sorted(left), Sorted(right)};
    const std::string folders[2] = {out + "/left", out + "/right"};
    for (const std::string& f : folders) fs::create_directories(f);
    std::atomic<size_t> next(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < inputs[0].size();)
                for (int k = 0; k < 2; ++k)
                {
                    const cv::Mat image = cv::imread(inputs[k][i], cv::IMREAD_UNCHANGED);
                    cv::Mat warped;
                    cv::remap(image, warped, maps[k][0], maps[k][1], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
                    const std::string name = fs::path(inputs[k][i]).filename().string();
                    cv::imwrite(folders[k] + "/" + name, warped, WriteParameters(pngLevel));
                }
        });
    for (std::thread& w : workers) w.join();
    return 0;
}

struct Measure
{
    double seconds;
    long peakKb;
};

// The core that one-thread runs and the stage timings are pinned to (-1:
// none).
int pinnedCore = -1;

void PinTo(int core)
{
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

Measure RunProcess(std::vector<std::string> args, bool pinned)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (pinned) PinTo(pinnedCore);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    const double seconds = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "error: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

// Milliseconds per image of one stage, over the first images of a folder.
double MillisecondsPerImage(int images, const std::function<void(int)>& stage)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < images; ++i) stage(i);
    return Seconds(start) * 1000 / images;
}

// Mean bytes of the files of a folder.
double MeanFileBytes(const std::string& folder)
{
    const std::vector<std::string> files = Sorted(folder);
    double total = 0;
    for (const std::string& f : files) total += static_cast<double>(fs::file_size(f));
    return files.empty() ? 0 : total / files.size();
}

// The imwrite level whose PNG files of these pictures come nearest in size
// to bytes.
int SameSizeLevel(const std::vector<cv::Mat>& pictures, double bytes)
{
    int best = 1;
    double bestGap = 1e300;
    for (int level = 1; level <= 9; ++level)
    {
        double total = 0;
        for (const cv::Mat& picture : pictures)
        {
            std::vector<uint8_t> png;
            cv::imencode(".png", picture, png, WriteParameters(level));
            total += static_cast<double>(png.size());
        }
        const double gap = std::abs(total / pictures.size() - bytes);
        if (gap < bestGap) bestGap = gap, best = level;
    }
    return best;
}

// Velmora's and OpenCV's stages on the first images of the left camera; PNG
// encoding by OpenCV with its defaults and at sameSizeLevel.
void Stages(const std::string& work, const std::string& format, int sameSizeLevel,
            std::vector<std::unique_ptr<CPixelImage>>* rectified = nullptr)
{
    const int images = 20;
    const std::vector<std::string> inputs = Sorted(work + "/" + format + "/L");
    const std::string scratch = work + "/stages";
    fs::create_directories(scratch);
    const bool png = format == "png";
    const int velmoraLevel = ImageFiles::WriteOptions().pngLevel;

    // Velmora: the library calls velmora-rectify makes.
    CStereoRig rig;
    std::string error;
    RigFiles::Load({work + "/calibration.yml"}, rig, error);
    CStereoMapper mapper(CStereoMapper::Mode::Rectify, true);
    mapper.Build(rig);
    std::vector<CPixelImage> decoded(images);
    std::vector<std::unique_ptr<CPixelImage>> warped(images);
    std::vector<std::vector<uint8_t>> encoded(images);
    const double vDecode = MillisecondsPerImage(images, [&](int i) { ImageFiles::Read(inputs[i], decoded[i], error); });
    const double vWarp = MillisecondsPerImage(images, [&](int i) {
        warped[i].reset(new CPixelImage(&decoded[i]));
        mapper.ApplyOne(0, &decoded[i], warped[i].get());
    });
    double vEncode = 0, vDisk = 0;
    if (png)
    {
        vEncode = MillisecondsPerImage(images, [&](int i) { PngCodec::Encode(*warped[i], velmoraLevel, encoded[i], error); });
        vDisk = MillisecondsPerImage(images, [&](int i) {
            COutputFile file(scratch + "/v" + std::to_string(i) + ".png");
            file.Write(encoded[i].data(), encoded[i].size());
            file.Commit();
        });
    }
    else
        vDisk = MillisecondsPerImage(images, [&](int i) {
            warped[i]->WritePnmFile((scratch + "/v" + std::to_string(i) + ".ppm").c_str());
        });

    // OpenCV: imread, remap, imencode, the bytes to disk.
    cv::setNumThreads(1);
    cv::FileStorage fs(work + "/calibration.yml", cv::FileStorage::READ);
    cv::Mat M, D, R1, P1, map1, map2;
    fs["M1"] >> M;
    fs["D1"] >> D;
    fs["R1"] >> R1;
    fs["P1"] >> P1;
    cv::initUndistortRectifyMap(M, D, R1, P1, cv::Size(kWidth, kHeight), CV_16SC2, map1, map2);
    std::vector<cv::Mat> read(images), remapped(images);
    std::vector<std::vector<uint8_t>> bytes(images);
    const double cDecode = MillisecondsPerImage(images, [&](int i) { read[i] = cv::imread(inputs[i], cv::IMREAD_UNCHANGED); });
    const double cWarp = MillisecondsPerImage(images, [&](int i) {
        cv::remap(read[i], remapped[i], map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    });
    const auto encodeAt = [&](int level) {
        return MillisecondsPerImage(images, [&](int i) { cv::imencode("." + format, remapped[i], bytes[i], WriteParameters(level)); });
    };
    const double cEncodeLevel = png ? encodeAt(sameSizeLevel) : 0;
    const double cEncode = encodeAt(-1);
    const double cDisk = MillisecondsPerImage(images, [&](int i) {
        FILE* f = std::fopen((scratch + "/c" + std::to_string(i) + "." + format).c_str(), "wb");
        std::fwrite(bytes[i].data(), 1, bytes[i].size(), f);
        std::fclose(f);
    });
    const auto row = [&](const std::string& pipeline, double decode, double warp, double encode, double disk) {
        std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", format.c_str(), pipeline.c_str(), decode, warp,
                    encode, disk, decode + warp + encode + disk);
    };
    row("velmora", vDecode, vWarp, vEncode, vDisk);
    row("OpenCV", cDecode, cWarp, cEncode, cDisk);
    if (png) row("OpenCV level " + std::to_string(sameSizeLevel), cDecode, cWarp, cEncodeLevel, cDisk);
    fs::remove_all(scratch);
    if (rectified != nullptr) *rectified = std::move(warped);
}

// "median (min-max)" of a run's figures.
std::string Spread(std::vector<double> v, const char* format)
{
    std::sort(v.begin(), v.end());
    char text[96];
    const std::string f = std::string(format) + " (" + format + "-" + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), v[v.size() / 2], v.front(), v.back());
    return text;
}

const int kLargeWidth = 3840, kLargeHeight = 2160;

// One pair through the OpenCV pipeline as its users write it (the layout of
// OpenCV's stereo calibration sample: both cameras' maps, then each image
// read, remapped and written), every call with its defaults, in a process
// of its own: out/left.EXT, out/right.EXT.
int OpenCvPair(const std::string& calibration, const std::string& left, const std::string& right,
               const std::string& out)
{
    cv::Mat maps[2][2];
    OpenCvMaps(calibration, cv::Size(kLargeWidth, kLargeHeight), maps);
    const std::string inputs[2] = {left, right}, names[2] = {"left", "right"};
    fs::create_directories(out);
    for (int k = 0; k < 2; ++k)
    {
        const cv::Mat image = cv::imread(inputs[k]);
        cv::Mat warped;
        cv::remap(image, warped, maps[k][0], maps[k][1], cv::INTER_LINEAR);
        cv::imwrite(out + "/" + names[k] + fs::path(inputs[k]).extension().string(), warped);
    }
    return 0;
}

// A 3840 x 2160 rig (the io tests' rig, scaled) and one pair of its
// pictures, as PPM and as PNG (imwrite's defaults).
void GenerateLarge(const std::string& work)
{
    fs::create_directories(work);
    const cv::Size size(kLargeWidth, kLargeHeight);
    WriteCalibration(work + "/calibration.yml", size);
    const CSampleRig rig;
    cv::RNG rng(54321);
    for (int k = 0; k < 2; ++k)
    {
        CPixelImage rgb(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
        rig.Render(k, true, &rgb);
        cv::Mat picture(CSampleRig::kHeight, CSampleRig::kWidth, CV_8UC3, rgb.pixels), frame;
        cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);
        cv::resize(picture, frame, size, 0, 0, cv::INTER_CUBIC);
        cv::Mat noise(size, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
        frame += noise;
        for (const char* format : {"ppm", "png"})
            cv::imwrite(work + "/" + (k == 0 ? "left." : "right.") + format, frame);
    }
}

// The single large pair, each side as its own process, in alternation.
void LargePair(const std::string& self, const std::string& work, int repeats)
{
    GenerateLarge(work);
    std::printf("\none %dx%d pair end to end, each call with its defaults (OpenCV: imread, "
                "initUndistortRectifyMap, remap, imwrite; velmora-rectify), median (min-max) of %d runs; "
                "peak memory the largest:\n\n",
                kLargeWidth, kLargeHeight, repeats);
    std::printf("| format | velmora s | OpenCV s | ratio | velmora peak MB | OpenCV peak MB |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::string format : {"ppm", "png"})
    {
        const std::string left = work + "/left." + format, right = work + "/right." + format;
        std::vector<double> seconds[2], ratios;
        long peak[2] = {0, 0};
        for (int r = 0; r < repeats; ++r)
        {
            double run[2];
            for (int side = 0; side < 2; ++side)
            {
                const int which = (side + r) % 2;
                const std::string out = work + "/out_" + (which == 0 ? "velmora" : "opencv");
                const Measure m =
                    which == 0 ? RunProcess({VELMORA_RECTIFY, "--calib", work + "/calibration.yml", "--left", left,
                                             "--right", right, "-o", out, "--quiet", "--overwrite"},
                                            false)
                               : RunProcess({self, "--opencv-pair", work + "/calibration.yml", left, right, out}, false);
                run[which] = m.seconds;
                seconds[which].push_back(m.seconds);
                peak[which] = std::max(peak[which], m.peakKb);
            }
            ratios.push_back(run[1] / run[0]);
        }
        std::printf("| %s | %s | %s | %sx | %.0f | %.0f |\n", format.c_str(), Spread(seconds[0], "%.3f").c_str(),
                    Spread(seconds[1], "%.3f").c_str(), Spread(ratios, "%.2f").c_str(), peak[0] / 1024.0,
                    peak[1] / 1024.0);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--copy-run") == 0)
        return CopyRun(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc >= 7);
    if (argc >= 8 && std::strcmp(argv[1], "--opencv-run") == 0)
        return OpenCvRun(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), std::atoi(argv[7]));
    if (argc >= 6 && std::strcmp(argv[1], "--opencv-pair") == 0) return OpenCvPair(argv[2], argv[3], argv[4], argv[5]);
    // This program runs the OpenCV side as a process of its own.
    const std::string self = fs::canonical("/proc/self/exe").string();
    int pairs = 200, repeats = 3;
    std::string work = (fs::temp_directory_path() / "velmora_bench_rectify").string(), only;
    for (int i = 1; i < argc; i += 2)
    {
        if (i + 1 == argc || (std::strcmp(argv[i], "--pairs") != 0 && std::strcmp(argv[i], "--repeats") != 0 &&
                              std::strcmp(argv[i], "--work") != 0 && std::strcmp(argv[i], "--core") != 0 &&
                              std::strcmp(argv[i], "--only") != 0))
        {
            std::fprintf(stderr, "usage: bench_rectify_vs_opencv [--pairs N] [--repeats R] [--work DIR] [--core C] "
                                 "[--only batch|large]\n");
            return 2;
        }
        if (std::strcmp(argv[i], "--core") == 0) pinnedCore = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }
    fs::remove_all(work);
    if (only == "large")
    {
        LargePair(self, work + "/large", repeats);
        fs::remove_all(work);
        return 0;
    }
    std::printf("generating %d pairs of %d x %d in %s\n", pairs, kWidth, kHeight, work.c_str());
    Generate(work, pairs);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const std::string calibration = work + "/calibration.yml";
    const auto velmora = [&](const std::string& format, int threads, const std::string& out) {
        return RunProcess({VELMORA_RECTIFY, "--calib", calibration, "--left", work + "/" + format + "/L", "--right",
                           work + "/" + format + "/R", "-o", out, "--threads", std::to_string(threads), "--quiet",
                           "--overwrite"},
                          threads == 1);
    };
    const auto opencv = [&](const std::string& format, int threads, const std::string& out, int level) {
        return RunProcess({self, "--opencv-run", calibration, work + "/" + format + "/L", work + "/" + format + "/R", out,
                           std::to_string(threads), std::to_string(level)},
                          threads == 1);
    };

    // The level at which OpenCV's files are as large as velmora-rectify's.
    velmora("png", cores, work + "/out_velmora");
    std::vector<cv::Mat> sample;
    for (const std::string& f : Sorted(work + "/out_velmora/left"))
        if (sample.size() < 10) sample.push_back(cv::imread(f, cv::IMREAD_UNCHANGED));
    const double velmoraBytes = MeanFileBytes(work + "/out_velmora/left");
    const int sameSizeLevel = SameSizeLevel(sample, velmoraBytes);
    std::printf("velmora-rectify's PNG files: %.0f bytes on average; imwrite's nearest: level %d\n", velmoraBytes,
                sameSizeLevel);

    std::printf("\npairs per second, median (min-max) of %d runs; peak memory the largest\n\n", repeats);
    std::printf("| format | OpenCV | threads | velmora pairs/s | OpenCV pairs/s | ratio | velmora peak MB | OpenCV peak MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    struct Row
    {
        const char* format;
        int level;  // of OpenCV's PNG files; -1: imwrite's defaults
    };
    for (const Row row : {Row{"png", -1}, Row{"png", sameSizeLevel}, Row{"ppm", -1}})
        for (int threads : {1, cores})
        {
            std::vector<double> rates[2], ratios;
            long peak[2] = {0, 0};
            for (int r = 0; r < repeats; ++r)
            {
                double rate[2];
                for (int side = 0; side < 2; ++side)
                {
                    // Alternate which side goes first.
                    const int which = (side + r) % 2;
                    const std::string out = work + "/out_" + (which == 0 ? "velmora" : "opencv");
                    const Measure m = which == 0 ? velmora(row.format, threads, out)
                                                 : opencv(row.format, threads, out, row.level);
                    rate[which] = pairs / m.seconds;
                    rates[which].push_back(rate[which]);
                    peak[which] = std::max(peak[which], m.peakKb);
                }
                ratios.push_back(rate[0] / rate[1]);
            }
            const std::string opencvSide = row.level < 0 ? "defaults" : "level " + std::to_string(row.level);
            std::printf("| %s | %s | %d | %s | %s | %sx | %.0f | %.0f |\n", row.format, opencvSide.c_str(), threads,
                        Spread(rates[0], "%.1f").c_str(), Spread(rates[1], "%.1f").c_str(),
                        Spread(ratios, "%.2f").c_str(), peak[0] / 1024.0, peak[1] / 1024.0);
            std::fflush(stdout);
        }

    // What the page cache allows: the PPM files copied, read or mapped.
    std::printf("\nthe floor of PPM batches: the files copied whole, nothing decoded (pairs/s)\n\n");
    std::printf("| threads | read and write | map and write |\n|---|---|---|\n");
    for (int threads : {1, cores})
    {
        std::vector<double> rates[2];
        for (int r = 0; r < repeats; ++r)
            for (int mapped = 0; mapped < 2; ++mapped)
            {
                std::vector<std::string> args = {self, "--copy-run", work + "/ppm/L", work + "/ppm/R", work + "/out_copy",
                                                 std::to_string(threads)};
                if (mapped) args.push_back("mapped");
                rates[mapped].push_back(pairs / RunProcess(args, threads == 1).seconds);
            }
        std::printf("| %d | %s | %s |\n", threads, Spread(rates[0], "%.1f").c_str(), Spread(rates[1], "%.1f").c_str());
        std::fflush(stdout);
    }

    std::printf("\none thread, milliseconds per image (left camera, 20 images):\n\n");
    std::printf("| format | pipeline | decode | warp | encode | disk | total |\n|---|---|---|---|---|---|---|\n");
    PinTo(pinnedCore);
    std::vector<std::unique_ptr<CPixelImage>> rectified;
    Stages(work, "png", sameSizeLevel, &rectified);
    Stages(work, "ppm", sameSizeLevel);
    DeflateBench::PrintTable(rectified);
    if (only != "batch") LargePair(self, work + "/large", repeats);
    fs::remove_all(work);
    return 0;
}
