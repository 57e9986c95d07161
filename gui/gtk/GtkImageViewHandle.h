#pragma once

#include <cstdint>
#include <vector>

#include "gui/ImageViewBase.h"

typedef struct _cairo_surface cairo_surface_t;

// An image view: a drawing area painted unscaled from a surface at the
// picture's size. The back buffer keeps the converted picture in the same
// rows as on Win32, so the outline is drawn by the same code and removed by
// a copy.
struct GtkImageViewHandle : ImageViewBase
{
    std::vector<uint8_t> outlineBuffer;  // picture with the outline, while dragging
    cairo_surface_t* surface = nullptr;  // what is painted; none before the first image
};
