#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/PixelImage.h"

class COutputFile;

// What a file's header says of its image: enough to judge its size before
// a single sample is decoded.
struct ImageHeader
{
    int32_t width = 0;
    int32_t height = 0;
    ImageType type = GrayScale;  // what decoding gives: GrayScale or Rgb24
};

// The settings of the codecs that have any.
struct ImageWriteOptions
{
    int pngLevel = 1;      // zlib level 0 to 9: 1 is fast and still small (see PngCodec)
    int jpegQuality = 95;  // 1 to 100
};

// One image file format, as data: how its files are told apart, measured,
// read and written. The toolkit's own BMP, PGM and PPM are in CoreCodecs();
// velmora_io adds the formats that need a library. Readers and writers
// print nothing: a failure comes back as a reason, without the path.
struct CImageCodec
{
    const char* name;   // "png": the format among the others
    const char* title;  // "PNG": in messages
    // The endings of its files in lower case, the usual one first (the one
    // written, and the value of a tool's --format); unused places are null.
    const char* extensions[3];
    // Where it stands when the tools list the formats, lowest first.
    int rank;
    // Which of GrayScale and Rgb24 its files hold; an image of another
    // layout is converted before it is encoded.
    bool holdsGray;
    bool holdsColour;

    // Whether a file starting with these bytes (kSniffBytes of them, fewer
    // when the file is shorter) is of this format.
    bool (*sniff)(const uint8_t* head, size_t size);
    // From the file's start, the size and layout decoding would give,
    // without allocating the samples.
    bool (*readHeader)(FILE* file, ImageHeader& header, std::string& error);
    // From the file's start into image (an owned buffer); on failure the
    // image has no buffer.
    bool (*decode)(FILE* file, CPixelImage& image, std::string& error);
    // image holds samples in a layout the format holds; the bytes go to file,
    // which the caller commits.
    bool (*encode)(const CPixelImage& image, const ImageWriteOptions& options, COutputFile& file,
                   std::string& error);

    static constexpr size_t kSniffBytes = 8;

    // Whether path ends in one of the extensions: in any case, or (strict)
    // all in lower or all in upper case, as the toolkit's own readers take them.
    bool EndsPath(const std::string& path, bool strict) const;
    // The formats of the toolkit itself: BMP, PGM, PPM.
    static const std::vector<const CImageCodec*>& CoreCodecs();
    // Whether an image has samples to write: a buffer, a size and one of the three layouts.
    static bool HasSamples(const CPixelImage& image);
};
