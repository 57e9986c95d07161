#pragma once

#include <windows.h>

#include <cstdint>

#include "gui/ImageViewBase.h"

// An image view: a child window drawn from a 24-bit DIB section selected into
// a memory DC. The back buffer keeps the converted picture without the
// selection outline, in the DIB's layout, so the outline can be drawn and
// removed cheaply.
struct ImageViewHandle : ImageViewBase
{
    HDC deviceContext = nullptr;  // the window's own DC (class has CS_OWNDC)
    HDC memoryDC = nullptr;
    HBITMAP dibSection = nullptr;
    HGDIOBJ previousBitmap = nullptr;  // put back before dibSection is deleted
    uint8_t* dibPixels = nullptr;
};
