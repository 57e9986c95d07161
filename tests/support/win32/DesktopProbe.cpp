/*
 * Inspects and operates windows of another program through Win32 calls. WaitForWindow finds a
 * top-level window, ChildrenOfClass lists its controls with text and position, and the handles
 * found can then go to Click, CheckState or GrabClientArea. Messages are sent with a timeout so
 * that a hung target cannot block the caller for good.
 */
#include "tests/support/win32/DesktopProbe.h"

#include <algorithm>

namespace DesktopProbe
{
namespace {

struct Search
{
    const char* className;
    std::vector<Child> found;
};

// EnumChildWindows passes the Search through the LPARAM. Both paths return TRUE, since FALSE would
// end the enumeration at this window.
BOOL CALLBACK CollectChild(HWND window, LPARAM parameter)
{
    Search& search = *reinterpret_cast<Search*>(parameter);
    char className[64] = "";
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpiA(className, search.className) != 0) return TRUE;
    Child child{window, className, TextOf(window), {}};
    GetWindowRect(window, &child.place);
    // A RECT is converted as two points, from screen to the direct parent's client area: with that
    // area at (100, 200), a corner at (110, 230) becomes (10, 30).
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&child.place), 2);
    search.found.push_back(child);
    return TRUE;
}

}  // namespace

std::string TextOf(HWND window)
{
    // Holds up to 255 characters and the terminator; longer text is cut.
    char text[256] = "";
    DWORD_PTR length = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

std::vector<Child> ChildrenOfClass(HWND parent, const char* className)
{
    Search search{className, {}};
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&search));
    std::sort(search.found.begin(), search.found.end(), [](const Child& a, const Child& b) {
        return a.place.top != b.place.top ? a.place.top < b.place.top : a.place.left < b.place.left;
    });
    return search.found;
}

HWND WaitForWindow(const char* className, const char* title, int timeoutMs)
{
    // Tries at least once, even with a timeout of 0; 250 gives tries at about 0, 100 and 200 ms.
    for (int waited = 0; waited <= timeoutMs; waited += 100)
    {
        HWND window = FindWindowA(className, title);
        if (window != nullptr && IsWindowVisible(window)) return window;
        Sleep(100);
    }
    return nullptr;
}

std::vector<uint8_t> GrabClientArea(HWND window, int width, int height)
{
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Starts zero-filled, so the result is all black if the bitmap cannot be created.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    if (bitmap != nullptr)
    {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // Copies from the screen, so anything covering the window is in the picture too.
        BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        // GDI may batch drawing calls; the flush completes the copy before bits is read directly.
        GdiFlush();
        const uint8_t* bgrx = static_cast<const uint8_t*>(bits);
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        {
            // Pixels are stored as B, G, R and an unused byte, hence the swap. Rows of 32-bit
            // pixels have no padding, so one index runs through them all.
            rgb[3 * i] = bgrx[4 * i + 2];
            rgb[3 * i + 1] = bgrx[4 * i + 1];
            rgb[3 * i + 2] = bgrx[4 * i];
        }
        // A bitmap must be out of the device context before it can be deleted.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rgb;
}

bool Click(HWND button)
{
    DWORD_PTR result = 0;
    // True means the message was processed within ten seconds; it says nothing about what the
    // click did.
    return SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result) != 0;
}

LRESULT CheckState(HWND checkBox)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutA(checkBox, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}
}  // namespace DesktopProbe
