#pragma once

// Looking at and driving another window from outside, as an X desktop does:
// windows found by title, the screen read back, real pointer and key input
// through the XTest extension, and a close request as a window manager sends
// it. The GTK suites, the end-to-end test and the demo driver use it.
#include <cstdint>
#include <string>
#include <vector>

namespace DesktopProbe
{
typedef unsigned long XWindow;

// The process-wide connection to $DISPLAY; false when there is none or the
// server lacks XTest.
bool Connect();

// The mapped top-level window with that title, or 0.
XWindow FindWindow(const char* title);
// Where a window's client area lies on the screen, and its size; false when
// the window is gone.
bool WindowPlace(XWindow window, int* x, int* y, int* width, int* height);
bool IsMapped(XWindow window);
// How many windows are mapped on the screen (a list that opens adds one).
int CountMappedWindows();

// What the screen shows in a rectangle, as packed R, G, B bytes, top row
// first.
std::vector<uint8_t> GrabScreen(int x, int y, int width, int height);

// Real input, as the user gives it; each call reaches the server before it
// returns. Buttons: 1 left, 2 middle, 3 right.
void MovePointer(int x, int y);
void PressButton(int button);
void ReleaseButton(int button);
void Click(int x, int y);
// A key by its X keysym name ("a", "F1", "Shift_L", "Right").
void PressKey(const char* name);
void ReleaseKey(const char* name);
void TapKey(const char* name);

// Asks the window to close, as the window manager's close button does.
void RequestClose(XWindow window);
}  // namespace DesktopProbe
