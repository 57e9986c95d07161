#include "io/PngCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <spng.h>
#include <zlib.h>

#include "image/PixelImage.h"
#include "io/DecodedImage.h"

namespace {

struct ContextDeleter
{
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Deflate expands by at most about 1032 to one; the filter bytes only add.
const uint64_t kMaxInflateRatio = 1040;

// The encoder's output goes straight into the caller's vector.
int AppendToVector(spng_ctx*, void* user, void* data, size_t length)
{
    std::vector<uint8_t>& png = *static_cast<std::vector<uint8_t>*>(user);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    png.insert(png.end(), bytes, bytes + length);
    return 0;
}

std::string Reason(const char* what, int code)
{
    return std::string(what) + " (" + spng_strerror(code) + ")";
}

std::string TooLarge(const spng_ihdr& ihdr)
{
    return "corrupt PNG file (" + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
           " pixels is more than the file can hold)";
}

}  // namespace

bool PngCodec::IsPng(const uint8_t* data, size_t size)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
}

namespace {

// Set before the source: the chunks besides the image data (text,
// profiles), which are never used and are read whole, are kept small, each
// and all together.
void SetLimits(spng_ctx* context)
{
    spng_set_chunk_limits(context, 1 << 24, 1 << 24);
}

// The header chunk of the source set on context, checked.
bool Header(spng_ctx* context, spng_ihdr& ihdr, ImageHeader& header, std::string& error)
{
    const int code = spng_get_ihdr(context, &ihdr);
    if (code != 0)
    {
        error = Reason("corrupt PNG file", code);
        return false;
    }
    if (ihdr.bit_depth > 8)
    {
        error = "16-bit PNG files are not supported (8-bit grey or colour only)";
        return false;
    }
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)
    {
        error = "PNG files with an alpha channel are not supported (8-bit grey or colour only)";
        return false;
    }
    if (ihdr.width > INT32_MAX || ihdr.height > INT32_MAX)
    {
        error = TooLarge(ihdr);
        return false;
    }
    header.width = static_cast<int32_t>(ihdr.width);
    header.height = static_cast<int32_t>(ihdr.height);
    header.type = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? GrayScale : Rgb24;
    return true;
}

Context NewContext(int flags, std::string& error)
{
    Context context(spng_ctx_new(flags));
    if (!context) error = "out of memory";
    return context;
}

// A context reading data, or none (error set) when it is not a PNG.
Context MemoryContext(const uint8_t* data, size_t size, std::string& error)
{
    if (!PngCodec::IsPng(data, size))
    {
        error = "not a PNG file";
        return nullptr;
    }
    Context context = NewContext(0, error);
    if (!context) return context;
    SetLimits(context.get());
    spng_set_png_buffer(context.get(), data, size);
    return context;
}

// Decodes the source set on context, size bytes long.
bool DecodeSource(spng_ctx* context, uint64_t size, CPixelImage& image, std::string& error)
{
    spng_ihdr ihdr;
    ImageHeader header;
    if (!Header(context, ihdr, header, error)) return false;
    const bool gray = header.type == GrayScale;
    const uint64_t pixelCount = static_cast<uint64_t>(ihdr.width) * ihdr.height;
    const uint64_t storedBits = gray || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? ihdr.bit_depth
                                                                                    : 3u * ihdr.bit_depth;
    const uint64_t samples = pixelCount * (gray ? 1 : 3);
    if (!PlausibleSize(samples, pixelCount * storedBits / 8, size, kMaxInflateRatio))
    {
        error = TooLarge(ihdr);
        return false;
    }
    const int format = gray ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
    size_t decodedSize = 0;
    int code = spng_decoded_image_size(context, format, &decodedSize);
    if (code != 0 || decodedSize != samples)
    {
        error = Reason("unsupported PNG file", code);
        return false;
    }

    AllocateDecodedImage(image, header);
    code = spng_decode_image(context, image.pixels, decodedSize, format, 0);
    if (code != 0)
    {
        image.ReleasePixels();
        error = Reason("corrupt or truncated PNG file", code);
        return false;
    }
    return true;
}

// Straight from the file, which is read only as far as decoding takes it.
bool DecodeFile(FILE* file, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    const int64_t size = CodecSupport::RemainingBytes(file);
    if (size < 0)
    {
        error = std::strerror(errno);
        return false;
    }
    Context context = NewContext(0, error);
    if (!context) return false;
    SetLimits(context.get());
    spng_set_png_file(context.get(), file);
    return DecodeSource(context.get(), static_cast<uint64_t>(size), image, error);
}

}  // namespace

bool PngCodec::ReadHeader(const uint8_t* data, size_t size, ImageHeader& header, std::string& error)
{
    Context context = MemoryContext(data, size, error);
    spng_ihdr ihdr;
    return context && Header(context.get(), ihdr, header, error);
}

bool PngCodec::Decode(const uint8_t* data, size_t size, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    Context context = MemoryContext(data, size, error);
    return context && DecodeSource(context.get(), size, image, error);
}

bool PngCodec::Encode(const CPixelImage& image, int level, std::vector<uint8_t>& png,
                      std::string& error)
{
    if (!CImageCodec::HasSamples(image) || image.type == Rgb24Planar)
    {
        error = "only GrayScale and Rgb24 images with samples can be written as PNG";
        return false;
    }
    if (level < 0 || level > 9)
    {
        error = "PNG compression level must be 0 to 9";
        return false;
    }
    Context context = NewContext(SPNG_CTX_ENCODER, error);
    if (!context) return false;
    const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    png.clear();
    png.reserve(bytes / 2 + 1024);
    spng_set_png_stream(context.get(), AppendToVector, &png);
    spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
    // The fast levels filter every row with Sub and code runs only: on camera
    // pictures that halves the encoding time of zlib's own fast level, gives
    // smaller files, and decodes faster. The others try every filter.
    if (level >= 1 && level <= 3)
    {
        spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
        spng_set_option(context.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    }
    spng_ihdr header = {};
    header.width = static_cast<uint32_t>(image.width);
    header.height = static_cast<uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = image.type == GrayScale ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    int code = spng_set_ihdr(context.get(), &header);
    if (code == 0)
        code = spng_encode_image(context.get(), image.pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (code != 0)
    {
        error = Reason("PNG encoding failed", code);
        return false;
    }
    return true;
}

const CImageCodec PngCodec::kCodec = {
    "png", "PNG", {".png"}, 1, true, true, PngCodec::IsPng, ReadHeaderOfFile<PngCodec::ReadHeader>,
    DecodeFile, EncodeToFile<PngCodec::Encode, &ImageWriteOptions::pngLevel>,
};
