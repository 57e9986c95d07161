#include "gui/win32/Win32MainWindow.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "gui/DibBuffer.h"
#include "gui/MainWindowEventInterface.h"
#include "gui/win32/GLViewHandle.h"
#include "gui/win32/ImageViewHandle.h"
#include "image/PixelImage.h"

int32_t CWin32MainWindow::liveWindowCount = 0;
int32_t CWin32MainWindow::closedWindowCount = 0;

namespace
{
const char* const mainClassName = "MainWindow";
const char* const viewClassName = "ImageWindow";

// Window-system failures are reported in a box and the program carries on.
void ShowBuildError(const char* text)
{
    MessageBoxA(nullptr, text, "ERROR", MB_ICONWARNING);
}

void ShowShutdownError(const char* text)
{
    MessageBoxA(nullptr, text, "SHUTDOWN ERROR", MB_ICONINFORMATION);
}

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

bool IsView(const WidgetHandle* widget)
{
    return widget && (widget->kind == ImageView || widget->kind == GLView);
}

// Copies the clean picture into the DIB, which removes any outline.
void RestoreDib(ImageViewHandle* view)
{
    if (view->dibPixels && !view->backBuffer.empty())
        std::memcpy(view->dibPixels, view->backBuffer.data(), view->backBuffer.size());
}
}  // namespace

CWin32MainWindow::CWin32MainWindow(int x, int y, int width, int height, const char* title)
    : instance(GetModuleHandleA(nullptr))
{
    RECT rect = {x, y, x + width, y + height};
    if (liveWindowCount == 0 && !RegisterWindowClasses(instance))
        return;
    counted = true;
    ++liveWindowCount;

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // fixed size, starts hidden
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    // Keep the outer size; move just far enough to have the frame on screen.
    if (rect.top < 0)
    {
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
        if (widget->kind == ImageView)
            ReleaseImageView(static_cast<ImageViewHandle*>(widget));
        else if (widget->kind == GLView)
            ReleaseGLView(static_cast<GLViewHandle*>(widget));
        if (widget->window && !DestroyWindow(widget->window))
            ShowShutdownError("Could Not Release hWnd.");
        widget->window = nullptr;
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
    --liveWindowCount;
    if (closed)
        --closedWindowCount;
    if (liveWindowCount == 0 && instance)
    {
        const bool mainGone = UnregisterClassA(mainClassName, instance) != 0;
        const bool viewGone = UnregisterClassA(viewClassName, instance) != 0;
        if (!mainGone || !viewGone)
        {
            ShowShutdownError("Could Not Unregister Class.");
            instance = nullptr;
        }
    }
}

void CWin32MainWindow::ReleaseImageView(ImageViewHandle* view)
{
    std::vector<uint8_t>().swap(view->backBuffer);
    if (view->dibSection)
    {
        SelectObject(view->memoryDC, view->previousBitmap);
        DeleteObject(view->dibSection);
        view->dibSection = nullptr;
        view->previousBitmap = nullptr;
        view->dibPixels = nullptr;
    }
    if (view->memoryDC && !DeleteDC(view->memoryDC))
        ShowShutdownError("Release Compatible Device Context Failed.");
    view->memoryDC = nullptr;
    if (view->deviceContext && !ReleaseDC(view->window, view->deviceContext))
        ShowShutdownError("Release Device Context Failed.");
    view->deviceContext = nullptr;
}

void CWin32MainWindow::ReleaseGLView(GLViewHandle* view)
{
    // Whichever context is current, none is once the view is gone.
    wglMakeCurrent(nullptr, nullptr);
    if (view->renderContext && !wglDeleteContext(view->renderContext))
        ShowShutdownError("Release Device Context Failed.");
    view->renderContext = nullptr;
    if (view->deviceContext && !ReleaseDC(view->window, view->deviceContext))
        ShowShutdownError("Release Device Context Failed.");
    view->deviceContext = nullptr;
}

HWND CWin32MainWindow::ParentWindow(WidgetHandle* parent) const
{
    return parent ? parent->window : window;
}

HWND CWin32MainWindow::CreateControl(const char* className, const char* text, DWORD style, DWORD exStyle, int x,
                                     int y, int width, int height, WidgetHandle* parent, const char* failure)
{
    HWND control = CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                   ParentWindow(parent),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(widgets.NextControlId())),
                                   instance, this);
    if (!control)
        ShowBuildError(failure);
    return control;
}

WidgetHandle* CWin32MainWindow::AddControl(WidgetKind kind, HWND control)
{
    SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    WidgetHandle* widget = new WidgetHandle{kind, 0, control};
    widgets.Append(widget);
    return widget;
}

WidgetHandle* CWin32MainWindow::CreateButton(int x, int y, int width, int height, const char* text,
                                             WidgetHandle* parent)
{
    HWND control =
        CreateControl("button", text, WS_CLIPSIBLINGS, 0, x, y, width, height, parent, "Couldn't create button.");
    return control ? AddControl(Button, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateLabel(int x, int y, int width, int height, const char* text,
                                            WidgetHandle* parent)
{
    HWND control =
        CreateControl("STATIC", text, WS_CLIPSIBLINGS, 0, x, y, width, height, parent, "Couldn't create label.");
    return control ? AddControl(Label, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                               WidgetHandle* parent)
{
    HWND control = CreateControl("button", text, BS_AUTOCHECKBOX, 0, x, y, width, height, parent,
                                 "Couldn't create check box.");
    if (!control)
        return nullptr;
    WidgetHandle* widget = AddControl(CheckBox, control);
    // Reached through the main window, so a check box inside another widget
    // is not found here.
    CheckDlgButton(window, widget->index + 1, checked ? BST_CHECKED : BST_UNCHECKED);
    return widget;
}

WidgetHandle* CWin32MainWindow::CreateTextEdit(int x, int y, int width, int height, const char* text,
                                               WidgetHandle* parent)
{
    HWND control = CreateControl("Edit", text, WS_BORDER, WS_EX_STATICEDGE, x, y, width, height, parent,
                                 "Couldn't create text edit.");
    return control ? AddControl(TextEdit, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                                             int position, WidgetHandle* parent)
{
    HWND control = CreateControl(TRACKBAR_CLASSA, "Trackbar", TBS_AUTOTICKS, 0, x, y, width, height, parent,
                                 "Couldn't create slider.");
    if (!control)
        return nullptr;
    // The range travels as two 16-bit halves.
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(minimum, maximum));
    SendMessageA(control, TBM_SETPAGESIZE, 0, step);
    SendMessageA(control, TBM_SETTICFREQ, step, 0);
    SendMessageA(control, TBM_SETPOS, TRUE, position);
    return AddControl(Slider, control);
}

WidgetHandle* CWin32MainWindow::CreateComboBox(int x, int y, int width, int height, int itemCount,
                                               const char* const* items, int selection, WidgetHandle* parent)
{
    (void)height;  // a drop-down list is as high as its opened list: twice its width
    HWND control = CreateControl("combobox", "ComboBox", WS_VSCROLL | CBS_DROPDOWNLIST, 0, x, y, width, 2 * width,
                                 parent, "Couldn't create combo box.");
    if (!control)
        return nullptr;
    for (int i = 0; items && i < itemCount; ++i)
        SendMessageA(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
    SendMessageA(control, CB_SETCURSEL, selection, 0);
    return AddControl(ComboBox, control);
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
    SetWindowPos(view->window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    // After a later failure the window stays and goes away with the main window.
    HDC deviceContext = GetDC(view->window);
    if (!deviceContext)
        ShowBuildError("Couldn't create device context.");
    return deviceContext;
}

WidgetHandle* CWin32MainWindow::CreateImageView(int x, int y, int width, int height, WidgetHandle* parent)
{
    ImageViewHandle* view = new ImageViewHandle();
    view->kind = ImageView;
    view->index = 0;
    view->deviceContext = CreateViewWindow(x, y, width, height, parent, view);
    if (!view->deviceContext)
    {
        delete view;
        return nullptr;
    }
    view->memoryDC = CreateCompatibleDC(view->deviceContext);
    if (!view->memoryDC)
    {
        ShowBuildError("Couldn't create compatible device context.");
        delete view;
        return nullptr;
    }
    widgets.Append(view);
    return view;
}

WidgetHandle* CWin32MainWindow::CreateGLView(int x, int y, int width, int height, WidgetHandle* parent)
{
    GLViewHandle* view = new GLViewHandle();
    view->kind = GLView;
    view->index = 0;
    view->viewWidth = width;
    view->viewHeight = height;
    view->deviceContext = CreateViewWindow(x, y, width, height, parent, view);
    if (!view->deviceContext)
    {
        delete view;
        return nullptr;
    }
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 24;
    format.cDepthBits = 32;
    format.iLayerType = PFD_MAIN_PLANE;
    const int formatNumber = ChoosePixelFormat(view->deviceContext, &format);
    if (!SetPixelFormat(view->deviceContext, formatNumber, &format))
    {
        ShowBuildError("ERROR: SetPixelFormat failed");
        delete view;
        return nullptr;
    }
    view->renderContext = wglCreateContext(view->deviceContext);
    if (!view->renderContext)
    {
        ShowBuildError("ERROR: couldn't allocate HGLRC");
        delete view;
        return nullptr;
    }
    wglMakeCurrent(view->deviceContext, view->renderContext);
    widgets.Append(view);
    return view;
}

bool CWin32MainWindow::ReadText(WidgetHandle* widget, char* buffer, int bufferSize)
{
    if (!widget || !buffer || bufferSize < 1)
        return false;
    switch (widget->kind)
    {
    case Button:
    case Label:
    case CheckBox:
    case TextEdit:
        buffer[0] = '\0';
        GetWindowTextA(widget->window, buffer, bufferSize);
        return true;
    default:
        return false;
    }
}

bool CWin32MainWindow::WriteText(WidgetHandle* widget, const char* text)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case Button:
    case Label:
    case CheckBox:
    case TextEdit:
        SetWindowTextA(widget->window, text);
        return true;
    default:
        return false;
    }
}

bool CWin32MainWindow::ShowImage(WidgetHandle* widget, const CPixelImage* image)
{
    if (!widget || widget->kind != ImageView)
        return false;
    // An image without samples, or of a size no buffer can hold, would be
    // read out of bounds.
    if (!image || !image->pixels || image->width < 0 || image->height < 0)
        return false;
    const uint32_t width = static_cast<uint32_t>(image->width);
    const uint32_t height = static_cast<uint32_t>(image->height);
    const size_t size = DibBuffer::BufferSize(width, height);
    if (size == 0 && width != 0 && height != 0)
        return false;

    ImageViewHandle* view = static_cast<ImageViewHandle*>(widget);
    view->lastImage = image;
    if (view->dibWidth != width || view->dibHeight != height)
    {
        if (view->dibSection)
        {
            SelectObject(view->memoryDC, view->previousBitmap);
            DeleteObject(view->dibSection);
            view->dibSection = nullptr;
            view->previousBitmap = nullptr;
            view->dibPixels = nullptr;
        }
        std::vector<uint8_t>().swap(view->backBuffer);

        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = image->width;
        info.bmiHeader.biHeight = image->height;  // positive: rows run bottom-up
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biSizeImage = 0;
        info.bmiHeader.biXPelsPerMeter = 1;
        info.bmiHeader.biYPelsPerMeter = 1;
        info.bmiHeader.biClrUsed = 0;
        info.bmiHeader.biClrImportant = 0;
        void* bits = nullptr;
        view->dibSection = CreateDIBSection(view->deviceContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!view->dibSection)
        {
            ShowBuildError("Couldn't create DIB.");
            bits = nullptr;
        }
        view->dibPixels = static_cast<uint8_t*>(bits);
        view->previousBitmap = SelectObject(view->memoryDC, view->dibSection);
        if (!view->previousBitmap)
            ShowBuildError("Couldn't Select Object.");
        // Set even after a failure, so the same size is not tried again.
        view->dibWidth = width;
        view->dibHeight = height;
        view->backBuffer.resize(size);
    }
    if (size != 0)
        DibBuffer::FromImage(image, view->backBuffer.data());
    RestoreDib(view);
    InvalidateRect(view->window, nullptr, FALSE);
    return true;
}

bool CWin32MainWindow::ReadValue(WidgetHandle* widget, int& value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        value = IsDlgButtonChecked(window, widget->index + 1) ? 1 : 0;
        return true;
    case Slider:
        value = static_cast<int>(SendMessageA(widget->window, TBM_GETPOS, 0, 0));
        return true;
    case ComboBox:
        value = static_cast<int>(SendMessageA(widget->window, CB_GETCURSEL, 0, 0));
        return true;
    default:
        return false;
    }
}

bool CWin32MainWindow::WriteValue(WidgetHandle* widget, int value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        CheckDlgButton(window, widget->index + 1, value ? BST_CHECKED : BST_UNCHECKED);
        return true;
    case Slider:
        SendMessageA(widget->window, TBM_SETPOS, TRUE, value);
        return true;
    case ComboBox:
        SendMessageA(widget->window, CB_SETCURSEL, value, 0);
        return true;
    default:
        return false;
    }
}

bool CWin32MainWindow::SwapGLBuffers(WidgetHandle* widget)
{
    if (!widget || widget->kind != GLView)
        return false;
    SwapBuffers(static_cast<GLViewHandle*>(widget)->deviceContext);
    return true;
}

bool CWin32MainWindow::ActivateGLContext(WidgetHandle* widget)
{
    if (!widget || widget->kind != GLView)
        return false;
    GLViewHandle* view = static_cast<GLViewHandle*>(widget);
    wglMakeCurrent(view->deviceContext, view->renderContext);
    return true;
}

void CWin32MainWindow::ShowWidget(WidgetHandle* widget)
{
    HWND target = widget ? widget->window : window;
    ShowWindow(target, SW_SHOW);
    InvalidateRect(target, nullptr, FALSE);
}

void CWin32MainWindow::HideWidget(WidgetHandle* widget)
{
    ShowWindow(widget ? widget->window : window, SW_HIDE);
}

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

void CWin32MainWindow::PaintImageView(ImageViewHandle* view)
{
    PAINTSTRUCT paint;
    HDC target = BeginPaint(view->window, &paint);
    SelectionBox box;
    if (view->selection.Outline(&box))
    {
        // Each paint during a drag starts again from the clean picture.
        RestoreDib(view);
        if (view->dibPixels)
            DibBuffer::DrawSelectionRectangle(view->dibPixels, view->dibWidth, view->dibHeight, box.minX, box.minY,
                                              box.maxX, box.maxY);
    }
    BitBlt(target, 0, 0, static_cast<int>(view->dibWidth), static_cast<int>(view->dibHeight), view->memoryDC, 0, 0,
           SRCCOPY);
    EndPaint(view->window, &paint);
}

CImageSelection* CWin32MainWindow::Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight)
{
    ImageViewHandle* image = static_cast<ImageViewHandle*>(view);
    *pictureWidth = image->dibWidth;
    *pictureHeight = image->dibHeight;
    return &image->selection;
}

void CWin32MainWindow::InvalidateArea(WidgetHandle* view, const SelectionBox& area)
{
    RECT rect = {static_cast<LONG>(area.minX), static_cast<LONG>(area.minY), static_cast<LONG>(area.maxX),
                 static_cast<LONG>(area.maxY)};
    InvalidateRect(view->window, &rect, FALSE);
}

void CWin32MainWindow::RemoveOutline(WidgetHandle* view)
{
    RestoreDib(static_cast<ImageViewHandle*>(view));
    InvalidateRect(view->window, nullptr, FALSE);
}

void CWin32MainWindow::Focus(WidgetHandle* view)
{
    SetFocus(view->window);
}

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
    const int produced = ToAscii(virtualKey, MapVirtualKeyA(virtualKey, 0), keyboard, &characters, 0);
    const char key = produced == 1 ? static_cast<char>(characters & 0xFF) : 0;
    if (message == WM_KEYDOWN)
        input.KeyPressed(widget, key);
    else
        input.KeyReleased(widget, key);
}

LRESULT CWin32MainWindow::HandleCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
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
    if (header && header->code == static_cast<UINT>(NM_CUSTOMDRAW))
        input.ValueChanged(widget, static_cast<int>(SendMessageA(widget->window, TBM_GETPOS, 0, 0)));
    return 0;
}

void CWin32MainWindow::HandleClose()
{
    // A window counts once however often it is asked to close.
    if (!closed)
    {
        closed = true;
        ++closedWindowCount;
    }
    if (closedWindowCount < liveWindowCount)
        ShowWindow(window, SW_HIDE);
    else
        PostQuitMessage(0);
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
        if (widget && widget->kind == ImageView && static_cast<ImageViewHandle*>(widget)->dibSection)
        {
            PaintImageView(static_cast<ImageViewHandle*>(widget));
            return 0;
        }
        break;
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

CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title)
{
    return new CWin32MainWindow(x, y, width, height, title);
}
