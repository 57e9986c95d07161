#pragma once

// Looking at another program's windows from outside, as the desktop sees
// them: the demo driver and the end-to-end test use it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DesktopProbe
{
struct Child
{
    HWND window;
    std::string className;
    std::string text;
    RECT place;  // in the parent's client area
};

// The window's text, read through the window's own message (cross-process).
std::string TextOf(HWND window);

// The direct and indirect children of parent whose class is className
// (case-insensitive, as Win32 compares class names), top to bottom, then
// left to right.
std::vector<Child> ChildrenOfClass(HWND parent, const char* className);

// The visible top-level window of that class and title, waited for up to
// timeoutMs; none if it did not appear.
HWND WaitForWindow(const char* className, const char* title, int timeoutMs);

// What the screen shows in a window's client area (from its top-left
// corner, width x height), as packed R, G, B bytes, top row first.
std::vector<uint8_t> GrabClientArea(HWND window, int width, int height);

// BM_CLICK and BM_GETCHECK, with a timeout so a hung program fails the
// caller instead of blocking it.
bool Click(HWND button);
LRESULT CheckState(HWND checkBox);
}  // namespace DesktopProbe
