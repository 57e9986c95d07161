#pragma once

#include <cstdint>

// How the main windows of a program close, the same in every backend, on
// the two counters the windows share: those alive, and the close requests
// of windows still alive. A window counts once however often it is asked to
// close; the request that leaves no window open ends the program, any
// other only hides its window.
namespace WindowCounting
{
// A close request of a window whose own flag is closed: true when the
// program should end.
bool Close(bool& closed, int32_t& closedWindowCount, int32_t liveWindowCount);
// A window destroyed, asked to close before or not.
void Release(bool closed, int32_t& closedWindowCount, int32_t& liveWindowCount);
}  // namespace WindowCounting
