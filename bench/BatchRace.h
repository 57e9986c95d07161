#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Two alternatives timed against each other: they run in alternation, batch
// by batch, so that drift of the machine's clock or load hits both alike;
// the figure per side is the median batch.

inline double MillisecondsPerCall(const std::function<void()>& call, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median milliseconds per call of a and b over batches of calls calls each.
inline void Race(const std::function<void()>& a, const std::function<void()>& b, int calls,
                 int batches, double& ta, double& tb)
{
    a();
    b();
    std::vector<double> sa, sb;
    for (int k = 0; k < batches; ++k)
    {
        sa.push_back(MillisecondsPerCall(a, calls));
        sb.push_back(MillisecondsPerCall(b, calls));
    }
    ta = Median(sa);
    tb = Median(sb);
}
