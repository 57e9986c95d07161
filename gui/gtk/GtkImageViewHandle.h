#pragma once

#include <cstdint>
#include <vector>

#include "gui/ImageSelection.h"
#include "gui/WidgetHandle.h"

class CPixelImage;
typedef struct _cairo_surface cairo_surface_t;

// An image view: a drawing area painted unscaled from a surface at the
// picture's size. The back buffer keeps the converted picture without the
// selection outline, in the same bottom-up blue-green-red rows as on Win32,
// so the outline is drawn by the same code and removed by a copy.
struct GtkImageViewHandle : WidgetHandle
{
    uint32_t dibWidth = 0;
    uint32_t dibHeight = 0;
    const CPixelImage* lastImage = nullptr;  // not owned, never read again
    std::vector<uint8_t> backBuffer;         // clean picture
    std::vector<uint8_t> outlineBuffer;      // picture with the outline, while dragging
    cairo_surface_t* surface = nullptr;      // what is painted; none before the first image
    CImageSelection selection;
};
