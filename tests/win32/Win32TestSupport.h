#pragma once

// Helpers shared by the Win32 suites: the event recorder, and reading back
// what the screen shows.

#include <windows.h>

#include <string>
#include <vector>

#include "gui/ApplicationHandlerInterface.h"
#include "gui/WidgetHandle.h"
#include "tests/support/EventRecorder.h"

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningUnderWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The windows this thread asked to give the keyboard focus to (SetFocus),
// in order, while the watch lives. Whether the focus then stays there is up
// to the whole desktop: a window of another process running at the same time
// may take it at any moment. So tests check the request, which is the
// program's doing, and not GetFocus.
class CFocusWatch
{
public:
    CFocusWatch()
    {
        Requests().clear();
        hook = SetWindowsHookExA(WH_CBT, Record, nullptr, GetCurrentThreadId());
    }
    ~CFocusWatch() { UnhookWindowsHookEx(hook); }
    std::vector<HWND> Take()
    {
        std::vector<HWND> taken;
        taken.swap(Requests());
        return taken;
    }

private:
    static std::vector<HWND>& Requests()
    {
        static std::vector<HWND> requests;
        return requests;
    }
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_SETFOCUS && wParam)
            Requests().push_back(reinterpret_cast<HWND>(wParam));
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook;
};

// Mouse message parameter for a point in a client area.
inline LPARAM Point(int x, int y)
{
    return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

// Dispatches whatever is queued (paints included).
inline void Drain(CApplicationHandlerInterface* handler)
{
    handler->ProcessEvents();
}

// What the screen shows in a rectangle, as rows top first of blue, green,
// red, unused bytes per pixel.
inline std::vector<uint8_t> GrabScreen(int x, int y, int width, int height)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
    GdiFlush();
    std::vector<uint8_t> pixels(static_cast<const uint8_t*>(bits),
                                static_cast<const uint8_t*>(bits) + static_cast<size_t>(width) * height * 4);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Tests run side by side on one display. A test that reads the screen puts
// its window in the band below screenBandTop, at a place no other test's
// window uses; every other window stays above the band.
const int screenBandTop = 760;

// Keeps the window above the test windows of other processes, then grabs
// the client area of child until it matches, pumping messages in between:
// X may show the new frame a little later than the paint happened.
// Returns the last grab.
template <typename Match>
std::vector<uint8_t> GrabWhenShown(CApplicationHandlerInterface* handler, HWND topLevel, HWND child, int width,
                                   int height, Match match)
{
    std::vector<uint8_t> grab;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        SetWindowPos(topLevel, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Drain(handler);
        POINT origin = {0, 0};
        ClientToScreen(child, &origin);
        grab = GrabScreen(origin.x, origin.y, width, height);
        if (match(grab))
            break;
        Sleep(100);
    }
    return grab;
}
