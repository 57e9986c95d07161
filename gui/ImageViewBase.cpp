/*
 * Brings a view's stored picture up to date with an image, rebuilding its buffers only when the
 * size changes.
 */
#include "gui/ImageViewBase.h"

#include "gui/DibBuffer.h"
#include "image/PixelImage.h"

ImageViewBase* ImageViewBase::Show(WidgetHandle* widget, const CPixelImage* image,
                                   const std::function<void(ImageViewBase& view)>& remake)
{
    if (!widget || widget->kind != ImageView)
        return nullptr;
    size_t size = 0;
    if (!DibBuffer::Showable(image, &size))
        return nullptr;
    const uint32_t width = static_cast<uint32_t>(image->width);
    const uint32_t height = static_cast<uint32_t>(image->height);

    ImageViewBase* view = static_cast<ImageViewBase*>(widget);
    view->lastImage = image;
    // The size fields change only after remake, which therefore still sees the old ones. A new
    // view is 0 x 0, so a first image of that size skips remake.
    if (view->dibWidth != width || view->dibHeight != height)
    {
        // Swapping with an empty vector releases the memory before remake allocates; clear() would
        // keep the capacity.
        std::vector<uint8_t>().swap(view->backBuffer);
        remake(*view);
        view->dibWidth = width;
        view->dibHeight = height;
        view->backBuffer.resize(size);
    }
    if (size != 0)
        DibBuffer::FromImage(image, view->backBuffer.data());
    return view;
}
