#pragma once

#include <windows.h>

#include <cstdint>

#include "gui/WidgetHandle.h"

// A GL view: a child window with a double-buffered pixel format and its own
// OpenGL rendering context. The application draws into it itself.
struct GLViewHandle : WidgetHandle
{
    HDC deviceContext = nullptr;  // the window's own DC (class has CS_OWNDC)
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    HGLRC renderContext = nullptr;
};
