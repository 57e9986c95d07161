#include "io/PngCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <spng.h>
#include <zlib.h>

#include "image/PixelImage.h"
#include "io/DecodedImage.h"
#include "io/PngFilter.h"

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

// The header of the source set on context, and whether a picture of that
// size can come out of size bytes.
bool CheckedHeader(spng_ctx* context, uint64_t size, spng_ihdr& ihdr, ImageHeader& header, std::string& error)
{
    if (!Header(context, ihdr, header, error)) return false;
    const bool gray = header.type == GrayScale;
    const uint64_t pixelCount = static_cast<uint64_t>(ihdr.width) * ihdr.height;
    const uint64_t storedBits = gray || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? ihdr.bit_depth
                                                                                    : 3u * ihdr.bit_depth;
    if (!PlausibleSize(pixelCount * (gray ? 1 : 3), pixelCount * storedBits / 8, size, kMaxInflateRatio))
    {
        error = TooLarge(ihdr);
        return false;
    }
    return true;
}

// Decodes the source set on context, whose header was checked.
bool DecodeSource(spng_ctx* context, const ImageHeader& header, CPixelImage& image, std::string& error)
{
    const int format = header.type == GrayScale ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
    const size_t samples = static_cast<size_t>(header.width) * header.height * (header.type == GrayScale ? 1 : 3);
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

// The common files, 8-bit grey or colour rows without interlacing, are
// decoded here: their image data inflated by ISA-L a strip of rows at a
// time and unfiltered straight into the image, several times faster than
// libspng through zlib. Anything else, and anything amiss in such a file,
// goes to libspng.
bool IsPlain(const spng_ihdr& ihdr)
{
    return ihdr.bit_depth == 8 && ihdr.interlace_method == 0 &&
           (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR);
}

uint32_t Big32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void PutBig32(uint8_t* p, uint32_t value)
{
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

const uint32_t kMaxChunkLength = 0x7FFFFFFF;

// The zlib stream of the image data chunks of a plain file (joined when
// there are several), after every chunk's checksum and the order of the
// critical chunks were checked; false for a file that breaks a rule.
bool ImageData(const uint8_t* data, size_t size, bool gray, std::vector<uint8_t>& joined, const uint8_t*& stream,
               size_t& streamSize)
{
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    enum { Before, Inside, After } idat = Before;
    for (size_t at = 8;;)
    {
        if (size - at < 12) return false;
        const uint32_t length = Big32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > kMaxChunkLength || size - at - 12 < length) return false;
        if (crc32_gzip_refl(0, type, length + 4) != Big32(type + 4 + length)) return false;
        for (int k = 0; k < 4; ++k)
            if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return false;
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if ((at == 8) != (name == "IHDR")) return false;
        if (name == "IDAT")
        {
            if (idat == After) return false;
            idat = Inside;
            if (length > 0) parts.emplace_back(type + 4, length);
        }
        else
        {
            if (idat == Inside) idat = After;
            if (name == "IEND") break;
            // A palette is allowed before the image data of colour files
            // (as a suggestion, not used); other critical chunks are not.
            const bool critical = (type[0] & 0x20) == 0;
            if (critical && name != "IHDR" && !(name == "PLTE" && !gray && idat == Before)) return false;
        }
        at += 12 + length;
    }
    if (parts.empty()) return false;
    if (parts.size() == 1)
    {
        stream = parts[0].first;
        streamSize = parts[0].second;
        return true;
    }
    for (const auto& part : parts) joined.insert(joined.end(), part.first, part.first + part.second);
    stream = joined.data();
    streamSize = joined.size();
    return true;
}

// The rows of a zlib stream of filtered rows, inflated a few at a time into
// a buffer that stays in the cache and unfiltered into image; false unless
// the stream holds exactly the image's rows, its checksum right.
bool InflateRows(const uint8_t* stream, size_t size, CPixelImage& image)
{
    if (size > UINT32_MAX) return false;
    const int bytesPerPixel = image.bytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(image.width) * bytesPerPixel;
    const size_t height = static_cast<size_t>(image.height);
    const size_t stripRows = std::max<size_t>(1, (64 << 10) / (rowBytes + 1));
    if (stripRows * (rowBytes + 1) > UINT32_MAX) return false;
    std::unique_ptr<uint8_t[]> strip(new uint8_t[stripRows * (rowBytes + 1)]);
    std::unique_ptr<inflate_state> state(new inflate_state);
    isal_inflate_init(state.get());
    state->next_in = const_cast<uint8_t*>(stream);
    state->avail_in = static_cast<uint32_t>(size);
    state->crc_flag = ISAL_ZLIB;
    for (size_t y0 = 0; y0 < height; y0 += stripRows)
    {
        const size_t rows = std::min(stripRows, height - y0);
        state->next_out = strip.get();
        state->avail_out = static_cast<uint32_t>(rows * (rowBytes + 1));
        while (state->avail_out > 0 && state->block_state != ISAL_BLOCK_FINISH)
        {
            const uint32_t out = state->avail_out, in = state->avail_in;
            if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return false;
            if (state->avail_out == out && state->avail_in == in) return false;  // the data ended
        }
        if (state->avail_out > 0) return false;
        for (size_t y = y0; y < y0 + rows; ++y)
        {
            const uint8_t* row = strip.get() + (y - y0) * (rowBytes + 1);
            if (row[0] > PngFilter::Paeth) return false;
            uint8_t* pixels = image.pixels + y * rowBytes;
            PngFilter::Unfilter(row[0], row + 1, y > 0 ? pixels - rowBytes : nullptr, pixels, rowBytes,
                                bytesPerPixel);
        }
    }
    // What is left is the end of the stream and its checksum, no more rows.
    if (state->block_state != ISAL_BLOCK_FINISH && isal_inflate(state.get()) != ISAL_DECOMP_OK) return false;
    return state->block_state == ISAL_BLOCK_FINISH;
}

// The image of a plain file whose header was checked.
bool DecodePlainImage(const uint8_t* data, size_t size, const ImageHeader& header, CPixelImage& image)
{
    std::vector<uint8_t> joined;
    const uint8_t* stream = nullptr;
    size_t streamSize = 0;
    if (!ImageData(data, size, header.type == GrayScale, joined, stream, streamSize)) return false;
    AllocateDecodedImage(image, header);
    if (InflateRows(stream, streamSize, image)) return true;
    image.ReleasePixels();
    return false;
}

// Read whole and decoded in memory when the file is no larger than its
// header's picture stored with little compression and the most other
// chunks a file may hold; a larger file is decoded straight from the file,
// which is read only as far as decoding takes it.
bool DecodeFile(FILE* file, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    const int64_t size = CodecSupport::RemainingBytes(file);
    if (size < 0)
    {
        error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    ImageHeader header;
    if (!ReadHeaderBytes<PngCodec::ReadHeader>(file, bytes, header, error)) return false;
    const uint64_t stored = static_cast<uint64_t>(header.width) * header.height * (header.type == GrayScale ? 1 : 3);
    const uint64_t wholeLimit = stored + stored / 8 + (uint64_t(48) << 20);
    if (static_cast<uint64_t>(size) <= wholeLimit && static_cast<uint64_t>(size) >= bytes.size())
    {
        // In one buffer and one read (a file that shrank meanwhile gives
        // what it still holds).
        const size_t have = bytes.size();
        std::unique_ptr<uint8_t[]> whole(new uint8_t[static_cast<size_t>(size)]);
        std::memcpy(whole.get(), bytes.data(), have);
        const size_t got = std::fread(whole.get() + have, 1, static_cast<size_t>(size) - have, file);
        if (std::ferror(file))
        {
            error = std::strerror(errno);
            return false;
        }
        return PngCodec::Decode(whole.get(), have + got, image, error);
    }
    if (std::fseek(file, -static_cast<long>(bytes.size()), SEEK_CUR) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    Context context = NewContext(0, error);
    if (!context) return false;
    SetLimits(context.get());
    spng_set_png_file(context.get(), file);
    spng_ihdr ihdr;
    return CheckedHeader(context.get(), static_cast<uint64_t>(size), ihdr, header, error) &&
           DecodeSource(context.get(), header, image, error);
}

// The fast levels: every row Paeth-filtered and deflated by ISA-L at its
// level 1 to 3, a strip of rows at a time (the filtered rows stay in the
// cache), into a file of one image data chunk. On camera pictures that is
// about as small as zlib's run coding of Sub rows and three times as fast.
// False (nothing written) when ISA-L cannot do it, for the caller to take
// libspng.
bool EncodeFast(const CPixelImage& image, int level, std::vector<uint8_t>& png)
{
    const int bytesPerPixel = image.bytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(image.width) * bytesPerPixel;
    const size_t height = static_cast<size_t>(image.height);
    const size_t stripRows = std::max<size_t>(1, (64 << 10) / (rowBytes + 1));
    if (stripRows * (rowBytes + 1) > UINT32_MAX / 2) return false;
    std::unique_ptr<uint8_t[]> strip(new uint8_t[stripRows * (rowBytes + 1)]);

    static const uint32_t levelBufferSizes[] = {ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    const uint32_t levelBufferSize = levelBufferSizes[level - 1];
    std::unique_ptr<uint8_t[]> levelBuffer(new uint8_t[levelBufferSize]);
    std::unique_ptr<isal_zstream> stream(new isal_zstream);
    isal_deflate_init(stream.get());
    stream->level = static_cast<uint32_t>(level);
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = levelBufferSize;
    stream->gzip_flag = IGZIP_ZLIB;

    // Signature, header chunk, the image data chunk's length and name, the
    // stream, its checksum and the end chunk.
    static const uint8_t start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const size_t headerEnd = sizeof start + 13 + 4, streamAt = headerEnd + 8;
    png.resize(streamAt + height * (rowBytes + 1) / 8 * 5 + (64 << 10));  // camera pictures come to about half
    uint8_t* p = png.data();
    std::memcpy(p, start, sizeof start);
    PutBig32(p + 16, static_cast<uint32_t>(image.width));
    PutBig32(p + 20, static_cast<uint32_t>(image.height));
    const uint8_t fields[5] = {8, static_cast<uint8_t>(image.type == GrayScale ? 0 : 2), 0, 0, 0};
    std::memcpy(p + 24, fields, sizeof fields);
    PutBig32(p + 29, crc32_gzip_refl(0, p + 12, 17));

    size_t written = streamAt;
    for (size_t y0 = 0; y0 < height; y0 += stripRows)
    {
        const size_t rows = std::min(stripRows, height - y0);
        for (size_t y = y0; y < y0 + rows; ++y)
        {
            uint8_t* out = strip.get() + (y - y0) * (rowBytes + 1);
            const uint8_t* row = image.pixels + y * rowBytes;
            out[0] = PngFilter::Paeth;
            PngFilter::FilterPaeth(row, y > 0 ? row - rowBytes : nullptr, out + 1, rowBytes, bytesPerPixel);
        }
        stream->next_in = strip.get();
        stream->avail_in = static_cast<uint32_t>(rows * (rowBytes + 1));
        stream->end_of_stream = y0 + rows == height;
        do
        {
            // Room for the strip's output however it comes out, stored rows
            // taking a little more than their size.
            if (png.size() - written < stripRows * (rowBytes + 1) + 1024)
                png.resize(png.size() + std::max(png.size() / 2, stripRows * (rowBytes + 1) + 1024));
            const size_t room = std::min<size_t>(png.size() - written, UINT32_MAX);
            stream->next_out = png.data() + written;
            stream->avail_out = static_cast<uint32_t>(room);
            if (isal_deflate(stream.get()) != COMP_OK)
            {
                png.clear();
                return false;
            }
            written += room - stream->avail_out;
        } while (stream->avail_in > 0 || (stream->end_of_stream && stream->internal_state.state != ZSTATE_END));
    }
    const size_t length = written - streamAt;
    if (length > kMaxChunkLength)
    {
        png.clear();
        return false;
    }
    png.resize(written + 16);
    p = png.data();
    PutBig32(p + headerEnd, static_cast<uint32_t>(length));
    std::memcpy(p + headerEnd + 4, "IDAT", 4);
    PutBig32(p + written, crc32_gzip_refl(0, p + headerEnd + 4, length + 4));
    static const uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::memcpy(p + written + 4, end, sizeof end);
    return true;
}

}  // namespace

bool PngCodec::ReadHeader(const uint8_t* data, size_t size, ImageHeader& header, std::string& error)
{
    Context context = MemoryContext(data, size, error);
    spng_ihdr ihdr;
    return context && Header(context.get(), ihdr, header, error);
}

bool PngCodec::DecodePlain(const uint8_t* data, size_t size, CPixelImage& image)
{
    image.ReleasePixels();
    std::string error;
    Context context = MemoryContext(data, size, error);
    spng_ihdr ihdr;
    ImageHeader header;
    return context && CheckedHeader(context.get(), size, ihdr, header, error) && IsPlain(ihdr) &&
           DecodePlainImage(data, size, header, image);
}

// The plain files here, the others (and whatever fails here) through
// libspng, which decodes them or says what is wrong.
bool PngCodec::Decode(const uint8_t* data, size_t size, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    Context context = MemoryContext(data, size, error);
    spng_ihdr ihdr;
    ImageHeader header;
    if (!context || !CheckedHeader(context.get(), size, ihdr, header, error)) return false;
    return (IsPlain(ihdr) && DecodePlainImage(data, size, header, image)) ||
           DecodeSource(context.get(), header, image, error);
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
    if (level >= 1 && level <= 3 && EncodeFast(image, level, png)) return true;
    Context context = NewContext(SPNG_CTX_ENCODER, error);
    if (!context) return false;
    const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    png.clear();
    png.reserve(bytes / 2 + 1024);
    spng_set_png_stream(context.get(), AppendToVector, &png);
    spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
    // Where ISA-L could not take the fast levels (pictures of gigabytes), they
    // filter every row with Sub and code runs only, zlib's fastest way to
    // small files. The other levels try every filter.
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
