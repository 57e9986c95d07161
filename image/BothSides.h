#pragma once

#include <string>
#include <thread>

// f(0, error) and f(1, error), the two sides of a stereo pair: at once when
// together (the right side on a thread of its own), else in turn, the right
// side only when the left one succeeded. True when both did; otherwise
// error is the failed side's, the left one's when both failed, as in turn.
template <typename F>
bool BothSides(bool together, const F& f, std::string& error)
{
    std::string errors[2];
    bool done[2] = {false, false};
    if (!together)
    {
        done[0] = f(0, errors[0]);
        done[1] = done[0] && f(1, errors[1]);
    }
    else
    {
        std::thread other([&] { done[1] = f(1, errors[1]); });
        try
        {
            done[0] = f(0, errors[0]);
        }
        catch (...)
        {
            other.join();
            throw;
        }
        other.join();
    }
    if (done[0] && done[1]) return true;
    error = done[0] ? errors[1] : errors[0];
    return false;
}
