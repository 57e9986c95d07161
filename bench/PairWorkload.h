#pragma once

// The demo's real workload for the benchmarks: both cameras of the sample
// rig, scaled to a frame size, each image of a pair mapped once per frame.
#include "calibration/CameraModel.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct FrameSize
{
    int width, height;
};

// The demo's size and the sizes users' rigs have.
const FrameSize kFrameSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// "WxH", as the tables print a size and --size names one.
inline std::string SizeName(const FrameSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// camera (calibrated at 640 x 480) as it would be at width x height: the
// same lens scaled by width / 640, a wider frame cropped about the centre.
inline CCameraModel ScaledCamera(const CCameraModel& camera, int width, int height)
{
    const float s = width / static_cast<float>(camera.imageWidth);
    CCameraModel c = camera;
    c.imageWidth = width;
    c.imageHeight = height;
    c.focalPx = {camera.focalPx.x * s, camera.focalPx.y * s};
    c.centerPx = {camera.centerPx.x * s,
                  camera.centerPx.y * s - 0.5f * (camera.imageHeight * s - height)};
    return c;
}

// Calls per timed batch so that one batch of a pair takes some milliseconds
// at every size.
inline int CallsPerBatch(int width, int height)
{
    return std::max(1, 20 * 640 * 480 / (width * height));
}

inline double MillisecondsPerCall(const std::function<void()>& call, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median time per call of each of calls, measured in turn, batch after
// batch, so that drift of the machine's clock or load hits all alike.
inline std::vector<double> Race(const std::vector<std::function<void()>>& calls, int perBatch,
                                int batches)
{
    for (const auto& c : calls) c();
    std::vector<std::vector<double>> samples(calls.size());
    for (int b = 0; b < batches; ++b)
        for (size_t k = 0; k < calls.size(); ++k)
            samples[k].push_back(MillisecondsPerCall(calls[k], perBatch));
    std::vector<double> medians;
    for (const auto& s : samples) medians.push_back(Median(s));
    return medians;
}
