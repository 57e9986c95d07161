#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class CPixelImage;

// What the file codecs share: checked sizes, whole reads, rows of any layout.
namespace CodecSupport
{
// Closes the file on every return path.
struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bytes from the current position to the end of the file, or -1. The
// position is left where it was.
int64_t RemainingBytes(FILE* file);
// Up to most bytes from the current position (all of them when most is
// SIZE_MAX); false with errno set when the file cannot be read.
bool ReadBytes(FILE* file, size_t most, std::vector<uint8_t>& bytes);
// A count of bytes that one allocation or read can hold.
bool FitsInMemory(uint64_t bytes);
// Samples to write whose file rows and total fit the 32-bit fields of BMP
// and PNM files.
bool FitsFileFields(const CPixelImage& image);
// Row y of any layout as interleaved samples (R, G, B or grey).
void InterleavedRow(const CPixelImage& image, int32_t y, uint8_t* row);
}  // namespace CodecSupport
