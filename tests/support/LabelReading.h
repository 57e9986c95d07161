#pragma once

// The processing time as the demo's two labels show it, read from outside
// by the demo drivers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

struct LabelReading
{
    double milliseconds;
    std::string time, rate;
};

// The labels change with every frame, and one frame's time is a noisy
// sample: read the pair many times, keep the readings whose two labels
// belong to one frame (the time reads the same before and after the rate),
// and return the one with the median time.
template <typename ReadTime, typename ReadRate>
LabelReading MedianReading(ReadTime readTime, ReadRate readRate)
{
    std::vector<LabelReading> readings;
    std::string time, rate;
    for (int attempt = 0; attempt < 400 && readings.size() < 41; ++attempt)
    {
        time = readTime();
        rate = readRate();
        if (readTime() != time) continue;
        readings.push_back({std::atof(time.c_str()), time, rate});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readings.empty()) return {0, time, rate};
    std::sort(readings.begin(), readings.end(),
              [](const LabelReading& a, const LabelReading& b) { return a.milliseconds < b.milliseconds; });
    return readings[readings.size() / 2];
}
