/*
 * Routes image reading and writing to the codecs of one table: a read picks its codec from the
 * file's first bytes, a write from the path's ending. Reads go through Open, which hands back the
 * file rewound, and the codec then works on that handle. Writes run Prepare, Encode and a commit
 * in this order, so format and samples are settled before an output file is set up. Codecs give a
 * bare reason, and Fail puts the path in front of it.
 */
#include "io/ImageFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/BothSides.h"
#include "image/CodecSupport.h"
#include "image/ImageProcessor.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/JpegCodec.h"
#include "io/PngCodec.h"

namespace {

// Returns false so that a caller can set the error and leave in one statement, or put the call on
// the right of ||.
bool Fail(std::string& error, const std::string& path, const std::string& reason)
{
    error = path + ": " + reason;
    return false;
}

std::string Joined(const std::vector<std::string>& items, const char* separator, const char* last)
{
    // The first item is tested before the last one, so a single item gets no separator at all.
    // With " or " as last, two items give "a or b", and an empty list gives empty text.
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
    // Fewer bytes than the buffer holds is no error: sniff gets the count that was really read.
    const size_t size = std::fread(head, 1, sizeof head, file.get());
    // No bytes can mean a failed read or an empty file, and ferror tells the two apart.
    if (size == 0) return Fail(error, path, std::ferror(file.get()) ? std::strerror(errno) : "empty file");
    // The sniffed bytes belong to the picture too, so the codec must start again from the first
    // one.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Fail(error, path, std::strerror(errno));
    std::vector<std::string> titles;
    // The first codec that accepts the bytes wins, so the table's order matters. The titles
    // gathered on the way serve the message when none does.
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
    // No copy is made here and copy stays as it was, so the result is valid only while both image
    // and copy live.
    if (image.type == type) return &image;
    copy.reset(new CPixelImage(image.width, image.height, type));
    ImageProcessor::ConvertImage(&image, copy.get());
    return copy.get();
}

bool CannotWrite(std::string& error, const std::string& path, const COutputFile& file)
{
    return Fail(error, path, "cannot write: " + file.Error());
}

// The format of path's ending and image's samples in a layout it holds (in
// copy when image has another); false with error when there is none.
bool Prepare(const std::string& path, const CPixelImage& image, ImageFiles::Format& format,
             std::unique_ptr<CPixelImage>& copy, const CPixelImage*& samples, std::string& error)
{
    format = ImageFiles::FormatOfPath(path);
    if (format == nullptr)
    {
        std::vector<std::string> endings;
        for (ImageFiles::Format codec : ImageFiles::Codecs())
            for (const char* extension : codec->extensions)
                if (extension != nullptr) endings.push_back(extension);
        return Fail(error, path, "unknown image file ending (" + Joined(endings, ", ", " or ") + ")");
    }
    // Must come before InLayout, whose conversion reads the samples.
    if (!CImageCodec::HasSamples(image)) return Fail(error, path, "the image has no samples to write");
    // Grey, or interleaved colour.
    const bool gray = image.type == GrayScale ? format->holdsGray : !format->holdsColour;
    // Grey stays grey if the format holds it, and colour turns grey only if the format holds no
    // colour. A Rgb24Planar image for .jpg gets gray false and is copied to Rgb24, which the JPEG
    // encoder needs, as it refuses planar samples.
    samples = InLayout(image, gray ? GrayScale : Rgb24, copy);
    return true;
}

// The samples encoded into file, which the caller commits.
bool Encode(const std::string& path, ImageFiles::Format format, const CPixelImage& samples,
            const ImageFiles::WriteOptions& options, COutputFile& file, std::string& error)
{
    std::string reason;
    // A file that is already bad skips the encoder and reports its own error. The second IsGood
    // catches a write that failed although the encoder returned true.
    if (file.IsGood() && !format->encode(samples, options, file, reason)) return Fail(error, path, reason);
    return file.IsGood() || CannotWrite(error, path, file);
}

}  // namespace

const std::vector<ImageFiles::Format>& ImageFiles::Codecs()
{
    // Built once, on the first call. It holds the codecs' addresses, so a Format can be compared
    // and kept as a plain pointer.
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
    // Compares with the first ending alone, and exactly: "jpg" finds the JPEG codec, while "jpeg"
    // and "JPG" give null.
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
    // Sorts a copy, because the table's own order decides which codec sniffs first. Codecs of
    // equal rank keep that order.
    std::vector<Format> listed = Codecs();
    std::stable_sort(listed.begin(), listed.end(), [](Format a, Format b) { return a->rank < b->rank; });
    std::vector<std::string> items;
    for (Format codec : listed)
    {
        // For names, the + 1 steps over the dot, so ".jpg" is listed as "jpg".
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

bool ImageFiles::Read(const std::string& path, CPixelImage& image, std::string& error, const HeaderCheck& check)
{
    // Done before the file is opened, so that a failure to open also leaves the image without a
    // buffer.
    image.ReleasePixels();
    CodecSupport::File file;
    Format format = nullptr;
    if (!Open(path, file, format, error)) return false;
    std::string reason;
    if (check)
    {
        ImageHeader header;
        if (!format->readHeader(file.get(), header, reason)) return Fail(error, path, reason);
        reason = check(header);
        if (!reason.empty()) return Fail(error, path, reason);
        // Reading the header moved the file position, and decode starts from the beginning.
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Fail(error, path, std::strerror(errno));
    }
    return format->decode(file.get(), image, reason) || Fail(error, path, reason);
}

bool ImageFiles::Write(const std::string& path, const CPixelImage& image, const WriteOptions& options,
                       std::string& error)
{
    Format format = nullptr;
    std::unique_ptr<CPixelImage> copy;
    const CPixelImage* samples = nullptr;
    if (!Prepare(path, image, format, copy, samples, error)) return false;
    COutputFile file(path);
    // Commit is reached only after a complete encode. The converted copy must live until then, as
    // samples may point into it.
    return Encode(path, format, *samples, options, file, error) && (file.Commit() || CannotWrite(error, path, file));
}

bool ImageFiles::WritePair(const std::string& leftPath, const CPixelImage& left, const std::string& rightPath,
                           const CPixelImage& right, const WriteOptions& options, std::string& error, bool together)
{
    const std::string* paths[2] = {&leftPath, &rightPath};
    const CPixelImage* images[2] = {&left, &right};
    Format formats[2] = {};
    std::unique_ptr<CPixelImage> copies[2];
    const CPixelImage* samples[2] = {};
    // Both images are prepared before either output file is set up, so a bad ending on the right
    // also stops the left.
    for (int k = 0; k < 2; ++k)
        if (!Prepare(*paths[k], *images[k], formats[k], copies[k], samples[k], error)) return false;
    COutputFile files[2] = {COutputFile(leftPath), COutputFile(rightPath)};
    // Touches element k of the arrays and the reason it is handed, nothing of the other side,
    // which lets the two encodes run on two threads.
    const auto encode = [&](int k, std::string& reason) {
        return Encode(*paths[k], formats[k], *samples[k], options, files[k], reason);
    };
    if (!BothSides(together, encode, error)) return false;
    if (COutputFile::CommitBoth(files[0], files[1])) return true;
    // An empty error on the left means the right one failed. If both have an error, the left is
    // named.
    const int failed = files[0].Error().empty() ? 1 : 0;
    return CannotWrite(error, *paths[failed], files[failed]);
}
