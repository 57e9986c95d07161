#pragma once

#include <windows.h>

#include <cstdint>

#include "gui/InputRouter.h"
#include "gui/MainWindowInterface.h"
#include "gui/WidgetList.h"

struct ImageViewHandle;
struct GLViewHandle;

// The Win32 main window: a top-level window of the class "MainWindow" with
// one child window per widget. Image and GL views are windows of the class
// "ImageWindow"; both classes are registered while at least one main window
// lives.
class CWin32MainWindow : public CMainWindowInterface, private CInputRouter::CViewBackend
{
public:
    // x, y, width, height give the client area on the screen.
    CWin32MainWindow(int x, int y, int width, int height, const char* title);
    ~CWin32MainWindow() override;

    WidgetHandle* CreateImageView(int x, int y, int width, int height, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateButton(int x, int y, int width, int height, const char* text,
                               WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateLabel(int x, int y, int width, int height, const char* text,
                              WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                 WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateTextEdit(int x, int y, int width, int height, const char* text,
                                 WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                               int position, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateComboBox(int x, int y, int width, int height, int itemCount, const char* const* items,
                                 int selection, WidgetHandle* parent = nullptr) override;
    WidgetHandle* CreateGLView(int x, int y, int width, int height, WidgetHandle* parent = nullptr) override;

    bool ReadText(WidgetHandle* widget, char* buffer, int bufferSize) override;
    bool WriteText(WidgetHandle* widget, const char* text) override;
    bool ShowImage(WidgetHandle* widget, const CPixelImage* image) override;
    bool ReadValue(WidgetHandle* widget, int& value) override;
    bool WriteValue(WidgetHandle* widget, int value) override;
    bool SwapGLBuffers(WidgetHandle* widget) override;
    bool ActivateGLContext(WidgetHandle* widget) override;
    void ShowWidget(WidgetHandle* widget = nullptr) override;
    void HideWidget(WidgetHandle* widget = nullptr) override;
    void EnableWidget(WidgetHandle* widget, bool enabled) override;
    int QueryModifierKeys() override;
    void SetEventReceiver(CMainWindowEventInterface* receiver) override;

    // Answers a message for the main window or one of its image and GL views.
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // First widget whose window is the given one; none for the main window.
    WidgetHandle* FindWidget(HWND hwnd) const;

    HINSTANCE instance;
    HWND window = nullptr;
    bool closed = false;
    // Turns the translated input into selections and callbacks.
    CInputRouter input{this};
    CWidgetList widgets;

    // Shared by all main windows: windows past class registration and not yet
    // destroyed, and close requests received by windows still alive.
    static int32_t liveWindowCount;
    static int32_t closedWindowCount;

private:
    // Creates a standard control with identifier NextControlId(); none after
    // the failure message.
    HWND CreateControl(const char* className, const char* text, DWORD style, DWORD exStyle, int x, int y,
                       int width, int height, WidgetHandle* parent, const char* failure);
    WidgetHandle* AddControl(WidgetKind kind, HWND control);
    HWND ParentWindow(WidgetHandle* parent) const;
    // Creates the window of an image or GL view and returns its own device
    // context; none after the failure message.
    HDC CreateViewWindow(int x, int y, int width, int height, WidgetHandle* parent, WidgetHandle* view);
    void PaintImageView(ImageViewHandle* view);
    void HandleMouse(WidgetHandle* widget, UINT message, LPARAM lParam);
    void HandleKey(WidgetHandle* widget, UINT message, WPARAM wParam);
    CImageSelection* Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight) override;
    void InvalidateArea(WidgetHandle* view, const SelectionBox& area) override;
    void RemoveOutline(WidgetHandle* view) override;
    void Focus(WidgetHandle* view) override;
    LRESULT HandleCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void HandleClose();
    void ReleaseImageView(ImageViewHandle* view);
    void ReleaseGLView(GLViewHandle* view);

    // Whether this window got past class registration and so takes part in
    // liveWindowCount.
    bool counted = false;
};

// The window procedure of both classes: links each window to its main-window
// object at WM_CREATE and hands every later message to HandleMessage.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
