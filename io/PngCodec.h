#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageCodec.h"

// PNG, in memory and (kCodec) as a format of ImageFiles. Decoding gives GrayScale for grey files of up to 8 bits and
// Rgb24 for 8-bit colour and palette files; 16-bit samples and alpha are
// refused. The image size is checked against what the data can hold before
// anything is allocated.
namespace PngCodec
{
extern const CImageCodec kCodec;

bool IsPng(const uint8_t* data, size_t size);
// What decoding would give, from the signature and the header chunk alone;
// the files decoding refuses for their kind are refused here too.
bool ReadHeader(const uint8_t* data, size_t size, ImageHeader& header, std::string& error);
// On failure the image has no buffer and error says why.
bool Decode(const uint8_t* data, size_t size, CPixelImage& image, std::string& error);
// The common files, 8-bit grey or colour rows without interlacing, their
// chunks in order and their checksums right, decoded with ISA-L's inflate;
// false (no buffer) for any other file, which Decode gives to libspng.
bool DecodePlain(const uint8_t* data, size_t size, CPixelImage& image);
// level: compression level 0 (none) to 9 (smallest); levels 1 to 3 are fast
// (Paeth rows deflated by ISA-L), the others choose filters per row for
// zlib at that level.
bool Encode(const CPixelImage& image, int level, std::vector<uint8_t>& png, std::string& error);
}  // namespace PngCodec
