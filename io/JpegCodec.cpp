#include "io/JpegCodec.h"

#include <memory>
#include <type_traits>

#include <turbojpeg.h>

#include "image/PixelImage.h"
#include "io/DecodedImage.h"

namespace {

struct HandleDeleter
{
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer<tjhandle>::type, HandleDeleter>;

// A Huffman-coded 8 x 8 block takes at least a bit or two, so no real file
// decodes to more than about 1400 samples per byte; arithmetic-coded flat
// pictures could, and a file claiming more than this is refused.
const uint64_t kMaxSamplesPerByte = 2048;
// And no Huffman-coded file takes more than about 3.4 bytes a sample
// (every coefficient at its longest code); a progressive one refines
// within that. What lies past this many bytes a sample is not the picture.
const uint64_t kMaxBytesPerSample = 8;

std::string Reason(const char* what, tjhandle handle)
{
    return std::string(what) + " (" + tjGetErrorStr2(handle) + ")";
}

}  // namespace

bool JpegCodec::IsJpeg(const uint8_t* data, size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

namespace {

Handle NewHandle(tjhandle handle, std::string& error)
{
    if (handle == nullptr) error = "out of memory";
    return Handle(handle);
}

// The markers before the first scan, checked.
bool Header(tjhandle handle, const uint8_t* data, size_t size, ImageHeader& header, std::string& error)
{
    if (!JpegCodec::IsJpeg(data, size))
    {
        error = "not a JPEG file";
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourSpace) != 0)
    {
        error = Reason("corrupt JPEG file", handle);
        return false;
    }
    if (colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK)
    {
        error = "CMYK JPEG files are not supported (8-bit grey or colour only)";
        return false;
    }
    if (width <= 0 || height <= 0)
    {
        error = "corrupt or truncated JPEG file (no frame header)";
        return false;
    }
    header.width = width;
    header.height = height;
    header.type = colourSpace == TJCS_GRAY ? GrayScale : Rgb24;
    return true;
}

}  // namespace

bool JpegCodec::ReadHeader(const uint8_t* data, size_t size, ImageHeader& header, std::string& error)
{
    Handle handle = NewHandle(tjInitDecompress(), error);
    return handle && Header(handle.get(), data, size, header, error);
}

bool JpegCodec::Decode(const uint8_t* data, size_t size, CPixelImage& image, std::string& error)
{
    image.ReleasePixels();
    Handle handle = NewHandle(tjInitDecompress(), error);
    ImageHeader header;
    if (!handle || !Header(handle.get(), data, size, header, error)) return false;
    const int width = header.width, height = header.height;
    const bool gray = header.type == GrayScale;
    const uint64_t samples = static_cast<uint64_t>(width) * height * (gray ? 1 : 3);
    if (!PlausibleSize(samples, samples, size, kMaxSamplesPerByte))
    {
        error = "corrupt JPEG file (" + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is more than the file can hold)";
        return false;
    }
    AllocateDecodedImage(image, header);
    // A warning means damaged data (most often a truncated file): refused.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.pixels, width, 0,
                      height, gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    {
        image.ReleasePixels();
        error = Reason("corrupt or truncated JPEG file", handle.get());
        return false;
    }
    return true;
}

bool JpegCodec::Encode(const CPixelImage& image, int quality, std::vector<uint8_t>& jpeg,
                       std::string& error)
{
    if (!CImageCodec::HasSamples(image) || image.type == Rgb24Planar)
    {
        error = "only GrayScale and Rgb24 images with samples can be written as JPEG";
        return false;
    }
    if (quality < 1 || quality > 100)
    {
        error = "JPEG quality must be 1 to 100";
        return false;
    }
    if (image.width > 65535 || image.height > 65535)
    {
        error = "JPEG files hold at most 65535 x 65535 pixels";
        return false;
    }
    Handle handle = NewHandle(tjInitCompress(), error);
    if (!handle) return false;
    const bool gray = image.type == GrayScale;
    const int subsampling = gray ? TJSAMP_GRAY : TJSAMP_420;
    // The worst-case size up front: the encoder then writes in place.
    jpeg.resize(tjBufSize(image.width, image.height, subsampling));
    unsigned char* buffer = jpeg.data();
    unsigned long length = static_cast<unsigned long>(jpeg.size());
    if (tjCompress2(handle.get(), image.pixels, image.width, 0, image.height,
                    gray ? TJPF_GRAY : TJPF_RGB, &buffer, &length, subsampling, quality,
                    TJFLAG_NOREALLOC) != 0)
    {
        error = Reason("JPEG encoding failed", handle.get());
        return false;
    }
    jpeg.resize(length);
    return true;
}

const CImageCodec JpegCodec::kCodec = {
    "jpeg", "JPEG", {".jpg", ".jpeg"}, 2, true, true, JpegCodec::IsJpeg, ReadHeaderOfFile<JpegCodec::ReadHeader>,
    DecodeBoundedFile<JpegCodec::ReadHeader, JpegCodec::Decode, kMaxBytesPerSample>,
    EncodeToFile<JpegCodec::Encode, &ImageWriteOptions::jpegQuality>,
};
