#include "io/ImageFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/ImageProcessor.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/JpegCodec.h"
#include "io/PngCodec.h"

namespace {

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Fail(std::string& error, const std::string& path, const std::string& reason)
{
    error = path + ": " + reason;
    return false;
}

// The whole file, or false with errno set.
bool ReadWholeFile(FILE* file, std::vector<uint8_t>& bytes)
{
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    bytes.resize(static_cast<size_t>(size));
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// A copy of image in the given layout, or image itself when it has it.
const CPixelImage* InLayout(const CPixelImage& image, ImageType type, std::unique_ptr<CPixelImage>& copy)
{
    if (image.type == type) return &image;
    copy.reset(new CPixelImage(image.width, image.height, type));
    ImageProcessor::ConvertImage(&image, copy.get());
    return copy.get();
}

}  // namespace

ImageFiles::Format ImageFiles::FormatOfPath(const std::string& path)
{
    const size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.') return Format::Unknown;
    const std::string ending = Lower(path.substr(dot));
    if (ending == ".png") return Format::Png;
    if (ending == ".jpg" || ending == ".jpeg") return Format::Jpeg;
    if (ending == ".bmp") return Format::Bmp;
    if (ending == ".pgm") return Format::Pgm;
    if (ending == ".ppm") return Format::Ppm;
    return Format::Unknown;
}

const char* ImageFiles::Extension(Format format)
{
    switch (format)
    {
    case Format::Png: return ".png";
    case Format::Jpeg: return ".jpg";
    case Format::Bmp: return ".bmp";
    case Format::Pgm: return ".pgm";
    case Format::Ppm: return ".ppm";
    default: return "";
    }
}

bool ImageFiles::Read(const std::string& path, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, path, std::strerror(errno));
    uint8_t magic[8] = {};
    const size_t magicSize = std::fread(magic, 1, sizeof magic, file.get());
    if (magicSize == 0) return Fail(error, path, std::ferror(file.get()) ? std::strerror(errno) : "empty file");

    const bool png = PngCodec::IsPng(magic, magicSize);
    if (png || JpegCodec::IsJpeg(magic, magicSize))
    {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(file.get(), bytes)) return Fail(error, path, std::strerror(errno));
        std::string reason;
        const bool decoded = png ? PngCodec::Decode(bytes.data(), bytes.size(), image, reason)
                                 : JpegCodec::Decode(bytes.data(), bytes.size(), image, reason);
        return decoded || Fail(error, path, reason);
    }
    file.reset();
    if (magic[0] == 'B' && magic[1] == 'M')
        return image.ReadBmpFile(path.c_str()) ||
               Fail(error, path, "corrupt, truncated or unsupported BMP file");
    if (magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6'))
        return image.ReadPnmFile(path.c_str()) ||
               Fail(error, path, "corrupt, truncated or unsupported PGM/PPM file (8-bit binary only)");
    if (magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '4')
        return Fail(error, path, "text and bitmap PNM files are not supported (binary P5 and P6 only)");
    return Fail(error, path, "not a PNG, JPEG, BMP, PGM or PPM file");
}

bool ImageFiles::Write(const std::string& path, const CPixelImage& image, const WriteOptions& options,
                       std::string& error)
{
    const Format format = FormatOfPath(path);
    if (format == Format::Unknown)
        return Fail(error, path, "unknown image file ending (.png, .jpg, .jpeg, .bmp, .pgm or .ppm)");
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
        (image.type != GrayScale && image.type != Rgb24 && image.type != Rgb24Planar))
        return Fail(error, path, "the image has no samples to write");

    std::unique_ptr<CPixelImage> converted;
    const CPixelImage* samples = &image;
    if (format == Format::Pgm)
        samples = InLayout(image, GrayScale, converted);
    else if (format == Format::Ppm || image.type == Rgb24Planar)
        samples = InLayout(image, Rgb24, converted);

    if (format == Format::Png || format == Format::Jpeg)
    {
        std::vector<uint8_t> bytes;
        std::string reason;
        const bool encoded = format == Format::Png
                                 ? PngCodec::Encode(*samples, options.pngLevel, bytes, reason)
                                 : JpegCodec::Encode(*samples, options.jpegQuality, bytes, reason);
        if (!encoded) return Fail(error, path, reason);
        COutputFile file(path);
        file.Write(bytes.data(), bytes.size());
        return file.Commit() || Fail(error, path, std::string("cannot write: ") + std::strerror(errno));
    }
    const bool written = format == Format::Bmp ? samples->WriteBmpFile(path.c_str())
                                               : samples->WritePnmFile(path.c_str());
    return written || Fail(error, path, std::string("cannot write: ") + std::strerror(errno));
}
