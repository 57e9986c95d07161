#include "io/ImageFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/CodecSupport.h"
#include "image/ImageProcessor.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/JpegCodec.h"
#include "io/PngCodec.h"

namespace {

bool Fail(std::string& error, const std::string& path, const std::string& reason)
{
    error = path + ": " + reason;
    return false;
}

std::string Joined(const std::vector<std::string>& items, const char* separator, const char* last)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : separator) + items[i];
    return text;
}

// The file opened at its start and the codec its first bytes belong to;
// false with error set when it cannot be read or is of no known format.
bool Open(const std::string& path, CodecSupport::File& file, ImageFiles::Format& format, std::string& error)
{
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, path, std::strerror(errno));
    uint8_t head[CImageCodec::kSniffBytes] = {};
    const size_t size = std::fread(head, 1, sizeof head, file.get());
    if (size == 0) return Fail(error, path, std::ferror(file.get()) ? std::strerror(errno) : "empty file");
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Fail(error, path, std::strerror(errno));
    std::vector<std::string> titles;
    for (ImageFiles::Format codec : ImageFiles::Codecs())
    {
        if (codec->sniff(head, size))
        {
            format = codec;
            return true;
        }
        titles.push_back(codec->title);
    }
    return Fail(error, path, "not a " + Joined(titles, ", ", " or ") + " file");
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

const std::vector<ImageFiles::Format>& ImageFiles::Codecs()
{
    static const std::vector<Format> codecs = [] {
        std::vector<Format> all = {&PngCodec::kCodec, &JpegCodec::kCodec};
        const std::vector<Format>& core = CImageCodec::CoreCodecs();
        all.insert(all.end(), core.begin(), core.end());
        return all;
    }();
    return codecs;
}

ImageFiles::Format ImageFiles::FormatOfPath(const std::string& path)
{
    for (Format codec : Codecs())
        if (codec->EndsPath(path, false)) return codec;
    return nullptr;
}

ImageFiles::Format ImageFiles::FormatNamed(const std::string& name)
{
    for (Format codec : Codecs())
        if ("." + name == codec->extensions[0]) return codec;
    return nullptr;
}

const char* ImageFiles::Extension(Format format)
{
    return format != nullptr ? format->extensions[0] : "";
}

std::string ImageFiles::FormatList(Listing listing, const char* separator, const char* last)
{
    std::vector<Format> listed = Codecs();
    std::stable_sort(listed.begin(), listed.end(), [](Format a, Format b) { return a->rank < b->rank; });
    std::vector<std::string> items;
    for (Format codec : listed)
    {
        if (listing == Listing::Titles)
            items.push_back(codec->title);
        else
            items.push_back(std::string(codec->extensions[0] + 1) +
                            (listing == Listing::MarkedNames && !codec->holdsColour ? " (grey)" : ""));
    }
    return Joined(items, separator, last);
}

bool ImageFiles::ReadHeader(const std::string& path, ImageHeader& header, std::string& error)
{
    CodecSupport::File file;
    Format format = nullptr;
    if (!Open(path, file, format, error)) return false;
    std::string reason;
    return format->readHeader(file.get(), header, reason) || Fail(error, path, reason);
}

bool ImageFiles::Read(const std::string& path, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    CodecSupport::File file;
    Format format = nullptr;
    if (!Open(path, file, format, error)) return false;
    std::string reason;
    return format->decode(file.get(), image, reason) || Fail(error, path, reason);
}

bool ImageFiles::Write(const std::string& path, const CPixelImage& image, const WriteOptions& options,
                       std::string& error)
{
    const Format format = FormatOfPath(path);
    if (format == nullptr)
    {
        std::vector<std::string> endings;
        for (Format codec : Codecs())
            for (const char* extension : codec->extensions)
                if (extension != nullptr) endings.push_back(extension);
        return Fail(error, path, "unknown image file ending (" + Joined(endings, ", ", " or ") + ")");
    }
    if (!CImageCodec::HasSamples(image)) return Fail(error, path, "the image has no samples to write");

    // Into a layout the format holds: grey, or interleaved colour.
    const bool gray = image.type == GrayScale ? format->holdsGray : !format->holdsColour;
    std::unique_ptr<CPixelImage> converted;
    const CPixelImage* samples = InLayout(image, gray ? GrayScale : Rgb24, converted);

    COutputFile file(path);
    if (!file.IsGood()) return Fail(error, path, std::string("cannot write: ") + std::strerror(errno));
    std::string reason;
    if (!format->encode(*samples, options, file, reason)) return Fail(error, path, reason);
    return file.Commit() || Fail(error, path, std::string("cannot write: ") + std::strerror(errno));
}
