#pragma once

#include <cstdint>

// The native window handle, declared the way the window system's own
// headers declare it so that the platform-neutral interfaces need not
// include them: a window on Win32, a widget on GTK.
#ifdef _WIN32
struct HWND__;
typedef HWND__* HWND;
typedef HWND NativeWindow;
#else
struct _GtkWidget;
typedef _GtkWidget* NativeWindow;
#endif

// What a widget is; stored as a 32-bit code.
enum WidgetKind : int32_t
{
    ImageView = 0,  // shows a CPixelImage, picks a point or drags a rectangle
    Button = 1,
    Label = 2,
    CheckBox = 3,
    TextEdit = 4,
    Slider = 5,
    ComboBox = 6,
    GLView = 7  // child window with its own OpenGL rendering context
};

// The record of one widget, owned by the main window that created it. Image
// and GL views continue with fields of their own.
struct WidgetHandle
{
    WidgetKind kind;
    int32_t index;  // position in the owning window's widget list
    NativeWindow window;
};
