// PerformMapping and ComputeMap against OpenCV's remap and
// initUndistortRectifyMap, one thread each, on the demo's workload: both
// cameras of the sample rig scaled to each frame size, a pair of images
// undistorted per frame. Every set of loops the CPU has is forced in turn,
// in the same run. The sides run in alternation, batch by batch, so that
// drift of the machine's clock or load hits both alike; the figure per side
// is the median batch. Beside each pair, the floor of the exact loops and of
// OpenCV: the bytes each streams per pixel (map, input, output) and the time
// one core takes just to read as many.
//
// bench_vs_opencv [--size WxH] [--isa NAME] [pair | single | map | build]...
// (default: the first three parts, every size, every set the CPU has;
// build, the lens maps from the calibration files, only when named)
#include "calibration/CameraModel.h"
#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "io/RigFiles.h"
#include "image/PixelImage.h"
#include "mapping/LensMapper.h"
#include "mapping/MappingKernels.h"
#include "mapping/ModelMapper.h"
#include "mapping/StereoMapper.h"
#include "mapping/Undistortion.h"
#include "bench/PairWorkload.h"
#include "bench/ReadFloor.h"
#include "tools/SampleRig.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const int kBatches = 41;
const MappingIsa kIsas[] = {MappingIsa::Reference, MappingIsa::Sse2, MappingIsa::Avx2,
                            MappingIsa::Avx512};

// What --size and --isa leave in; empty: everything.
std::string gOnlySize, gOnlyIsa;

bool Wanted(const FrameSize& size)
{
    return gOnlySize.empty() || gOnlySize == SizeName(size);
}

// Makes isa's set active; false when the CPU lacks it or --isa names another.
bool SelectWanted(MappingIsa isa)
{
    const MappingKernels* k = FindMappingKernels(isa);
    if (!k || (!gOnlyIsa.empty() && gOnlyIsa != k->name)) return false;
    return SelectMappingKernels(isa);
}

// One camera at one size, both sides: our mappers (the demo's and the
// exact sampling of the toolkit's tools, on the same sources) and OpenCV's
// fixed-point maps of the same lens.
struct CameraMaps
{
    CCameraModel camera;
    std::unique_ptr<CUndistortion::CUndistortionMapper> mapper;
    std::unique_ptr<CModelMapper> exact;
    cv::Mat fixedXY, fixedFraction;

    CameraMaps(const CCameraModel& c, bool interpolate)
        : camera(c), mapper(new CUndistortion::CUndistortionMapper(interpolate)),
          exact(new CModelMapper(interpolate))
    {
        mapper->AttachCamera(&camera);
        exact->Attach(nullptr, &camera, true);
        cv::Mat mapX, mapY;
        cv::initUndistortRectifyMap(K(), Distortion(), cv::Matx33d::eye(), K(), Size(), CV_32FC1,
                                    mapX, mapY);
        cv::convertMaps(mapX, mapY, fixedXY, fixedFraction, CV_16SC2);
    }
    cv::Matx33d K() const
    {
        return {camera.focalPx.x, 0, camera.centerPx.x, 0, camera.focalPx.y, camera.centerPx.y,
                0, 0, 1};
    }
    cv::Vec4d Distortion() const
    {
        return {camera.lensCoeffs[0], camera.lensCoeffs[1], camera.lensCoeffs[2],
                camera.lensCoeffs[3]};
    }
    cv::Size Size() const { return {camera.imageWidth, camera.imageHeight}; }
};

struct Image
{
    CPixelImage pixels;
    cv::Mat view;
    Image(int width, int height, ImageType type, uint32_t seed)
        : pixels(width, height, type),
          view(height, width, type == GrayScale ? CV_8UC1 : CV_8UC3, pixels.pixels)
    {
        std::mt19937 rng(seed);
        const size_t bytes = static_cast<size_t>(width) * height * pixels.bytesPerPixel;
        for (size_t i = 0; i < bytes; ++i) pixels.pixels[i] = static_cast<uint8_t>(rng());
    }
};

// Milliseconds to read bytes once, streaming (the floor of a loop that has
// to read as many).
double ReadMilliseconds(size_t bytes)
{
    const std::vector<uint64_t> buffer(bytes / 8, 1);
    volatile uint64_t sink = 0;
    const int calls = std::max(1, static_cast<int>(100000000 / bytes));
    return Race({[&] { sink = sink + ReadEveryWord(buffer); }}, calls, kBatches)[0];
}

// One core's streaming read in GB/s, over 256 MB (far beyond the caches).
double Bandwidth()
{
    const size_t bytes = size_t(256) << 20;
    return bytes / ReadMilliseconds(bytes) / 1e6;
}

// ReadMilliseconds, measured once per size of stream.
double Floor(size_t bytes)
{
    static std::map<size_t, double> measured;
    auto it = measured.find(bytes);
    if (it == measured.end()) it = measured.emplace(bytes, ReadMilliseconds(bytes)).first;
    return it->second;
}

double Mb(size_t bytes)
{
    return bytes / 1e6;
}

void PairTables()
{
    CSampleRig rig;
    std::printf("A pair per frame: undistortion of both sample-rig cameras, bilinear, one "
                "thread, median of %d batches.\ndemo: PerformMapping (the demo's maps); exact: "
                "CExactMapper::Apply on the same sources (the toolkit's tools); opencv: remap "
                "through CV_16SC2 maps (6 bytes a pixel).\nB/px: the bytes each streams per "
                "pixel (map, input, output); floor: one core reading the pair's as many bytes "
                "(%.1f GB/s); x: the time over its floor.\n",
                kBatches, Bandwidth());
    for (const FrameSize& size : kFrameSizes)
    {
        if (!Wanted(size)) continue;
        CameraMaps maps[2] = {
            CameraMaps(ScaledCamera(rig.cameras[0], size.width, size.height), true),
            CameraMaps(ScaledCamera(rig.cameras[1], size.width, size.height), true)};
        const MappingKernels& chosen = ActiveMappingKernels();
        std::printf("\n%dx%d: map memory per camera %.1f MB (demo), %.1f MB (exact)\n", size.width,
                    size.height, Mb(maps[0].mapper->MapBytes()), Mb(maps[0].exact->MapBytes()));
        std::printf("%-9s %-9s %9s %9s %10s %11s %12s | %-5s %5s %9s %5s | %-6s %5s %9s %5s\n", "image",
                    "loops", "demo ms", "exact ms", "opencv ms", "exact/demo", "opencv/exact", "exact",
                    "B/px", "floor ms", "x", "opencv", "B/px", "floor ms", "x");
        for (ImageType type : {Rgb24, GrayScale})
        {
            Image in[2] = {Image(size.width, size.height, type, 1),
                           Image(size.width, size.height, type, 2)};
            Image out[2] = {Image(size.width, size.height, type, 3),
                            Image(size.width, size.height, type, 4)};
            auto demo = [&] {
                for (int c = 0; c < 2; ++c)
                    maps[c].mapper->PerformMapping(&in[c].pixels, &out[c].pixels);
            };
            auto exact = [&] {
                for (int c = 0; c < 2; ++c) maps[c].exact->Apply(&in[c].pixels, &out[c].pixels);
            };
            auto theirs = [&] {
                for (int c = 0; c < 2; ++c)
                    cv::remap(in[c].view, out[c].view, maps[c].fixedXY, maps[c].fixedFraction,
                              cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            };
            // Bytes per pixel: the map's, one read of the input, one write of the output.
            const size_t pixels = 2 * static_cast<size_t>(size.width) * size.height;
            const int bpp = in[0].pixels.bytesPerPixel;
            const double exactBytes = (maps[0].exact->MapBytes() + maps[1].exact->MapBytes()) /
                                          static_cast<double>(pixels) + 2 * bpp;
            const double opencvBytes = 6 + 2 * bpp;
            const double exactFloor = Floor(static_cast<size_t>(exactBytes * pixels));
            const double opencvFloor = Floor(static_cast<size_t>(opencvBytes * pixels));
            for (MappingIsa isa : kIsas)
            {
                if (!SelectWanted(isa)) continue;
                const std::vector<double> t =
                    Race({demo, exact, theirs}, CallsPerBatch(size.width, size.height), kBatches);
                std::printf("%-9s %-9s %9.3f %9.3f %10.3f %10.3fx %11.2fx | %5s %5.1f %9.3f %5.1f | %6s %5.1f "
                            "%9.3f %5.1f%s\n",
                            type == GrayScale ? "GrayScale" : "Rgb24", ActiveMappingKernels().name,
                            t[0], t[1], t[2], t[1] / t[0], t[2] / t[1], "", exactBytes, exactFloor,
                            t[1] / exactFloor, "", opencvBytes, opencvFloor, t[2] / opencvFloor,
                            &ActiveMappingKernels() == &chosen ? "  (used)" : "");
                std::fflush(stdout);
            }
            SelectMappingKernels(chosen.isa);
        }
    }
}

// One 640 x 480 image, both samplings: the map stays in the caches.
void SingleTable()
{
    CSampleRig rig;
    std::printf("\nOne 640x480 image per call (camera 0), one thread, median of %d batches\n",
                kBatches);
    std::printf("%-9s %-8s %-9s %10s %10s %7s\n", "image", "sampling", "loops", "velmora ms",
                "opencv ms", "ratio");
    for (bool interpolate : {false, true})
    {
        CameraMaps maps(rig.cameras[0], interpolate);
        for (ImageType type : {GrayScale, Rgb24})
        {
            Image in(640, 480, type, 5), out(640, 480, type, 6);
            auto ours = [&] { maps.mapper->PerformMapping(&in.pixels, &out.pixels); };
            auto theirs = [&] {
                cv::remap(in.view, out.view, maps.fixedXY, maps.fixedFraction,
                          interpolate ? cv::INTER_LINEAR : cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT);
            };
            const MappingKernels& chosen = ActiveMappingKernels();
            for (MappingIsa isa : kIsas)
            {
                if (!SelectWanted(isa)) continue;
                const std::vector<double> t = Race({ours, theirs}, 20, kBatches);
                std::printf("%-9s %-8s %-9s %10.3f %10.3f %6.2fx%s\n",
                            type == GrayScale ? "GrayScale" : "Rgb24",
                            interpolate ? "bilinear" : "nearest", ActiveMappingKernels().name,
                            t[0], t[1], t[1] / t[0],
                            &ActiveMappingKernels() == &chosen ? "  (used)" : "");
            }
            SelectMappingKernels(chosen.isa);
        }
    }
}

// ComputeMap (bilinear, as the demo) against initUndistortRectifyMap for
// the fixed-point maps remap takes and for float maps.
void MapTable()
{
    CSampleRig rig;
    std::printf("\nComputeMap (bilinear) vs cv::initUndistortRectifyMap, camera 0, one thread, "
                "median of %d batches\n",
                kBatches);
    std::printf("%-10s %-9s %10s %12s %12s %7s %7s\n", "size", "loops", "velmora ms",
                "CV_16SC2 ms", "CV_32FC1 ms", "ratio", "ratio");
    for (const FrameSize& size : kFrameSizes)
    {
        if (!Wanted(size)) continue;
        CCameraModel camera = ScaledCamera(rig.cameras[0], size.width, size.height);
        CameraMaps maps(camera, true);
        cv::Mat m1, m2, f1, f2;
        auto ours = [&] { maps.mapper->ComputeMap(size.width, size.height); };
        auto fixed = [&] {
            cv::initUndistortRectifyMap(maps.K(), maps.Distortion(), cv::Matx33d::eye(), maps.K(),
                                        maps.Size(), CV_16SC2, m1, m2);
        };
        auto floats = [&] {
            cv::initUndistortRectifyMap(maps.K(), maps.Distortion(), cv::Matx33d::eye(), maps.K(),
                                        maps.Size(), CV_32FC1, f1, f2);
        };
        const MappingKernels& chosen = ActiveMappingKernels();
        for (MappingIsa isa : kIsas)
        {
            if (!SelectWanted(isa)) continue;
            const int calls = std::max(1, CallsPerBatch(size.width, size.height) / 10);
            const std::vector<double> t = Race({ours, fixed, floats}, calls, kBatches);
            std::printf("%-10s %-9s %10.3f %12.3f %12.3f %6.2fx %6.2fx\n",
                        SizeName(size).c_str(),
                        ActiveMappingKernels().name, t[0], t[1], t[2], t[1] / t[0], t[2] / t[0]);
            std::fflush(stdout);
        }
        SelectMappingKernels(chosen.isa);
    }
}

// The lens maps as velmora-rectify and velmora.Mapper build them from a
// calibration file, against OpenCV's builder for the same lens: each lens
// model's example at each size (the 640 x 480 lens scaled, rectified at
// alpha 0), written in every format that holds the model.
// warm: one camera's map rebuilt (CLensMapper::ComputeMap; OpenCV into the
// same Mats); fresh: the whole path into new memory (the file read, the
// rectification computed where the file has none, CStereoMapper::Build of
// both maps; OpenCV: both maps into new Mats, given the numbers; every map's
// memory new from the system, as a process's first build has it). OpenCV's
// builder: initUndistortRectifyMap (CV_16SC2) for the pinhole models,
// fisheye's for the equidistant, omnidir's for the unified; the pinhole one
// with the radial-tangential example's coefficients for the others.
CStereoRig LensRig(const CLensModel& lens, const FrameSize& size)
{
    const double s = size.width / 640.0;
    CStereoRig rig;
    for (int k = 0; k < 2; ++k)
    {
        CStereoRig::Camera& c = rig.cameras[k];
        c.width = size.width;
        c.height = size.height;
        const double f = lens.example.focal * s;
        const double K[9] = {f + k, 0, (size.width - 1) / 2.0 + 2 * k, 0, f - k, (size.height - 1) / 2.0 - k,
                             0, 0, 1};
        std::copy(K, K + 9, c.K);
        c.SetLens(lens.id, lens.example.coeffs, CLensModel::kMaxCoefficients);
    }
    const double R[9] = {0.99993, -0.0036, 0.0112, 0.0035, 0.99999, 0.0043, -0.0112, -0.0042, 0.99993};
    double r[3];
    Matrix3d::VectorFromRotation(R, r);
    Matrix3d::RotationFromVector(r, rig.R);
    rig.T[0] = -100, rig.T[1] = 0.8, rig.T[2] = -1.4;
    rig.format = "opencv";
    rig.ComputeRectification(0);
    return rig;
}

struct OpenCvLens
{
    cv::Matx33d K[2], R[2], P[2];
    cv::Mat D[2], xi[2];
    cv::Size size;
    LensModelId model;

    explicit OpenCvLens(const CStereoRig& rig) : size(rig.cameras[0].width, rig.cameras[0].height)
    {
        model = rig.cameras[0].model;
        const CLensModel& pinhole = CLensModel::Of(LensModelId::RadialTangential);
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& c = rig.cameras[k];
            K[k] = cv::Matx33d(c.K);
            R[k] = cv::Matx33d(k == 0 ? rig.R1 : rig.R2);
            const double* p = k == 0 ? rig.P1 : rig.P2;
            P[k] = cv::Matx33d(p[0], p[1], p[2], p[4], p[5], p[6], p[8], p[9], p[10]);
            switch (model)
            {
            case LensModelId::RadialTangential:
                D[k] = cv::Mat(1, 5, CV_64F, const_cast<double*>(c.coeffs)).clone();
                break;
            case LensModelId::Rational:
                D[k] = cv::Mat(1, 8, CV_64F, const_cast<double*>(c.coeffs)).clone();
                break;
            case LensModelId::Equidistant:
                D[k] = cv::Mat(1, 4, CV_64F, const_cast<double*>(c.coeffs)).clone();
                break;
            case LensModelId::Unified:
                xi[k] = cv::Mat(1, 1, CV_64F, const_cast<double*>(c.coeffs)).clone();
                D[k] = cv::Mat(1, 4, CV_64F, const_cast<double*>(c.coeffs + 1)).clone();
                break;
            default:
                D[k] = cv::Mat(1, 5, CV_64F, const_cast<double*>(pinhole.example.coeffs)).clone();
            }
        }
    }
    // What OpenCV's builder is compared with: its own name.
    const char* Builder() const
    {
        switch (model)
        {
        case LensModelId::Equidistant:
            return "fisheye";
        case LensModelId::Unified:
            return "omnidir";
        case LensModelId::RadialTangential:
        case LensModelId::Rational:
            return "pinhole";
        default:
            return "pinhole*";
        }
    }
    void Build(int k, cv::Mat& m1, cv::Mat& m2) const
    {
        if (model == LensModelId::Equidistant)
            cv::fisheye::initUndistortRectifyMap(K[k], D[k], R[k], P[k], size, CV_16SC2, m1, m2);
        else if (model == LensModelId::Unified)
            cv::omnidir::initUndistortRectifyMap(K[k], D[k], xi[k], R[k], P[k], size, CV_16SC2, m1, m2,
                                                 cv::omnidir::RECTIFY_PERSPECTIVE);
        else
            cv::initUndistortRectifyMap(K[k], D[k], R[k], P[k], size, CV_16SC2, m1, m2);
    }
};

// Milliseconds to get bytes of new memory from the system (as the maps of
// a fresh build are) and write each byte once: the floor of a fresh build.
double FreshFloor(size_t bytes)
{
    return Race({[&] {
                     void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                     if (p == MAP_FAILED) return;
                     std::memset(p, 1, bytes);
                     munmap(p, bytes);
                 }},
                1, 11)[0];
}

void BuildTable()
{
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("velmora-bench-build-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::printf("\nLens maps from the calibration files (bilinear, rectified), one thread, median of "
                "%d batches, set %s.\nwarm: one camera's map rebuilt; fresh: file read, rectified "
                "where it has none, both maps built into new memory (OpenCV: both maps into new "
                "Mats).\nfloor: new memory of the system for both maps written once. pinhole*: OpenCV has no "
                "builder for the model, its pinhole one at the same size; velmora: the toolkit's file, k3 = 0.\n",
                11, ActiveMappingKernels().name);
    const char* formats[] = {"velmora", "opencv", "ros", "kalibr"};
    for (const FrameSize& size : kFrameSizes)
    {
        if (!Wanted(size)) continue;
        std::printf("\n%s\n%-17s %-8s %-8s %9s %9s %6s | %9s %9s %6s %9s\n", SizeName(size).c_str(), "model",
                    "format", "opencv", "warm ms", "opencv", "x", "fresh ms", "opencv", "x", "floor ms");
        const int calls = std::max(1, CallsPerBatch(size.width, size.height) / 10);
        for (int m = 0; m < CLensModel::Count(); ++m)
        {
            const CLensModel& lens = *CLensModel::All()[m];
            const CStereoRig rig = LensRig(lens, size);
            const OpenCvLens theirs(rig);
            CLensMapper warm(true);
            const double* P = rig.P1;
            const double newMatrix[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
            warm.Attach(rig.cameras[0], rig.R1, newMatrix, true);
            cv::Mat m1, m2;
            // Warm: blocks of up to 32 MB (the most glibc allows) from the
            // heap and kept there when freed, the memory of the map before;
            // fresh: every map's memory new from the system.
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            const std::vector<double> w = Race({[&] { warm.ComputeMap(size.width, size.height); },
                                                [&] { theirs.Build(0, m1, m2); }},
                                               calls, 11);
            bool first = true;
            for (const char* format : formats)
            {
                const std::string path = folder + "/" + lens.name + "-" + format + ".yaml";
                // The toolkit's own file holds k1 k2 p1 p2 alone.
                CStereoRig saved = rig;
                if (std::string(format) == "velmora")
                    for (CStereoRig::Camera& c : saved.cameras) std::fill(c.coeffs + 4, c.coeffs + CLensModel::kMaxCoefficients, 0.0);
                std::string error;
                if (!RigFiles::Save(saved, path, format, error)) continue;
                const std::vector<std::string> paths =
                    std::string(format) == "ros" ? RigFiles::RosPaths(path) : std::vector<std::string>{path};
                size_t mapBytes = 0;
                auto fresh = [&] {
                    CStereoRig loaded;
                    std::string problem;
                    if (!RigFiles::Load(paths, loaded, problem)) std::printf("%s\n", problem.c_str());
                    if (!loaded.rectified) loaded.ComputeRectification(0);
                    CStereoMapper mapper(CStereoMapper::Mode::Rectify, true);
                    mapper.Build(loaded);
                    mapBytes = mapper.Mapper(0)->MapBytes() + mapper.Mapper(1)->MapBytes();
                };
                auto freshOpenCv = [&] {
                    cv::Mat a1, a2, b1, b2;
                    theirs.Build(0, a1, a2);
                    theirs.Build(1, b1, b2);
                };
                mallopt(M_MMAP_THRESHOLD, 128 << 10);
                const std::vector<double> f = Race({fresh, freshOpenCv}, calls, 11);
                const double floor = FreshFloor(mapBytes);
                std::printf("%-17s %-8s %-8s ", first ? lens.name : "", format, theirs.Builder());
                if (first)
                    std::printf("%9.3f %9.3f %5.2fx", w[0], w[1], w[1] / w[0]);
                else
                    std::printf("%9s %9s %6s", "", "", "");
                std::printf(" | %9.3f %9.3f %5.2fx %9.3f\n", f[0], f[1], f[1] / f[0], floor);
                std::fflush(stdout);
                first = false;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--size" || arg == "--isa") && i + 1 < argc)
            (arg == "--size" ? gOnlySize : gOnlyIsa) = argv[++i];
        else
            parts.push_back(arg);
    }
    if (parts.empty()) parts = {"pair", "single", "map"};
    for (const std::string& part : parts)
    {
        if (part == "pair")
            PairTables();
        else if (part == "single")
            SingleTable();
        else if (part == "map")
            MapTable();
        else if (part == "build")
            BuildTable();
        else
        {
            std::printf(
                "usage: bench_vs_opencv [--size WxH] [--isa NAME] [pair | single | map | build]...\n");
            return 2;
        }
    }
    return 0;
}
