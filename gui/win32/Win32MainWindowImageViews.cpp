/*
 * Shows pictures through two copies: backBuffer holds the clean bytes and the DIB section holds
 * the bytes that are blitted to the window. ShowImage passes ImageViewBase::Show a callback that
 * rebuilds the DIB, then copies backBuffer into it and requests a repaint. PaintImageView draws
 * the selection outline straight into the DIB, so taking an outline away means copying backBuffer
 * over it again. The remaining methods give access to a view's selection, repainting and keyboard
 * focus.
 */
#include "gui/win32/Win32MainWindow.h"

#include <windows.h>

#include <cstring>

#include "gui/DibBuffer.h"
#include "gui/win32/ErrorBox.h"
#include "gui/win32/ImageViewHandle.h"
#include "image/PixelImage.h"

// Image views: a picture converted into a DIB section, painted with its
// selection outline, and the views' side of the input router.

using ErrorBox::ShowBuildError;
using ErrorBox::ShowShutdownError;

namespace
{
// Copies the clean picture into the DIB, which removes any outline.
void RestoreDib(ImageViewHandle* view)
{
    // The length comes from backBuffer, so the DIB must have been made for the same picture size
    // and row padding.
    if (view->dibPixels && !view->backBuffer.empty())
        std::memcpy(view->dibPixels, view->backBuffer.data(), view->backBuffer.size());
}
}  // namespace

WidgetHandle* CWin32MainWindow::CreateImageView(int x, int y, int width, int height, WidgetHandle* parent)
{
    ImageViewHandle* view = new ImageViewHandle();
    view->kind = ImageView;
    view->index = 0;
    view->deviceContext = CreateViewWindow(x, y, width, height, parent, view);
    if (!view->deviceContext)
    {
        delete view;
        return nullptr;
    }
    view->memoryDC = CreateCompatibleDC(view->deviceContext);
    if (!view->memoryDC)
    {
        ShowBuildError("Couldn't create compatible device context.");
        delete view;
        return nullptr;
    }
    widgets.Append(view);
    return view;
}

bool CWin32MainWindow::ShowImage(WidgetHandle* widget, const CPixelImage* image)
{
    ImageViewHandle* view = static_cast<ImageViewHandle*>(ImageViewBase::Show(widget, image, [&](ImageViewBase& base) {
        ImageViewHandle& remade = static_cast<ImageViewHandle&>(base);
        if (remade.dibSection)
        {
            // A bitmap cannot be deleted while it is selected into a device context, so the
            // earlier one goes back in first. DeleteObject also frees the pixel memory, which is
            // why dibPixels is cleared with the handle.
            SelectObject(remade.memoryDC, remade.previousBitmap);
            DeleteObject(remade.dibSection);
            remade.dibSection = nullptr;
            remade.previousBitmap = nullptr;
            remade.dibPixels = nullptr;
        }

        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = image->width;
        info.bmiHeader.biHeight = image->height;  // positive: rows run bottom-up
        info.bmiHeader.biPlanes = 1;
        // GDI pads each 24-bit row to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes
        // 16.
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biSizeImage = 0;
        info.bmiHeader.biXPelsPerMeter = 1;
        info.bmiHeader.biYPelsPerMeter = 1;
        info.bmiHeader.biClrUsed = 0;
        info.bmiHeader.biClrImportant = 0;
        void* bits = nullptr;
        remade.dibSection = CreateDIBSection(remade.deviceContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!remade.dibSection)
        {
            ShowBuildError("Couldn't create DIB.");
            bits = nullptr;
        }
        remade.dibPixels = static_cast<uint8_t*>(bits);
        remade.previousBitmap = SelectObject(remade.memoryDC, remade.dibSection);
        if (!remade.previousBitmap)
            ShowBuildError("Couldn't Select Object.");
    }));
    if (!view)
        return false;
    RestoreDib(view);
    // FALSE leaves the background unerased, which avoids a flash before the blit covers it.
    InvalidateRect(view->window, nullptr, FALSE);
    return true;
}

void CWin32MainWindow::PaintImageView(ImageViewHandle* view)
{
    PAINTSTRUCT paint;
    // BeginPaint also marks the window as up to date; without it and EndPaint, Windows would keep
    // sending WM_PAINT.
    HDC target = BeginPaint(view->window, &paint);
    SelectionBox box;
    if (view->selection.Outline(&box))
    {
        // Each paint during a drag starts again from the clean picture.
        RestoreDib(view);
        if (view->dibPixels)
            DibBuffer::DrawSelectionRectangle(view->dibPixels, view->dibWidth, view->dibHeight, box.minX, box.minY,
                                              box.maxX, box.maxY);
    }
    // Runs with or without an outline. BeginPaint clips the target to the invalidated area, so
    // pixels outside it stay as they are on screen.
    BitBlt(target, 0, 0, static_cast<int>(view->dibWidth), static_cast<int>(view->dibHeight), view->memoryDC, 0, 0,
           SRCCOPY);
    EndPaint(view->window, &paint);
}

void CWin32MainWindow::ReleaseImageView(ImageViewHandle* view)
{
    // Swapping with an empty temporary frees the memory, whereas clear() would keep the capacity.
    std::vector<uint8_t>().swap(view->backBuffer);
    if (view->dibSection)
    {
        // The order matters: the bitmap leaves the memory context, is deleted, and only then does
        // the context itself go.
        SelectObject(view->memoryDC, view->previousBitmap);
        DeleteObject(view->dibSection);
        view->dibSection = nullptr;
        view->previousBitmap = nullptr;
        view->dibPixels = nullptr;
    }
    if (view->memoryDC && !DeleteDC(view->memoryDC))
        ShowShutdownError("Release Compatible Device Context Failed.");
    view->memoryDC = nullptr;
    if (view->deviceContext && !ReleaseDC(view->window, view->deviceContext))
        ShowShutdownError("Release Device Context Failed.");
    view->deviceContext = nullptr;
}

// The cast is unchecked, so the caller must pass an image view and two valid pointers. The
// returned selection belongs to the view and must not outlive it.
CImageSelection* CWin32MainWindow::Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight)
{
    ImageViewHandle* image = static_cast<ImageViewHandle*>(view);
    *pictureWidth = image->dibWidth;
    *pictureHeight = image->dibHeight;
    return &image->selection;
}

// Only requests a repaint. Because painting is clipped to this area, it has to cover both the old
// outline and the new one, or parts of the old one stay visible.
void CWin32MainWindow::InvalidateArea(WidgetHandle* view, const SelectionBox& area)
{
    RECT rect = {static_cast<LONG>(area.minX), static_cast<LONG>(area.minY), static_cast<LONG>(area.maxX),
                 static_cast<LONG>(area.maxY)};
    InvalidateRect(view->window, &rect, FALSE);
}

// Leaves the selection itself alone: if it still reports an outline at the next paint,
// PaintImageView draws it again.
void CWin32MainWindow::RemoveOutline(WidgetHandle* view)
{
    RestoreDib(static_cast<ImageViewHandle*>(view));
    InvalidateRect(view->window, nullptr, FALSE);
}

void CWin32MainWindow::Focus(WidgetHandle* view)
{
    // Windows sends key messages to the focused window, and HandleMessage forwards keys only for
    // views, so a view needs the focus to receive them.
    SetFocus(view->window);
}
