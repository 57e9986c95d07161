#pragma once

#include <functional>
#include <string>
#include <vector>

#include "image/ImageCodec.h"

class CPixelImage;

// Image files of every supported format behind one call: PNG and JPEG
// (8-bit grey and colour) and the toolkit's own BMP, PGM and PPM, each a
// codec of one table. Reading tells the format from the content, writing
// from the path's ending (any case). Writes go to a temporary file in the
// target folder and are renamed into place. Errors come back as one line
// naming the file.
namespace ImageFiles
{
// A codec of the table, or none (null).
using Format = const CImageCodec*;
using WriteOptions = ImageWriteOptions;

// Every format, in the order files are told apart.
const std::vector<Format>& Codecs();

// From the ending: .png, .jpg, .jpeg, .bmp, .pgm, .ppm in any case.
Format FormatOfPath(const std::string& path);
// By the name a tool's --format takes, the usual ending without its dot
// ("png", "jpg", ...).
Format FormatNamed(const std::string& name);
// The usual ending of a format, with its dot (".png", ".jpg", ...).
const char* Extension(Format format);

enum class Listing
{
    Names,        // "png", "jpg", ...: as --format takes them
    MarkedNames,  // the same, "(grey)" after a format that holds grey only
    Titles        // "PNG", "JPEG", ...
};
// The formats in the order the tools list them, joined by separator, the
// last by last: FormatList(Listing::Names, ", ", " or ") is
// "png, jpg, ppm, pgm or bmp".
std::string FormatList(Listing listing, const char* separator, const char* last);

// The size and layout Read would give, from the file's header alone
// (nothing of the image's size is allocated).
bool ReadHeader(const std::string& path, ImageHeader& header, std::string& error);
// What a caller needs of an image before it is decoded (a size): the reason
// to refuse a file with this header, empty to decode it.
using HeaderCheck = std::function<std::string(const ImageHeader&)>;
// Any supported file into image (GrayScale or Rgb24, owning its buffer).
// With a check, the header is read and judged first: a refused file is
// never decoded, nothing of its size allocated. The file is read as it is
// decoded, never more of it than its picture can take. On failure the image
// has no buffer.
bool Read(const std::string& path, CPixelImage& image, std::string& error, const HeaderCheck& check = nullptr);
// GrayScale, Rgb24 or Rgb24Planar. PGM stores grey and PPM colour, so an
// image of the other kind is converted; PNG, JPEG and BMP keep its kind.
bool Write(const std::string& path, const CPixelImage& image, const WriteOptions& options,
           std::string& error);
// Two images that belong together (a stereo pair): both files appear or
// neither, and error names the one that failed. together encodes the two
// on two threads (for a caller with a thread to spare).
bool WritePair(const std::string& leftPath, const CPixelImage& left, const std::string& rightPath,
               const CPixelImage& right, const WriteOptions& options, std::string& error, bool together = false);
}  // namespace ImageFiles
