#pragma once

#include <string>

class CPixelImage;

// Image files of every supported format behind one call: PNG and JPEG
// (8-bit grey and colour) and the toolkit's own BMP, PGM and PPM. Reading
// tells the format from the content, writing from the path's ending (any
// case). Writes go to a temporary file in the target folder and are renamed
// into place. Errors come back as one line naming the file.
namespace ImageFiles
{
enum class Format
{
    Unknown,
    Png,
    Jpeg,
    Bmp,
    Pgm,
    Ppm
};

struct WriteOptions
{
    int pngLevel = 1;      // zlib level 0 to 9: 1 is fast and still small (see PngCodec)
    int jpegQuality = 95;  // 1 to 100
};

// From the ending: .png, .jpg, .jpeg, .bmp, .pgm, .ppm in any case.
Format FormatOfPath(const std::string& path);
// The usual ending of a format, with its dot (".png", ".jpg", ...).
const char* Extension(Format format);

// Any supported file into image (GrayScale or Rgb24, owning its buffer).
// On failure the image has no buffer.
bool Read(const std::string& path, CPixelImage& image, std::string& error);
// GrayScale, Rgb24 or Rgb24Planar. PGM stores grey and PPM colour, so an
// image of the other kind is converted; PNG, JPEG and BMP keep its kind.
bool Write(const std::string& path, const CPixelImage& image, const WriteOptions& options,
           std::string& error);
}  // namespace ImageFiles
