#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageCodec.h"

// JPEG, in memory and (kCodec) as a format of ImageFiles. Decoding gives GrayScale for grey files and Rgb24 for
// colour files; CMYK is refused, and so is any file the decoder only gets
// through with a warning (a truncated or damaged one). The image size is
// checked against what the data can hold before anything is allocated.
namespace JpegCodec
{
extern const CImageCodec kCodec;

bool IsJpeg(const uint8_t* data, size_t size);
// What decoding would give, from the markers before the first scan; the
// files decoding refuses for their kind are refused here too.
bool ReadHeader(const uint8_t* data, size_t size, ImageHeader& header, std::string& error);
// On failure the image has no buffer and error says why.
bool Decode(const uint8_t* data, size_t size, CPixelImage& image, std::string& error);
// quality 1 to 100; colour is stored with 4:2:0 chroma, grey as grey.
bool Encode(const CPixelImage& image, int quality, std::vector<uint8_t>& jpeg, std::string& error);
}  // namespace JpegCodec
