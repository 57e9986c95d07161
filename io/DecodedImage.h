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

// The codecs of data in memory as codecs of files. A header is looked for
// in the first bytes, and in at most kHeaderBytes when it runs past them
// (JPEG files may start with megabytes of metadata).
using MemoryDecoder = bool (*)(const uint8_t* data, size_t size, CPixelImage& image, std::string& error);
using MemoryHeaderReader = bool (*)(const uint8_t* data, size_t size, ImageHeader& header, std::string& error);
// An encoder into memory with one setting (a level, a quality).
using MemoryEncoder = bool (*)(const CPixelImage& image, int setting, std::vector<uint8_t>& bytes, std::string& error);

const size_t kHeaderBytes = 16 << 20;

// The bytes from the current position: all of them, or up to most.
inline bool ReadFileBytes(FILE* file, size_t most, std::vector<uint8_t>& bytes, std::string& error)
{
    if (CodecSupport::ReadBytes(file, most, bytes)) return true;
    error = std::strerror(errno);
    return false;
}

// The header, and in bytes what was read of the file to find it.
template <MemoryHeaderReader readHeader>
bool ReadHeaderBytes(FILE* file, std::vector<uint8_t>& bytes, ImageHeader& header, std::string& error)
{
    const size_t kFirstBytes = 64 * 1024;
    if (!ReadFileBytes(file, kFirstBytes, bytes, error)) return false;
    if (readHeader(bytes.data(), bytes.size(), header, error)) return true;
    std::vector<uint8_t> rest;
    if (bytes.size() < kFirstBytes || CodecSupport::RemainingBytes(file) <= 0) return false;
    if (!ReadFileBytes(file, kHeaderBytes - bytes.size(), rest, error)) return false;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return readHeader(bytes.data(), bytes.size(), header, error);
}

template <MemoryHeaderReader readHeader>
bool ReadHeaderOfFile(FILE* file, ImageHeader& header, std::string& error)
{
    std::vector<uint8_t> bytes;
    return ReadHeaderBytes<readHeader>(file, bytes, header, error);
}

// Decoded in memory from no more of the file than a picture of the header's
// size takes: what finding the header took, and bytesPerSample for each
// sample. What a longer file holds past that is something else (a trailer,
// a hostile tail), and is never read.
template <MemoryHeaderReader readHeader, MemoryDecoder decode, uint64_t bytesPerSample>
bool DecodeBoundedFile(FILE* file, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    std::vector<uint8_t> bytes, rest;
    ImageHeader header;
    if (!ReadHeaderBytes<readHeader>(file, bytes, header, error)) return false;
    const uint64_t samples = static_cast<uint64_t>(header.width) * header.height * (header.type == GrayScale ? 1 : 3);
    const size_t most = samples < SIZE_MAX / bytesPerSample ? static_cast<size_t>(samples * bytesPerSample) : SIZE_MAX;
    if (!ReadFileBytes(file, most, rest, error)) return false;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return decode(bytes.data(), bytes.size(), image, error);
}

template <MemoryEncoder encode, int ImageWriteOptions::*setting>
bool EncodeToFile(const CPixelImage& image, const ImageWriteOptions& options, COutputFile& file, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!encode(image, options.*setting, bytes, error)) return false;
    file.Write(bytes.data(), bytes.size());  // a failed write shows when the file is committed
    return true;
}
