/*
 * Measures elapsed microseconds by splitting a tick count into whole seconds and a remainder, then
 * subtracting a stored base. The base is shared by all callers, so a reset by one moves it for the
 * others.
 */
#include "app/MicrosecondClock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

namespace {

bool firstCall = true;
int64_t counterFrequency = 0;
int64_t startCount = 0;
uint32_t baseSeconds = 0;
uint32_t baseMicroseconds = 0;

#ifdef _WIN32
int64_t ReadFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

int64_t ReadCounter()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}
#else
// The same arithmetic over a nanosecond counter.
int64_t ReadFrequency()
{
    return 1000000000;
}

int64_t ReadCounter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
#endif

}  // namespace

uint32_t MicrosecondClock(bool resetBase)
{
    if (firstCall)
    {
        counterFrequency = ReadFrequency();
        startCount = ReadCounter();
        firstCall = false;
    }
    const int64_t ticks = ReadCounter() - startCount;
    const int64_t seconds = ticks / counterFrequency;
    const int64_t remainder = ticks % counterFrequency;
    const uint32_t micro =
        static_cast<uint32_t>(static_cast<int64_t>(remainder * (1000000.0 / counterFrequency)));
    if (resetBase)
    {
        baseSeconds = static_cast<uint32_t>(seconds);
        baseMicroseconds = micro;
    }
    // Unsigned steps may wrap on the way, but the sum comes out right: from a base of 3 s 900000
    // to 4 s 100000 it is 1000000 - 900000 + 100000 = 200000. Right after a reset it is 0.
    return (static_cast<uint32_t>(seconds) - baseSeconds) * 1000000u - baseMicroseconds + micro;
}
