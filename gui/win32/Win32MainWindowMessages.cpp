/*
 * Receives the window messages and turns them into calls on the input router, painting or closing.
 * WindowProc finds the owning CWin32MainWindow in the window's user data and passes the message to
 * HandleMessage, which looks up the widget by window handle and picks a handler. Notifications
 * from controls arrive with a control id instead, so HandleCommand and HandleNotify look their
 * widget up again by that id. What is not fully handled ends in DefWindowProcA.
 */
#include "gui/win32/Win32MainWindow.h"

#include <windows.h>
#include <commctrl.h>

#include "gui/win32/ImageViewHandle.h"
#include "gui/WindowCounting.h"

// Message translation: window messages become calls on the input router,
// painting and closing.

namespace
{
bool IsView(const WidgetHandle* widget)
{
    return widget && (widget->kind == ImageView || widget->kind == GLView);
}
}  // namespace

// LOWORD and HIWORD are unsigned, so without the cast to short a position one pixel left of the
// client area, 0xFFFF, would read as 65535 instead of -1. Such positions occur while the mouse is
// captured.
void CWin32MainWindow::HandleMouse(WidgetHandle* widget, UINT message, LPARAM lParam)
{
    // Sign-extended 16-bit halves.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message)
    {
    case WM_MOUSEMOVE:
        input.MouseMoved(widget, x, y);
        break;
    case WM_LBUTTONDOWN:
        input.MousePressed(widget, CInputRouter::LeftButton, x, y);
        break;
    case WM_RBUTTONDOWN:
        input.MousePressed(widget, CInputRouter::RightButton, x, y);
        break;
    case WM_MBUTTONDOWN:
        input.MousePressed(widget, CInputRouter::MiddleButton, x, y);
        break;
    case WM_LBUTTONUP:
        input.MouseReleased(widget, CInputRouter::LeftButton, x, y);
        break;
    case WM_RBUTTONUP:
        input.MouseReleased(widget, CInputRouter::RightButton, x, y);
        break;
    case WM_MBUTTONUP:
        input.MouseReleased(widget, CInputRouter::MiddleButton, x, y);
        break;
    }
}

void CWin32MainWindow::HandleKey(WidgetHandle* widget, UINT message, WPARAM wParam)
{
    BYTE keyboard[256];
    GetKeyboardState(keyboard);
    WORD characters = 0;
    const UINT virtualKey = static_cast<UINT>(wParam);
    // ToAscii returns 1 when the key gives a single character. Keys without one, such as F1, dead
    // keys and two-character results are all reported as 0. The keyboard state brings in Shift and
    // Caps Lock, so the A key gives 'a' or 'A'.
    const int produced = ToAscii(virtualKey, MapVirtualKeyA(virtualKey, 0), keyboard, &characters, 0);
    const char key = produced == 1 ? static_cast<char>(characters & 0xFF) : 0;
    if (message == WM_KEYDOWN)
        input.KeyPressed(widget, key);
    else
        input.KeyReleased(widget, key);
}

LRESULT CWin32MainWindow::HandleCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_COMMAND packs the control id into the low word of wParam and the notification code into
    // the high word.
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    WidgetHandle* widget = widgets.FromControlId(id);
    if (!widget)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (widget->kind)
    {
    case Button:
        input.ButtonClicked(widget);
        return 0;
    case CheckBox:
        // Read after the control toggled itself: the new state.
        input.ValueChanged(widget, IsDlgButtonChecked(window, id) ? 1 : 0);
        return 0;
    case TextEdit:
        if (code != EN_CHANGE)
            break;
        input.TextChanged(widget);
        return 0;
    case ComboBox:
        if (code != CBN_SELCHANGE)
            break;
        // CB_GETCURSEL gives the zero-based index of the entry, or -1 when nothing is selected.
        input.ValueChanged(widget, static_cast<int>(SendMessageA(widget->window, CB_GETCURSEL, 0, 0)));
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CWin32MainWindow::HandleNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WidgetHandle* widget = widgets.FromControlId(static_cast<INT_PTR>(wParam));
    if (!widget || widget->kind != Slider)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    if (!input.Receiver())
        return 0;
    // A slider asks for custom drawing at the start of every repaint; the
    // answer 0 keeps its own drawing.
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    // The position is read at each custom-draw notice, so the receiver can get the same value
    // several times, also from repaints where the slider did not move.
    if (header && header->code == static_cast<UINT>(NM_CUSTOMDRAW))
        input.ValueChanged(widget, static_cast<int>(SendMessageA(widget->window, TBM_GETPOS, 0, 0)));
    return 0;
}

// Close decides from this window's closed flag and the two counts. When it returns true the
// message loop is told to end; otherwise the window is only hidden, and its handle stays valid.
void CWin32MainWindow::HandleClose()
{
    if (WindowCounting::Close(closed, closedWindowCount, liveWindowCount))
        PostQuitMessage(0);
    else
        ShowWindow(window, SW_HIDE);
}

LRESULT CWin32MainWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WidgetHandle* widget = FindWidget(hwnd);
    switch (message)
    {
    case WM_ACTIVATE:
        // Skips the default, which would move the keyboard focus.
        return 0;
    case WM_PAINT:
        // An image view without a DIB falls through to the default procedure, which validates the
        // window and so stops further WM_PAINT messages.
        if (widget && widget->kind == ImageView && static_cast<ImageViewHandle*>(widget)->dibSection)
        {
            PaintImageView(static_cast<ImageViewHandle*>(widget));
            return 0;
        }
        break;
    // Not passed on, because the default procedure would destroy the window.
    case WM_CLOSE:
        HandleClose();
        return 0;
    case WM_NOTIFY:
        return HandleNotify(hwnd, message, wParam, lParam);
    case WM_COMMAND:
        return HandleCommand(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
        // Translated only for a receiver: ToAscii changes the dead-key state.
        if (IsView(widget) && input.Receiver())
            HandleKey(widget, message, wParam);
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        HandleMouse(widget, message, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer given to the window's creation must be a CWin32MainWindow and must outlive the
    // window. Messages sent before WM_CREATE, such as WM_NCCREATE, find no owner yet and get
    // default handling.
    if (message == WM_CREATE)
    {
        const CREATESTRUCTA* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        return 0;
    }
    CWin32MainWindow* owner = reinterpret_cast<CWin32MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!owner)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    return owner->HandleMessage(hwnd, message, wParam, lParam);
}
