/*
 * Counts a window's close once, through its own flag, and weighs the total against the windows
 * alive.
 */
#include "gui/WindowCounting.h"

bool WindowCounting::Close(bool& closed, int32_t& closedWindowCount, int32_t liveWindowCount)
{
    if (!closed)
    {
        closed = true;
        ++closedWindowCount;
    }
    return closedWindowCount >= liveWindowCount;
}

void WindowCounting::Release(bool closed, int32_t& closedWindowCount, int32_t& liveWindowCount)
{
    --liveWindowCount;
    // A closed window leaves both counts: 2 closed of 3 becomes 1 of 2.
    if (closed)
        --closedWindowCount;
}
