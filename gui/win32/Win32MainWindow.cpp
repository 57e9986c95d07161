/*
 * Creates and destroys the top-level window and ties the two window classes to the number of live
 * windows. A constructor that finds liveWindowCount at zero registers them, and a destructor that
 * brings it back to zero unregisters them. Each window is created with this as its creation
 * parameter, which lets WindowProc link it to the object. The destructor empties the widget list
 * before it destroys the main window.
 */
#include "gui/win32/Win32MainWindow.h"

#include <windows.h>

#include "gui/win32/ErrorBox.h"
#include "gui/win32/GLViewHandle.h"
#include "gui/win32/ImageViewHandle.h"
#include "gui/WindowCounting.h"

// The window itself: class registration, creation and tear-down, showing and
// hiding. Controls, image views, GL views and the message translation each
// have a file of their own.

using ErrorBox::ShowBuildError;
using ErrorBox::ShowShutdownError;

int32_t CWin32MainWindow::liveWindowCount = 0;
int32_t CWin32MainWindow::closedWindowCount = 0;

namespace
{
const char* const mainClassName = "MainWindow";
const char* const viewClassName = "ImageWindow";

bool RegisterWindowClass(HINSTANCE instance, const char* name, UINT style, HBRUSH background)
{
    WNDCLASSA windowClass = {};
    windowClass.style = style;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 8;  // nothing is kept there; the object link is in the user data
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_WINLOGO);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass) != 0;
}

bool RegisterWindowClasses(HINSTANCE instance)
{
    // The system owns the brush from GetSysColorBrush, so nothing here has to delete it.
    if (!RegisterWindowClass(instance, mainClassName, CS_HREDRAW | CS_VREDRAW, GetSysColorBrush(COLOR_BTNFACE)))
    {
        ShowBuildError("Failed To Register The MainWindow Class.");
        return false;
    }
    // Views paint all of themselves, hence no background brush.
    if (!RegisterWindowClass(instance, viewClassName, CS_OWNDC | CS_HREDRAW | CS_VREDRAW, nullptr))
    {
        ShowBuildError("Failed To Register The Image Window Class.");
        // Left registered, "MainWindow" would make every later attempt fail.
        UnregisterClassA(mainClassName, instance);
        return false;
    }
    return true;
}
}  // namespace

CWin32MainWindow::CWin32MainWindow(int x, int y, int width, int height, const char* title)
    : instance(GetModuleHandleA(nullptr))
{
    RECT rect = {x, y, x + width, y + height};
    // Returning here leaves window null and counted false, so the destructor touches neither the
    // counters nor the classes.
    if (liveWindowCount == 0 && !RegisterWindowClasses(instance))
        return;
    // Counted before the window is created, so that even if creation fails the destructor takes
    // the count back and can unregister the classes.
    counted = true;
    ++liveWindowCount;

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // fixed size, starts hidden
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
    // Grows the client rectangle by the frame and caption. It needs the same styles as the
    // creation call, or the client area would come out at another size.
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    // Keep the outer size; move just far enough to have the frame on screen.
    if (rect.top < 0)
    {
        // The far edge moves before the near one is zeroed, since it needs the old value: top -21
        // and bottom 500 become 0 and 521, still 521 high.
        rect.bottom -= rect.top;
        rect.top = 0;
    }
    if (rect.left < 0)
    {
        rect.right -= rect.left;
        rect.left = 0;
    }
    window = CreateWindowExA(exStyle, mainClassName, title, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | style, rect.left,
                             rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance,
                             this);
    if (!window)
    {
        ShowBuildError("Couldn't create window.");
        return;
    }
    SetForegroundWindow(window);
    SetFocus(window);
}

CWin32MainWindow::~CWin32MainWindow()
{
    // Children first, each while its parent still exists.
    while (WidgetHandle* widget = widgets.TakeLast())
    {
        // The view's own resources are released while its window, and so its device context, still
        // exists.
        if (widget->kind == ImageView)
            ReleaseImageView(static_cast<ImageViewHandle*>(widget));
        else if (widget->kind == GLView)
            ReleaseGLView(static_cast<GLViewHandle*>(widget));
        if (widget->window && !DestroyWindow(widget->window))
            ShowShutdownError("Could Not Release hWnd.");
        widget->window = nullptr;
        // The kind selects the type to delete, so that the members of the derived handle are
        // destroyed as well.
        if (widget->kind == ImageView)
            delete static_cast<ImageViewHandle*>(widget);
        else if (widget->kind == GLView)
            delete static_cast<GLViewHandle*>(widget);
        else
            delete widget;
    }
    if (window && !DestroyWindow(window))
        ShowShutdownError("Could Not Release hWnd.");
    window = nullptr;

    // A window stopped at class registration was never counted.
    if (!counted)
        return;
    // Only after this call does liveWindowCount tell whether another main window still needs the
    // classes.
    WindowCounting::Release(closed, closedWindowCount, liveWindowCount);
    if (liveWindowCount == 0 && instance)
    {
        // Both results are taken before either is tested, so a failure with the first class does
        // not keep the second registered.
        const bool mainGone = UnregisterClassA(mainClassName, instance) != 0;
        const bool viewGone = UnregisterClassA(viewClassName, instance) != 0;
        if (!mainGone || !viewGone)
        {
            ShowShutdownError("Could Not Unregister Class.");
            instance = nullptr;
        }
    }
}

HWND CWin32MainWindow::ParentWindow(WidgetHandle* parent) const
{
    // A null parent stands for the main window.
    return parent ? parent->window : window;
}

HDC CWin32MainWindow::CreateViewWindow(int x, int y, int width, int height, WidgetHandle* parent,
                                      WidgetHandle* view)
{
    view->window = CreateWindowExA(0, viewClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, width,
                                   height, ParentWindow(parent), nullptr, instance, this);
    if (!view->window)
    {
        ShowBuildError("Couldn't create image window.");
        return nullptr;
    }
    // Puts the new view above its siblings; the flags make the four zeros for position and size
    // count for nothing.
    SetWindowPos(view->window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    // After a later failure the window stays and goes away with the main window.
    HDC deviceContext = GetDC(view->window);
    // Null is returned here too. A caller can tell the two failures apart by view->window, which
    // is set in this case.
    if (!deviceContext)
        ShowBuildError("Couldn't create device context.");
    return deviceContext;
}

void CWin32MainWindow::ShowWidget(WidgetHandle* widget)
{
    // As in HideWidget, a null widget means the main window.
    HWND target = widget ? widget->window : window;
    ShowWindow(target, SW_SHOW);
    InvalidateRect(target, nullptr, FALSE);
}

void CWin32MainWindow::HideWidget(WidgetHandle* widget)
{
    ShowWindow(widget ? widget->window : window, SW_HIDE);
}

void CWin32MainWindow::EnableWidget(WidgetHandle* widget, bool enabled)
{
    if (widget && widget->window)
        EnableWindow(widget->window, enabled ? TRUE : FALSE);
}

// Returns a bit mask with Shift 1, Control 2 and Alt 4, so Shift and Alt together give 5. The
// 0x8000 bit says the key is down at the moment of the call, whatever messages are still queued.
int CWin32MainWindow::QueryModifierKeys()
{
    int keys = 0;
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000)
        keys += 1;
    if (GetAsyncKeyState(VK_MENU) & 0x8000)
        keys += 4;
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000)
        keys += 2;
    return keys;
}

void CWin32MainWindow::SetEventReceiver(CMainWindowEventInterface* receiver)
{
    input.SetReceiver(receiver);
}

WidgetHandle* CWin32MainWindow::FindWidget(HWND hwnd) const
{
    return widgets.Find(hwnd);
}

CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title)
{
    // The caller owns the object and gets one even when building the window failed; its window
    // member is then null.
    return new CWin32MainWindow(x, y, width, height, title);
}
