#pragma once

#include <cstddef>
#include <cstdint>

#include "image/PixelImage.h"

// Gives image a fresh owned buffer for a decoded picture of the given format;
// the caller has checked the size.
inline void AllocateDecodedImage(CPixelImage& image, int width, int height, ImageType type)
{
    image.ReleasePixels();
    image.width = width;
    image.height = height;
    image.type = type;
    image.bytesPerPixel = type == GrayScale ? 1 : 3;
    image.pixels = new uint8_t[static_cast<size_t>(width) * height * image.bytesPerPixel + 1];
    image.ownsMemory = true;
}

// Whether a picture of `samples` samples, stored in at least `storedBytes`
// bytes before compression, can come out of `size` bytes of data compressed
// at no better than ratio to one: a file that claims more is damaged or
// hostile, and is refused before its buffer is allocated. The samples must
// also fit one image buffer.
inline bool PlausibleSize(uint64_t samples, uint64_t storedBytes, size_t size, uint64_t ratio)
{
    return samples > 0 && samples < (uint64_t(1) << 31) && storedBytes / ratio <= size;
}
