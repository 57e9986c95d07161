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
    // A type code outside the three layouts gets bytesPerPixel 0 and no
    // buffer, as if headerOnly were true; the same holds for the copy of the
    // format of such an image.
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

    // Reader chosen by the path's ending (.bmp/.BMP, .pgm/.PGM/.ppm/.PPM);
    // any other path returns false and leaves the image as it was.
    bool ReadImageFile(const char* path);
    // Uncompressed BMP of 8 (grey from the palette index), 24 or 32 bits.
    bool ReadBmpFile(const char* path);
    // Binary PGM (P5) or PPM (P6) with maximum sample value 255.
    // Both readers release the buffer first, print nothing, and leave the
    // image without a buffer when they fail.
    bool ReadPnmFile(const char* path);

    // The inverse of the readers: a written file reads back with the same
    // samples. BMP: 24 bits bottom row first, or 8 bits with a grey palette
    // for GrayScale; PNM: P5 for GrayScale, P6 otherwise (Rgb24Planar is
    // written interleaved). The file appears whole or not at all (a
    // temporary file in the same folder is renamed into place). False, with
    // nothing printed, for an image without samples or a failed write.
    bool WriteImageFile(const char* path) const;
    bool WriteBmpFile(const char* path) const;
    bool WritePnmFile(const char* path) const;

    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    uint8_t* pixels;
    ImageType type;
    bool ownsMemory;

private:
    // A buffer of width * height * bytesPerPixel + 1 bytes, for the known layouts.
    void AllocatePixels();
};
