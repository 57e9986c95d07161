/*
 * Paints pictures in GTK drawing areas from a cairo surface. ShowImage hands over to
 * ImageViewBase::Show with a callback that remakes the surface, then copies the back buffer into
 * it and queues a redraw. GTK later calls DrawImageView, which finds the main window and has it
 * paint. Selection outlines go into a copy of the back buffer, so the picture itself can be
 * restored.
 */
#include "gui/gtk/GtkMainWindow.h"

#include "gui/DibBuffer.h"
#include "gui/gtk/GtkImageViewHandle.h"
#include "gui/gtk/GtkSupport.h"
#include "image/PixelImage.h"

using GtkSupport::OwnerOf;
using GtkSupport::ShowBuildError;

namespace
{
void DrawImageView(GtkDrawingArea* area, cairo_t* context, int, int, gpointer record)
{
    OwnerOf(GTK_WIDGET(area))->PaintImageView(static_cast<GtkImageViewHandle*>(record), context);
}
}  // namespace

WidgetHandle* CGtkMainWindow::CreateImageView(int x, int y, int width, int height, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create image window."))
        return nullptr;
    GtkImageViewHandle* view = new GtkImageViewHandle();
    view->kind = ImageView;
    GtkWidget* area = gtk_drawing_area_new();
    // The area gets the view as plain user data with no destroy function, so it does not own it.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), DrawImageView, view, nullptr);
    AddWidget(view, area, x, y, width, height, parent);
    ConnectViewEvents(view);
    return view;
}

void CGtkMainWindow::RefreshSurface(GtkImageViewHandle* view, const uint8_t* rows)
{
    if (!view->surface)
        return;
    // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards, or
    // it may draw stale contents.
    cairo_surface_flush(view->surface);
    uint8_t* pixels = cairo_image_surface_get_data(view->surface);
    const size_t pitch = static_cast<size_t>(cairo_image_surface_get_stride(view->surface));
    const size_t stride = DibBuffer::RowStride(view->dibWidth);
    for (size_t y = 0; y < view->dibHeight; ++y)
    {
        // The buffer starts with the bottom row, the surface with the top one: with dibHeight 3, y
        // = 0 reads row 2 and y = 2 reads row 0.
        const uint8_t* in = rows + (view->dibHeight - 1 - y) * stride;
        uint32_t* out = reinterpret_cast<uint32_t*>(pixels + y * pitch);
        // Blue, green and red bytes 0x10, 0x20, 0x30 become the pixel 0xFF302010.
        for (size_t x = 0; x < view->dibWidth; ++x, in += 3)
            out[x] = 0xFF000000u | static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    }
    cairo_surface_mark_dirty(view->surface);
}

bool CGtkMainWindow::ShowImage(WidgetHandle* widget, const CPixelImage* image)
{
    GtkImageViewHandle* view = static_cast<GtkImageViewHandle*>(ImageViewBase::Show(widget, image, [&](ImageViewBase& base) {
        GtkImageViewHandle& remade = static_cast<GtkImageViewHandle&>(base);
        if (remade.surface)
            cairo_surface_destroy(remade.surface);
        remade.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
        // Cairo reports failure through the status of a non-null surface. Setting the pointer to
        // null makes RefreshSurface and PaintImageView skip the view.
        if (cairo_surface_status(remade.surface) != CAIRO_STATUS_SUCCESS)
        {
            ShowBuildError("Couldn't create DIB.");
            cairo_surface_destroy(remade.surface);
            remade.surface = nullptr;
        }
    }));
    if (!view)
        return false;
    RefreshSurface(view, view->backBuffer.data());
    gtk_widget_queue_draw(view->window);
    return true;
}

void CGtkMainWindow::PaintImageView(GtkImageViewHandle* view, void* cairoContext)
{
    if (!view->surface)
        return;
    SelectionBox box;
    if (view->selection.Outline(&box))
    {
        // Each paint during a drag starts again from the clean picture.
        view->outlineBuffer = view->backBuffer;
        DibBuffer::DrawSelectionRectangle(view->outlineBuffer.data(), view->dibWidth, view->dibHeight, box.minX,
                                          box.minY, box.maxX, box.maxY);
        RefreshSurface(view, view->outlineBuffer.data());
    }
    cairo_t* context = static_cast<cairo_t*>(cairoContext);
    cairo_set_source_surface(context, view->surface, 0, 0);
    cairo_rectangle(context, 0, 0, view->dibWidth, view->dibHeight);
    cairo_fill(context);
}

CImageSelection* CGtkMainWindow::Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight)
{
    // The cast is unchecked, so view must be an image view; the returned selection lives inside
    // it.
    GtkImageViewHandle* image = static_cast<GtkImageViewHandle*>(view);
    *pictureWidth = image->dibWidth;
    *pictureHeight = image->dibHeight;
    return &image->selection;
}

void CGtkMainWindow::InvalidateArea(WidgetHandle* view, const SelectionBox&)
{
    // A widget repaints as a whole.
    gtk_widget_queue_draw(view->window);
}

void CGtkMainWindow::RemoveOutline(WidgetHandle* view)
{
    GtkImageViewHandle* image = static_cast<GtkImageViewHandle*>(view);
    // Painting leaves the outline in the surface, so the back buffer has to be copied over it
    // before the redraw.
    RefreshSurface(image, image->backBuffer.data());
    gtk_widget_queue_draw(view->window);
}
