/*
 * Manages the format fields and sample buffer of an image. The constructors set the format first,
 * since AllocatePixels computes the buffer size from it, and ownsMemory decides whether
 * ReleasePixels frees the buffer or merely lets go of it.
 */
#include "image/PixelImage.h"

#include <cstddef>

namespace {

// 0 for a code outside the three layouts.
int BytesPerPixelOf(ImageType type)
{
    if (type == GrayScale) return 1;
    if (type == Rgb24 || type == Rgb24Planar) return 3;
    return 0;
}

bool IsKnownType(ImageType type)
{
    return BytesPerPixelOf(type) != 0;
}

}  // namespace

CPixelImage::CPixelImage()
    : width(0), height(0), bytesPerPixel(0), pixels(nullptr), type(GrayScale), ownsMemory(false)
{
}

CPixelImage::CPixelImage(int width_, int height_, ImageType type_, bool headerOnly)
    : width(width_), height(height_), bytesPerPixel(BytesPerPixelOf(type_)), pixels(nullptr),
      type(type_), ownsMemory(false)
{
    if (!headerOnly) AllocatePixels();
}

CPixelImage::CPixelImage(const CPixelImage* other, bool headerOnly)
    : width(other->width), height(other->height), bytesPerPixel(other->bytesPerPixel),
      pixels(nullptr), type(other->type), ownsMemory(false)
{
    if (!headerOnly) AllocatePixels();
}

// A 4 by 2 Rgb24 image gets 4 * 2 * 3 + 1 = 25 bytes. Any earlier buffer must be released first,
// as pixels is overwritten.
void CPixelImage::AllocatePixels()
{
    if (!IsKnownType(type)) return;
    // Zeroed: no image shows or stores bytes nobody wrote.
    pixels = new uint8_t[static_cast<size_t>(width) * height * bytesPerPixel + 1]();
    ownsMemory = true;
}

CPixelImage::~CPixelImage()
{
    ReleasePixels();
}

void CPixelImage::ReleasePixels()
{
    if (pixels == nullptr) return;
    // Clearing both fields afterwards makes a second call, such as the destructor's, do nothing.
    if (ownsMemory) delete[] pixels;
    pixels = nullptr;
    ownsMemory = false;
}

bool CPixelImage::HasSameFormat(const CPixelImage* other) const
{
    return width == other->width && height == other->height && type == other->type;
}
