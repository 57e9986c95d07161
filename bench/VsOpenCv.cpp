// PerformMapping and ComputeMap against OpenCV's remap and
// initUndistortRectifyMap on the same lens, one thread each, raced in
// alternating batches (BatchRace.h).
#include "calibration/CameraModel.h"
#include "image/PixelImage.h"
#include "mapping/MappingKernels.h"
#include "mapping/Undistortion.h"
#include "bench/BatchRace.h"
#include "bench/ReadFloor.h"
#include "tests/mapping_simd/SyntheticLens.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

const int kWidth = 640, kHeight = 480;
const int kBatches = 41;

// Milliseconds to read all of buffer once (the map-reading floor).
double ReadMilliseconds(const std::vector<uint64_t>& buffer)
{
    volatile uint64_t sink = 0;
    auto read = [&] { sink = sink + ReadEveryWord(buffer); };
    read();
    std::vector<double> samples;
    for (int k = 0; k < kBatches; ++k) samples.push_back(MillisecondsPerCall(read, 20));
    return Median(samples);
}

}  // namespace

int main()
{
    cv::setNumThreads(1);
    CCameraModel camera;
    MakeSyntheticLens(camera, kWidth, kHeight);
    const cv::Matx33d K(camera.focalPx.x, 0, camera.centerPx.x, 0, camera.focalPx.y,
                        camera.centerPx.y, 0, 0, 1);
    const cv::Vec4d dist(camera.lensCoeffs[0], camera.lensCoeffs[1], camera.lensCoeffs[2],
                         camera.lensCoeffs[3]);
    const cv::Size size(kWidth, kHeight);

    std::printf("PerformMapping vs cv::remap, %dx%d, one thread, median of %d batches\n", kWidth,
                kHeight, kBatches);
    std::printf("%-9s %-8s %-9s %10s %10s %7s\n", "image", "sampling", "loops", "velmora ms",
                "opencv ms", "ratio");
    double bilinearMs[2] = {0, 0};
    for (bool interpolate : {false, true})
    {
        CUndistortion::CUndistortionMapper mapper(interpolate);
        mapper.AttachCamera(&camera);
        cv::Mat mapX, mapY, fixedXY, fixedFraction;
        cv::initUndistortRectifyMap(K, dist, cv::Matx33d::eye(), K, size, CV_32FC1, mapX, mapY);
        cv::convertMaps(mapX, mapY, fixedXY, fixedFraction, CV_16SC2);

        for (ImageType type : {GrayScale, Rgb24})
        {
            CPixelImage input(kWidth, kHeight, type), output(kWidth, kHeight, type);
            std::mt19937 rng(5);
            const size_t bytes = static_cast<size_t>(kWidth) * kHeight * input.bytesPerPixel;
            for (size_t i = 0; i < bytes; ++i) input.pixels[i] = static_cast<uint8_t>(rng());
            const int cvType = type == GrayScale ? CV_8UC1 : CV_8UC3;
            cv::Mat cvIn(size, cvType, input.pixels), cvOut(size, cvType);
            auto ours = [&] { mapper.PerformMapping(&input, &output); };
            auto theirs = [&] {
                cv::remap(cvIn, cvOut, fixedXY, fixedFraction,
                          interpolate ? cv::INTER_LINEAR : cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT);
            };
            const MappingKernels& chosen = ActiveMappingKernels();
            for (MappingIsa isa : {MappingIsa::Reference, MappingIsa::Sse2, MappingIsa::Avx2,
                                   MappingIsa::Avx512})
            {
                if (!SelectMappingKernels(isa)) continue;
                double ta = 0, tb = 0;
                Race(ours, theirs, 20, kBatches, ta, tb);
                std::printf("%-9s %-8s %-9s %10.3f %10.3f %6.2fx%s\n",
                            type == GrayScale ? "GrayScale" : "Rgb24",
                            interpolate ? "bilinear" : "nearest", ActiveMappingKernels().name, ta,
                            tb, tb / ta, &ActiveMappingKernels() == &chosen ? "  (used)" : "");
                if (interpolate && &ActiveMappingKernels() == &chosen)
                    bilinearMs[type == GrayScale ? 0 : 1] = ta;
            }
            SelectMappingKernels(chosen.isa);
        }
    }

    // The bilinear map is 4 + 16 bytes per pixel; the images add 1 or 3
    // bytes read and as many written.
    const size_t mapBytes = static_cast<size_t>(kWidth) * kHeight * 20;
    const double floorMs = ReadMilliseconds(std::vector<uint64_t>(mapBytes / 8, 1));
    std::printf("\nmap-reading floor: %.1f MB read in %.3f ms (%.1f GB/s)\n", mapBytes / 1e6,
                floorMs, mapBytes / floorMs / 1e6);
    std::printf("bilinear GrayScale reaches %.0f%% of it, Rgb24 %.0f%%\n",
                100 * floorMs / bilinearMs[0], 100 * floorMs / bilinearMs[1]);

    std::printf("\nComputeMap vs cv::initUndistortRectifyMap (same lens)\n");
    std::printf("%-8s %-10s %10s %10s %7s\n", "sampling", "opencv map", "velmora ms", "opencv ms",
                "ratio");
    for (bool interpolate : {true, false})
    {
        CUndistortion::CUndistortionMapper mapper(interpolate);
        mapper.AttachCamera(&camera);
        for (int mapType : {CV_16SC2, CV_32FC1})
        {
            cv::Mat m1, m2;
            double ta = 0, tb = 0;
            Race([&] { mapper.ComputeMap(kWidth, kHeight); },
                 [&] {
                     cv::initUndistortRectifyMap(K, dist, cv::Matx33d::eye(), K, size, mapType,
                                                 m1, m2);
                 },
                 2, kBatches, ta, tb);
            std::printf("%-8s %-10s %10.3f %10.3f %6.2fx\n", interpolate ? "bilinear" : "nearest",
                        mapType == CV_16SC2 ? "CV_16SC2" : "CV_32FC1", ta, tb, tb / ta);
        }
    }
    return 0;
}
