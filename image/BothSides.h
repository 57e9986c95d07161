#pragma once

#include <thread>

// f(0) and f(1), the two sides of a stereo pair: at once when together (the
// right side on a thread of its own), else in turn, the right side only
// when the left one succeeded. True when both did.
template <typename F>
bool BothSides(bool together, const F& f)
{
    if (!together) return f(0) && f(1);
    bool right = false;
    std::thread other([&] { right = f(1); });
    bool left = false;
    try
    {
        left = f(0);
    }
    catch (...)
    {
        other.join();
        throw;
    }
    other.join();
    return left && right;
}
