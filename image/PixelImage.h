#pragma once

#include <cstdint>

// Pixel layout code, stored as a 32-bit integer.
enum ImageType : int32_t
{
    GrayScale = 0,   // one byte per pixel
    Rgb24 = 1,       // interleaved R, G, B
    Rgb24Planar = 2  // three whole planes: all R, then all G, then all B
};

// An 8-bit image: rows top first, packed, no padding. Buffers this record
// allocates hold width * height * bytesPerPixel + 1 bytes (one spare byte).
class CPixelImage
{
public:
    CPixelImage();
    CPixelImage(int width, int height, ImageType type, bool headerOnly = false);
    // Same width, height, bytesPerPixel and type as other; samples not copied.
    explicit CPixelImage(const CPixelImage* other, bool headerOnly = false);
    ~CPixelImage();

    CPixelImage(const CPixelImage&) = delete;
    CPixelImage& operator=(const CPixelImage&) = delete;

    // Frees the buffer if owned; format fields keep their values.
    void ReleasePixels();
    // Same width, height and type.
    bool HasSameFormat(const CPixelImage* other) const;

    // Reader chosen by the path's ending (.bmp/.BMP, .pgm/.PGM/.ppm/.PPM).
    bool ReadImageFile(const char* path);
    bool ReadBmpFile(const char* path);
    bool ReadPnmFile(const char* path);

    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    uint8_t* pixels;
    ImageType type;
    bool ownsMemory;
};
