// The file readers and writers of CPixelImage: BMP (8, 24, 32 bits, uncompressed) and
// binary PGM/PPM. Every size taken from a file is checked for overflow and
// against what the file still holds before anything is allocated.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/OutputFile.h"
#include "image/PixelImage.h"

namespace {

// Closes the file on every return path.
struct FileCloser
{
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Read16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t Read32(const uint8_t* p)
{
    return Read16(p) | Read16(p + 2) << 16;
}

// Bytes from the current position to the end of the file, or -1. The
// position is left where it was.
int64_t RemainingBytes(FILE* file)
{
    const long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = ftell(file);
    if (end < here || fseek(file, here, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(end) - here;
}

// A count of bytes that one allocation or read can hold.
bool FitsInMemory(uint64_t bytes)
{
    return bytes < static_cast<uint64_t>(PTRDIFF_MAX);
}

void CopyGrayRow(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width)
{
    std::memcpy(dst, src, width);
}

// Blue-first file pixels of 3 or 4 bytes become R, G, B.
template <size_t FileBytes>
void CopyBgrRow(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width)
{
    for (size_t x = 0; x < width; ++x)
    {
        dst[3 * x] = src[FileBytes * x + 2];
        dst[3 * x + 1] = src[FileBytes * x + 1];
        dst[3 * x + 2] = src[FileBytes * x];
    }
}

bool IsPnmSeparator(int c)
{
    return c == ' ' || c == '\n' || c == '\r';
}

// Reads one PNM header token: separators, then comment lines, then up to 15
// characters ended by a separator (read and dropped). The token must be a
// whole decimal integer; an empty or unterminated token fails.
bool ReadPnmToken(FILE* file, int* value)
{
    int c = fgetc(file);
    while (IsPnmSeparator(c)) c = fgetc(file);
    while (c == '#')
    {
        do c = fgetc(file);
        while (c != '\n' && c != EOF);
        if (c == EOF) return false;
        c = fgetc(file);
    }

    char token[16];
    size_t length = 0;
    while (c != EOF && !IsPnmSeparator(c))
    {
        if (length == sizeof(token) - 1) return false;
        token[length++] = static_cast<char>(c);
        c = fgetc(file);
    }
    if (c == EOF || length == 0) return false;
    token[length] = '\0';
    // Digits after an optional sign only: strtol alone would skip leading
    // white space such as tabs, which do not separate tokens here.
    const size_t digits = token[0] == '+' || token[0] == '-' ? 1 : 0;
    if (digits == length) return false;
    for (size_t i = digits; i < length; ++i)
        if (token[i] < '0' || token[i] > '9') return false;

    errno = 0;
    const long parsed = strtol(token, nullptr, 10);
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool EndsWith(const char* text, size_t length, const char* ending)
{
    const size_t endingLength = strlen(ending);
    return length >= endingLength && strcmp(text + length - endingLength, ending) == 0;
}

}  // namespace

bool CPixelImage::ReadImageFile(const char* path)
{
    const size_t length = strlen(path);
    if (EndsWith(path, length, ".bmp") || EndsWith(path, length, ".BMP")) return ReadBmpFile(path);
    if (EndsWith(path, length, ".pgm") || EndsWith(path, length, ".PGM") ||
        EndsWith(path, length, ".ppm") || EndsWith(path, length, ".PPM"))
        return ReadPnmFile(path);
    return false;
}

bool CPixelImage::ReadBmpFile(const char* path)
{
    const size_t headerSize = 54;
    const size_t paletteSize = 1024;

    ReleasePixels();
    File file(fopen(path, "rb"));
    if (!file) return false;

    uint8_t header[headerSize];
    if (fread(header, headerSize, 1, file.get()) != 1) return false;
    const uint32_t bitsPerPixel = Read16(header + 28);
    const int32_t fileWidth = static_cast<int32_t>(Read32(header + 18));
    const int32_t fileHeight = static_cast<int32_t>(Read32(header + 22));
    if (Read16(header) != 0x4D42 || Read16(header + 6) != 0 || Read16(header + 8) != 0) return false;
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    if (fileWidth == 0 || Read32(header + 30) != 0) return false;
    // A negative width, or a height whose magnitude has no int32 value, has no meaning.
    if (fileWidth < 0 || fileHeight == INT32_MIN) return false;

    const bool topDown = fileHeight < 0;
    width = fileWidth;
    height = topDown ? -fileHeight : fileHeight;
    type = bitsPerPixel == 8 ? GrayScale : Rgb24;
    bytesPerPixel = bitsPerPixel == 8 ? 1 : 3;

    // 64-bit sizes: width and height below 2^31 cannot overflow them.
    const uint64_t fileBytesPerPixel = bitsPerPixel / 8;
    const uint64_t padding = (4 - (width * fileBytesPerPixel) % 4) % 4;
    const uint64_t rowLength = width * fileBytesPerPixel + padding;
    const uint64_t dataBytes = rowLength * static_cast<uint64_t>(height);
    const uint64_t imageBytes = static_cast<uint64_t>(width) * height * bytesPerPixel + 1;
    if (dataBytes == 0 || !FitsInMemory(dataBytes + 1) || !FitsInMemory(imageBytes)) return false;

    // The pixel data starts at the header's offset when that is plausible (at
    // least past the fixed header, and the data fits after it); files written
    // with an info header larger than 40 bytes or a short palette need this.
    // Otherwise it directly follows the header, and the palette for 8 bits.
    const int64_t fileSize = RemainingBytes(file.get()) + static_cast<int64_t>(headerSize);
    if (fileSize < static_cast<int64_t>(headerSize)) return false;
    const uint64_t offset = Read32(header + 10);
    uint64_t start = headerSize + (bitsPerPixel == 8 ? paletteSize : 0);
    if (offset >= headerSize && offset <= static_cast<uint64_t>(fileSize) &&
        dataBytes <= static_cast<uint64_t>(fileSize) - offset)
        start = offset;
    if (start > static_cast<uint64_t>(fileSize) || dataBytes > static_cast<uint64_t>(fileSize) - start)
        return false;
    if (fseek(file.get(), static_cast<long>(start), SEEK_SET) != 0) return false;

    pixels = new uint8_t[imageBytes];
    ownsMemory = true;
    std::unique_ptr<uint8_t[]> data(new uint8_t[dataBytes + 1]);
    if (fread(data.get(), dataBytes, 1, file.get()) != 1)
    {
        ReleasePixels();
        return false;
    }

    void (*copyRow)(const uint8_t*, uint8_t*, size_t) =
        bitsPerPixel == 8 ? CopyGrayRow : bitsPerPixel == 24 ? CopyBgrRow<3> : CopyBgrRow<4>;
    const size_t imageRowLength = static_cast<size_t>(width) * bytesPerPixel;
    for (int32_t i = 0; i < height; ++i)
    {
        const int32_t row = topDown ? i : height - 1 - i;
        copyRow(data.get() + i * rowLength, pixels + row * imageRowLength, static_cast<size_t>(width));
    }
    return true;
}

bool CPixelImage::ReadPnmFile(const char* path)
{
    ReleasePixels();
    File file(fopen(path, "rb"));
    if (!file) return false;

    if (fgetc(file.get()) != 'P') return false;
    const int kind = fgetc(file.get());
    if (kind != '5' && kind != '6') return false;
    type = kind == '5' ? GrayScale : Rgb24;
    bytesPerPixel = kind == '5' ? 1 : 3;

    int maxValue = 0;
    if (!ReadPnmToken(file.get(), &width) || !ReadPnmToken(file.get(), &height) ||
        !ReadPnmToken(file.get(), &maxValue))
        return false;
    if (maxValue != 255 || width <= 0 || height <= 0) return false;

    const uint64_t sampleBytes = static_cast<uint64_t>(width) * height * bytesPerPixel;
    const int64_t remaining = RemainingBytes(file.get());
    if (remaining < 0 || sampleBytes > static_cast<uint64_t>(remaining) ||
        !FitsInMemory(sampleBytes + 1))
        return false;

    pixels = new uint8_t[sampleBytes + 1];
    ownsMemory = true;
    if (fread(pixels, sampleBytes, 1, file.get()) != 1)
    {
        ReleasePixels();
        return false;
    }
    return true;
}

namespace {

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// Row y of any layout as interleaved samples (R, G, B or grey).
void InterleavedRow(const CPixelImage& image, int32_t y, uint8_t* row)
{
    const size_t w = static_cast<size_t>(image.width);
    if (image.type != Rgb24Planar)
    {
        std::memcpy(row, image.pixels + y * w * image.bytesPerPixel, w * image.bytesPerPixel);
        return;
    }
    const size_t plane = w * static_cast<size_t>(image.height);
    const uint8_t* r = image.pixels + y * w;
    for (size_t x = 0; x < w; ++x)
    {
        row[3 * x] = r[x];
        row[3 * x + 1] = r[plane + x];
        row[3 * x + 2] = r[2 * plane + x];
    }
}

// Something a file can hold: samples, a known layout, and sizes whose
// file rows and total fit the 32-bit fields of the formats.
bool IsWritable(const CPixelImage& image)
{
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
    if (image.type != GrayScale && image.type != Rgb24 && image.type != Rgb24Planar) return false;
    const uint64_t bytes = static_cast<uint64_t>(image.width + 3) * image.height * image.bytesPerPixel;
    return bytes < (uint64_t(1) << 31);
}

}  // namespace

bool CPixelImage::WriteImageFile(const char* path) const
{
    const size_t length = strlen(path);
    if (EndsWith(path, length, ".bmp") || EndsWith(path, length, ".BMP")) return WriteBmpFile(path);
    if (EndsWith(path, length, ".pgm") || EndsWith(path, length, ".PGM") ||
        EndsWith(path, length, ".ppm") || EndsWith(path, length, ".PPM"))
        return WritePnmFile(path);
    return false;
}

bool CPixelImage::WriteBmpFile(const char* path) const
{
    if (!IsWritable(*this)) return false;
    const bool gray = type == GrayScale;
    const uint32_t fileBytesPerPixel = gray ? 1 : 3;
    const uint32_t rowLength = (static_cast<uint32_t>(width) * fileBytesPerPixel + 3) / 4 * 4;
    const uint32_t dataBytes = rowLength * static_cast<uint32_t>(height);
    const uint32_t offset = 54 + (gray ? 1024 : 0);

    uint8_t header[54] = {'B', 'M'};
    Put32(header + 2, offset + dataBytes);
    Put32(header + 10, offset);
    Put32(header + 14, 40);  // BITMAPINFOHEADER
    Put32(header + 18, static_cast<uint32_t>(width));
    Put32(header + 22, static_cast<uint32_t>(height));  // positive: bottom row first
    Put16(header + 26, 1);
    Put16(header + 28, fileBytesPerPixel * 8);
    Put32(header + 34, dataBytes);
    Put32(header + 38, 2835);  // 72 dpi
    Put32(header + 42, 2835);
    if (gray) Put32(header + 46, 256);

    COutputFile file(path);
    file.Write(header, sizeof header);
    if (gray)
    {
        uint8_t palette[1024] = {};
        for (int i = 0; i < 256; ++i)
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
        file.Write(palette, sizeof palette);
    }
    std::unique_ptr<uint8_t[]> samples(new uint8_t[static_cast<size_t>(width) * bytesPerPixel]);
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowLength]());
    for (int32_t y = height - 1; y >= 0 && file.IsGood(); --y)
    {
        InterleavedRow(*this, y, samples.get());
        if (gray)
            std::memcpy(row.get(), samples.get(), static_cast<size_t>(width));
        else
            CopyBgrRow<3>(samples.get(), row.get(), static_cast<size_t>(width));
        file.Write(row.get(), rowLength);
    }
    return file.Commit();
}

bool CPixelImage::WritePnmFile(const char* path) const
{
    if (!IsWritable(*this)) return false;
    char header[48];
    const int headerLength =
        snprintf(header, sizeof header, "P%c\n%d %d\n255\n", type == GrayScale ? '5' : '6', width, height);
    COutputFile file(path);
    file.Write(header, static_cast<size_t>(headerLength));
    const size_t bytes = static_cast<size_t>(width) * height * bytesPerPixel;
    if (type != Rgb24Planar)
        file.Write(pixels, bytes);
    else
    {
        std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(width) * 3]);
        for (int32_t y = 0; y < height && file.IsGood(); ++y)
        {
            InterleavedRow(*this, y, row.get());
            file.Write(row.get(), static_cast<size_t>(width) * 3);
        }
    }
    return file.Commit();
}
