#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "gui/ImageSelection.h"
#include "gui/WidgetHandle.h"

class CPixelImage;

// An image view: a child window drawn from a 24-bit DIB section selected into
// a memory DC. The back buffer keeps the converted picture without the
// selection outline, so the outline can be drawn and removed cheaply.
struct ImageViewHandle : WidgetHandle
{
    HDC deviceContext = nullptr;  // the window's own DC (class has CS_OWNDC)
    HDC memoryDC = nullptr;
    HBITMAP dibSection = nullptr;
    HGDIOBJ previousBitmap = nullptr;  // put back before dibSection is deleted
    uint8_t* dibPixels = nullptr;
    uint32_t dibWidth = 0;
    uint32_t dibHeight = 0;
    const CPixelImage* lastImage = nullptr;  // not owned, never read again
    std::vector<uint8_t> backBuffer;         // same layout as the DIB
    CImageSelection selection;
};
