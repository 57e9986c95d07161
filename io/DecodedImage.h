#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/CodecSupport.h"
#include "image/ImageCodec.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"

// Gives image a fresh owned buffer for a decoded picture of the given format;
// the caller has checked the size.
inline void AllocateDecodedImage(CPixelImage& image, const ImageHeader& header)
{
    image.ReleasePixels();
    image.width = header.width;
    image.height = header.height;
    image.type = header.type;
    image.bytesPerPixel = header.type == GrayScale ? 1 : 3;
    image.pixels = new uint8_t[static_cast<size_t>(header.width) * header.height * image.bytesPerPixel + 1];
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

// The codecs of data in memory as codecs of files: the whole file is
// decoded, and the header read from the first bytes (the whole file when
// the header runs past them).
using MemoryDecoder = bool (*)(const uint8_t* data, size_t size, CPixelImage& image, std::string& error);
using MemoryHeaderReader = bool (*)(const uint8_t* data, size_t size, ImageHeader& header, std::string& error);
// An encoder into memory with one setting (a level, a quality).
using MemoryEncoder = bool (*)(const CPixelImage& image, int setting, std::vector<uint8_t>& bytes, std::string& error);

// The bytes from the current position: all of them, or up to most.
inline bool ReadFileBytes(FILE* file, size_t most, std::vector<uint8_t>& bytes, std::string& error)
{
    if (CodecSupport::ReadBytes(file, most, bytes)) return true;
    error = std::strerror(errno);
    return false;
}

template <MemoryDecoder decode>
bool DecodeWholeFile(FILE* file, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    std::vector<uint8_t> bytes;
    return ReadFileBytes(file, SIZE_MAX, bytes, error) && decode(bytes.data(), bytes.size(), image, error);
}

template <MemoryHeaderReader readHeader>
bool ReadHeaderOfFile(FILE* file, ImageHeader& header, std::string& error)
{
    const size_t kFirstBytes = 64 * 1024;
    std::vector<uint8_t> bytes, rest;
    if (!ReadFileBytes(file, kFirstBytes, bytes, error)) return false;
    if (readHeader(bytes.data(), bytes.size(), header, error)) return true;
    if (CodecSupport::RemainingBytes(file) <= 0) return false;
    if (!ReadFileBytes(file, SIZE_MAX, rest, error)) return false;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return readHeader(bytes.data(), bytes.size(), header, error);
}

template <MemoryEncoder encode, int ImageWriteOptions::*setting>
bool EncodeToFile(const CPixelImage& image, const ImageWriteOptions& options, COutputFile& file, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!encode(image, options.*setting, bytes, error)) return false;
    file.Write(bytes.data(), bytes.size());  // a failed write shows when the file is committed
    return true;
}
