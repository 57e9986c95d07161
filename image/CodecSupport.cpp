/*
 * Gives the codecs size checks, bounded reads and a common row format. ReadBytes asks
 * RemainingBytes how much is left before allocating, so a huge request costs no more than the file
 * holds. InterleavedRow hides the difference between planar and interleaved pictures.
 */
#include "image/CodecSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "image/ImageCodec.h"
#include "image/PixelImage.h"

int64_t CodecSupport::RemainingBytes(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (end < here || std::fseek(file, here, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(end) - here;
}

bool CodecSupport::ReadBytes(FILE* file, size_t most, std::vector<uint8_t>& bytes)
{
    const int64_t remaining = RemainingBytes(file);
    if (remaining < 0) return false;
    const uint64_t count = std::min<uint64_t>(most, static_cast<uint64_t>(remaining));
    if (!FitsInMemory(count))
    {
        // No library call has failed at this point, so errno is set by hand.
        errno = EFBIG;
        return false;
    }
    bytes.resize(static_cast<size_t>(count));
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool CodecSupport::FitsInMemory(uint64_t bytes)
{
    return bytes < static_cast<uint64_t>(PTRDIFF_MAX);
}

bool CodecSupport::FitsFileFields(const CPixelImage& image)
{
    if (!CImageCodec::HasSamples(image)) return false;
    // The 3 extra pixels per row are an upper bound for padding: 5 x 2 in colour counts (5 + 3) *
    // 2 * 3 = 48 bytes, while a BMP needs 32.
    const uint64_t bytes = static_cast<uint64_t>(image.width + 3) * image.height * image.bytesPerPixel;
    return bytes < (uint64_t(1) << 31);
}

void CodecSupport::InterleavedRow(const CPixelImage& image, int32_t y, uint8_t* row)
{
    const size_t w = static_cast<size_t>(image.width);
    if (image.type != Rgb24Planar)
    {
        std::memcpy(row, image.pixels + y * w * image.bytesPerPixel, w * image.bytesPerPixel);
        return;
    }
    // The red, green and blue planes follow one another. For a 4 x 2 picture a plane is 8 bytes,
    // so row 1 starts at 4, 12 and 20.
    const size_t plane = w * static_cast<size_t>(image.height);
    const uint8_t* r = image.pixels + y * w;
    for (size_t x = 0; x < w; ++x)
    {
        row[3 * x] = r[x];
        row[3 * x + 1] = r[plane + x];
        row[3 * x + 2] = r[2 * plane + x];
    }
}
