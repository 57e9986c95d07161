#pragma once

#include <cstdint>
#include <cstdio>

#include "image/ErrorSink.h"
#include "image/PixelImage.h"

// Checks shared by the captures that decode or receive their frames.
namespace FrameChecks
{
// A frame size worth allocating for: no side above 32768 pixels, and the
// bytes of an Rgb24 frame within the image record's 32-bit fields.
inline bool SupportedSize(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           width * height * 3 < INT32_MAX;
}

// An image a capture can fill: width x height, with pixels, of a known layout.
inline bool Fits(const CPixelImage* image, int width, int height)
{
    if (image == nullptr || image->pixels == nullptr || image->width != width ||
        image->height != height)
        return false;
    switch (image->type)
    {
    case GrayScale:
        return image->bytesPerPixel == 1;
    case Rgb24:
    case Rgb24Planar:
        return image->bytesPerPixel == 3;
    }
    return false;
}

// Both images of a pair fit; otherwise one line on stderr names the
// capture class whose CaptureImage refuses them.
inline bool PairFits(CPixelImage* const* images, int width, int height, const char* capture)
{
    if (Fits(images[0], width, height) && Fits(images[1], width, height)) return true;
    CErrorSink::Report(stderr, "error: images are not compatible for %s::CaptureImage\n", capture);
    return false;
}
}  // namespace FrameChecks
