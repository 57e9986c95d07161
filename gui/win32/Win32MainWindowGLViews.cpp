/*
 * Builds views drawn through OpenGL, swaps their buffers, switches between their contexts and
 * releases them. CreateGLView takes a device context, sets its pixel format and only then makes
 * the rendering context, because wglCreateContext needs a format already set. A context is current
 * per thread, so ActivateGLContext has to run before drawing into a view other than the one last
 * made current.
 */
#include "gui/win32/Win32MainWindow.h"

#include <windows.h>

#include "gui/win32/ErrorBox.h"
#include "gui/win32/GLViewHandle.h"

// GL views: a double-buffered pixel format and a rendering context of their
// own.

using ErrorBox::ShowBuildError;
using ErrorBox::ShowShutdownError;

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
    // The descriptor is only a request: ChoosePixelFormat returns the number of the nearest format
    // the device offers, or 0 on failure, which SetPixelFormat then rejects.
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
    // Appended last, so a view whose format or context failed is not added here.
    widgets.Append(view);
    return view;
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
    // The kind is tested first because the static_cast below checks nothing itself.
    if (!widget || widget->kind != GLView)
        return false;
    GLViewHandle* view = static_cast<GLViewHandle*>(widget);
    wglMakeCurrent(view->deviceContext, view->renderContext);
    return true;
}

void CWin32MainWindow::ReleaseGLView(GLViewHandle* view)
{
    // Whichever context is current, none is once the view is gone.
    wglMakeCurrent(nullptr, nullptr);
    if (view->renderContext && !wglDeleteContext(view->renderContext))
        ShowShutdownError("Release Device Context Failed.");
    view->renderContext = nullptr;
    // ReleaseDC needs the window handle, so the window must still exist here. Clearing both
    // handles makes a second call skip the deletions.
    if (view->deviceContext && !ReleaseDC(view->window, view->deviceContext))
        ShowShutdownError("Release Device Context Failed.");
    view->deviceContext = nullptr;
}
