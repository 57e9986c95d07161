#include "image/PnmCodec.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "image/CodecSupport.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"

namespace {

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

// The magic and the three header tokens, up to the first sample.
bool ReadLayout(FILE* file, ImageHeader& header)
{
    if (fgetc(file) != 'P') return false;
    const int kind = fgetc(file);
    if (kind != '5' && kind != '6') return false;
    header.type = kind == '5' ? GrayScale : Rgb24;
    int maxValue = 0;
    if (!ReadPnmToken(file, &header.width) || !ReadPnmToken(file, &header.height) ||
        !ReadPnmToken(file, &maxValue))
        return false;
    return maxValue == 255 && header.width > 0 && header.height > 0;
}

bool Read(FILE* file, CPixelImage& image)
{
    image.ReleasePixels();
    ImageHeader header;
    if (!ReadLayout(file, header)) return false;
    image.width = header.width;
    image.height = header.height;
    image.type = header.type;
    image.bytesPerPixel = header.type == GrayScale ? 1 : 3;

    const uint64_t sampleBytes = static_cast<uint64_t>(image.width) * image.height * image.bytesPerPixel;
    const int64_t remaining = CodecSupport::RemainingBytes(file);
    if (remaining < 0 || sampleBytes > static_cast<uint64_t>(remaining) ||
        !CodecSupport::FitsInMemory(sampleBytes + 1))
        return false;

    image.pixels = new uint8_t[sampleBytes + 1];
    image.ownsMemory = true;
    if (std::fread(image.pixels, sampleBytes, 1, file) != 1)
    {
        image.ReleasePixels();
        return false;
    }
    return true;
}

// Why a file of the family could not be read.
std::string Reason(FILE* file)
{
    std::rewind(file);
    fgetc(file);
    const int kind = fgetc(file);
    if (kind >= '1' && kind <= '4') return "text and bitmap PNM files are not supported (binary P5 and P6 only)";
    return "corrupt, truncated or unsupported PGM/PPM file (8-bit binary only)";
}

bool ReadHeader(FILE* file, ImageHeader& header, std::string& error)
{
    if (ReadLayout(file, header)) return true;
    error = Reason(file);
    return false;
}

bool Decode(FILE* file, CPixelImage& image, std::string& error)
{
    if (Read(file, image)) return true;
    error = Reason(file);
    return false;
}

bool Encode(const CPixelImage& image, const ImageWriteOptions&, COutputFile& file, std::string& error)
{
    if (!CodecSupport::FitsFileFields(image))
    {
        error = "too large for a PGM/PPM file";
        return false;
    }
    char header[48];
    const int headerLength = std::snprintf(header, sizeof header, "P%c\n%d %d\n255\n",
                                           image.type == GrayScale ? '5' : '6', image.width, image.height);
    file.Write(header, static_cast<size_t>(headerLength));
    const size_t width = static_cast<size_t>(image.width);
    if (image.type != Rgb24Planar)
        file.Write(image.pixels, width * image.height * image.bytesPerPixel);
    else
    {
        std::unique_ptr<uint8_t[]> row(new uint8_t[width * 3]);
        for (int32_t y = 0; y < image.height && file.IsGood(); ++y)
        {
            CodecSupport::InterleavedRow(image, y, row.get());
            file.Write(row.get(), width * 3);
        }
    }
    return true;
}

// PGM also takes the text and bitmap kinds (P1, P2, P4), PPM the text kind
// (P3), so that reading them says why they are refused.
bool SniffGray(const uint8_t* head, size_t size)
{
    return size >= 2 && head[0] == 'P' && (head[1] == '1' || head[1] == '2' || head[1] == '4' || head[1] == '5');
}

bool SniffColour(const uint8_t* head, size_t size)
{
    return size >= 2 && head[0] == 'P' && (head[1] == '3' || head[1] == '6');
}

}  // namespace

const CImageCodec PnmCodec::kPgm = {
    "pgm", "PGM", {".pgm"}, 4, true, false, SniffGray, ReadHeader, Decode, Encode,
};

const CImageCodec PnmCodec::kPpm = {
    "ppm", "PPM", {".ppm"}, 3, false, true, SniffColour, ReadHeader, Decode, Encode,
};
