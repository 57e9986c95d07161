#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/ImageSelection.h"
#include "gui/WidgetHandle.h"

class CPixelImage;

// What the image views of every backend keep: the picture's size, the
// image last shown, the converted picture without the selection outline
// (bottom-up blue-green-red rows, as a DIB holds them) and the selection.
struct ImageViewBase : WidgetHandle
{
    uint32_t dibWidth = 0;
    uint32_t dibHeight = 0;
    const CPixelImage* lastImage = nullptr;  // not owned, never read again
    std::vector<uint8_t> backBuffer;         // clean picture
    CImageSelection selection;

    // The start of ShowImage in every backend: null for a widget that is no
    // image view or an image that cannot be shown. Otherwise the view
    // remembers the image; when the picture's size changes, the old back
    // buffer is freed, remake makes the backend's bitmap for the image, and
    // the view takes the new size (even after a failure, so that the same
    // size is not tried again) and a blank back buffer; then the image is
    // converted into the back buffer.
    static ImageViewBase* Show(WidgetHandle* widget, const CPixelImage* image,
                               const std::function<void(ImageViewBase& view)>& remake);
};
