#pragma once

#include <cstdint>

#include "gui/WidgetHandle.h"

// A GL view: a GL area with its own OpenGL context. The application draws
// into the area's buffer after ActivateGLContext; SwapGLBuffers presents it.
struct GtkGLViewHandle : WidgetHandle
{
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
};
