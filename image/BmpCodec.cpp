// Every size taken from a file is checked for overflow and against what the
// file still holds before anything is allocated.
#include "image/BmpCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "image/CodecSupport.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"

namespace {

// The 14-byte file header plus a 40-byte info header.
const size_t kHeaderSize = 54;
// 256 entries of 4 bytes each.
const size_t kPaletteSize = 1024;
const char* const kUnreadable = "corrupt, truncated or unsupported BMP file";

// Assembles little-endian values byte by byte, so neither the host's byte order nor the alignment
// of p matters: bytes 0x36 0x04 give 0x0436, or 1078.
uint32_t Read16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t Read32(const uint8_t* p)
{
    return Read16(p) | Read16(p + 2) << 16;
}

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

// Has the same signature as CopyBgrRow so that Read can pick either through one function pointer.
void CopyGrayRow(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width)
{
    std::memcpy(dst, src, width);
}

// Blue-first file pixels of 3 or 4 bytes become R, G, B, and back.
template <size_t FileBytes>
void CopyBgrRow(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width)
{
    // With 4 file bytes the fourth of each pixel is skipped. With 3 the swap is its own inverse,
    // so Encode uses the same function for writing. The rows must not overlap, as __restrict
    // promises.
    for (size_t x = 0; x < width; ++x)
    {
        dst[3 * x] = src[FileBytes * x + 2];
        dst[3 * x + 1] = src[FileBytes * x + 1];
        dst[3 * x + 2] = src[FileBytes * x];
    }
}

// What the 54-byte header says, checked.
struct Layout
{
    // Kept whole because Read still needs the pixel data offset at byte 10.
    uint8_t header[kHeaderSize];
    uint32_t bitsPerPixel;
    bool topDown;
    ImageHeader image;
    uint64_t rowLength;  // in the file, padding included
    uint64_t dataBytes;
};

// Reads the header from the current position and leaves the file just after it, which Read relies
// on to work out the file size. The layout is to be used only when this returns true.
bool ReadLayout(FILE* file, Layout& layout)
{
    uint8_t* header = layout.header;
    if (std::fread(header, kHeaderSize, 1, file) != 1) return false;
    const uint32_t bitsPerPixel = Read16(header + 28);
    const int32_t fileWidth = static_cast<int32_t>(Read32(header + 18));
    const int32_t fileHeight = static_cast<int32_t>(Read32(header + 22));
    // 0x4D42 is "BM" read as a little-endian number; the two reserved fields must be zero.
    if (Read16(header) != 0x4D42 || Read16(header + 6) != 0 || Read16(header + 8) != 0) return false;
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    // The field at byte 30 is the compression, where 0 means plain uncompressed pixels.
    if (fileWidth == 0 || Read32(header + 30) != 0) return false;
    // A negative width, or a height whose magnitude has no int32 value, has no meaning.
    if (fileWidth < 0 || fileHeight == INT32_MIN) return false;

    layout.bitsPerPixel = bitsPerPixel;
    layout.topDown = fileHeight < 0;
    layout.image.width = fileWidth;
    layout.image.height = layout.topDown ? -fileHeight : fileHeight;
    layout.image.type = bitsPerPixel == 8 ? GrayScale : Rgb24;

    // 64-bit sizes: width and height below 2^31 cannot overflow them.
    const uint64_t width = static_cast<uint64_t>(fileWidth);
    const uint64_t fileBytesPerPixel = bitsPerPixel / 8;
    // Width 5 at 24 bits gives 15 bytes, so 1 byte of padding and a row of 16. The outer % 4 turns
    // a padding of 4 into 0 for rows that already fit, such as width 4 with 12 bytes.
    const uint64_t padding = (4 - (width * fileBytesPerPixel) % 4) % 4;
    layout.rowLength = width * fileBytesPerPixel + padding;
    layout.dataBytes = layout.rowLength * static_cast<uint64_t>(layout.image.height);
    const uint64_t imageBytes = width * layout.image.height * (bitsPerPixel == 8 ? 1 : 3) + 1;
    // A height of 0 passes the earlier checks and is refused here, as dataBytes is then 0. The
    // extra byte in both sizes matches the + 1 in Read's allocations.
    return layout.dataBytes != 0 && CodecSupport::FitsInMemory(layout.dataBytes + 1) &&
           CodecSupport::FitsInMemory(imageBytes);
}

bool ReadHeader(FILE* file, ImageHeader& header, std::string& error)
{
    Layout layout;
    if (!ReadLayout(file, layout))
    {
        error = kUnreadable;
        return false;
    }
    header = layout.image;
    return true;
}

// Drops the pixels held so far before looking at the file, so a failed read does not leave the
// previous picture in place.
bool Read(FILE* file, CPixelImage& image)
{
    image.ReleasePixels();
    Layout layout;
    if (!ReadLayout(file, layout)) return false;
    image.width = layout.image.width;
    image.height = layout.image.height;
    image.type = layout.image.type;
    image.bytesPerPixel = image.type == GrayScale ? 1 : 3;

    // The pixel data starts at the header's offset when that is plausible (at
    // least past the fixed header, and the data fits after it); files written
    // with an info header larger than 40 bytes or a short palette need this.
    // Otherwise it directly follows the header, and the palette for 8 bits.
    const int64_t fileSize = CodecSupport::RemainingBytes(file) + static_cast<int64_t>(kHeaderSize);
    // RemainingBytes returns -1 on failure, which makes fileSize 53 and is caught here.
    if (fileSize < static_cast<int64_t>(kHeaderSize)) return false;
    const uint64_t dataBytes = layout.dataBytes;
    const uint64_t offset = Read32(layout.header + 10);
    // The fallback start: 54 + 1024 = 1078 for 8 bits, otherwise 54.
    uint64_t start = kHeaderSize + (layout.bitsPerPixel == 8 ? kPaletteSize : 0);
    // The offset is compared with fileSize first, so the unsigned subtraction after it cannot
    // wrap.
    if (offset >= kHeaderSize && offset <= static_cast<uint64_t>(fileSize) &&
        dataBytes <= static_cast<uint64_t>(fileSize) - offset)
        start = offset;
    // Needed for the fallback start, which has not been checked against the file's length yet.
    if (start > static_cast<uint64_t>(fileSize) || dataBytes > static_cast<uint64_t>(fileSize) - start)
        return false;
    if (std::fseek(file, static_cast<long>(start), SEEK_SET) != 0) return false;

    // ReadLayout has already checked this product, including the extra byte, against the largest
    // allocation.
    image.pixels = new uint8_t[static_cast<size_t>(image.width) * image.height * image.bytesPerPixel + 1];
    image.ownsMemory = true;
    std::unique_ptr<uint8_t[]> data(new uint8_t[dataBytes + 1]);
    // Reads the data as one item, so a short read returns 0 and counts as a failure.
    if (std::fread(data.get(), dataBytes, 1, file) != 1)
    {
        image.ReleasePixels();
        return false;
    }

    void (*copyRow)(const uint8_t*, uint8_t*, size_t) = layout.bitsPerPixel == 8    ? CopyGrayRow
                                                         : layout.bitsPerPixel == 24 ? CopyBgrRow<3>
                                                                                     : CopyBgrRow<4>;
    const size_t imageRowLength = static_cast<size_t>(image.width) * image.bytesPerPixel;
    for (int32_t i = 0; i < image.height; ++i)
    {
        // Rows in memory run top to bottom. In a bottom-up file of height 3, file row 0 lands in
        // image row 2.
        const int32_t row = layout.topDown ? i : image.height - 1 - i;
        copyRow(data.get() + i * layout.rowLength, image.pixels + row * imageRowLength,
                static_cast<size_t>(image.width));
    }
    return true;
}

bool Decode(FILE* file, CPixelImage& image, std::string& error)
{
    if (Read(file, image)) return true;
    error = kUnreadable;
    return false;
}

// The result reports only whether the picture fits the format. A failed write ends the row loop
// but still returns true; the state of the file tells the caller about it.
bool Encode(const CPixelImage& image, const ImageWriteOptions&, COutputFile& file, std::string& error)
{
    if (!CodecSupport::FitsFileFields(image))
    {
        error = "too large for a BMP file";
        return false;
    }
    const bool gray = image.type == GrayScale;
    const uint32_t width = static_cast<uint32_t>(image.width);
    const uint32_t fileBytesPerPixel = gray ? 1 : 3;
    // Rounds up to a multiple of 4: width 5 in colour gives (15 + 3) / 4 * 4 = 16. FitsFileFields
    // has bounded the padded total below 2^31, so the 32-bit products here do not wrap.
    const uint32_t rowLength = (width * fileBytesPerPixel + 3) / 4 * 4;
    const uint32_t dataBytes = rowLength * static_cast<uint32_t>(image.height);
    const uint32_t offset = kHeaderSize + (gray ? kPaletteSize : 0);

    // The remaining bytes start as zero, which already sets the reserved fields and the
    // compression that ReadLayout insists on.
    uint8_t header[kHeaderSize] = {'B', 'M'};
    Put32(header + 2, offset + dataBytes);
    Put32(header + 10, offset);
    Put32(header + 14, 40);  // BITMAPINFOHEADER
    Put32(header + 18, width);
    Put32(header + 22, static_cast<uint32_t>(image.height));  // positive: bottom row first
    Put16(header + 26, 1);
    Put16(header + 28, fileBytesPerPixel * 8);
    Put32(header + 34, dataBytes);
    Put32(header + 38, 2835);  // 72 dpi
    Put32(header + 42, 2835);
    if (gray) Put32(header + 46, 256);

    file.Write(header, sizeof header);
    if (gray)
    {
        // Entry i is i, i, i, 0, so each index shows as its own grey level and the samples can be
        // written unchanged as indices.
        uint8_t palette[kPaletteSize] = {};
        for (int i = 0; i < 256; ++i)
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
        file.Write(palette, sizeof palette);
    }
    std::unique_ptr<uint8_t[]> samples(new uint8_t[static_cast<size_t>(width) * image.bytesPerPixel]);
    // The parentheses zero the buffer. The copies below never touch the padding at its end, so the
    // file gets zeros there.
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowLength]());
    for (int32_t y = image.height - 1; y >= 0 && file.IsGood(); --y)
    {
        CodecSupport::InterleavedRow(image, y, samples.get());
        if (gray)
            std::memcpy(row.get(), samples.get(), width);
        else
            CopyBgrRow<3>(samples.get(), row.get(), width);
        file.Write(row.get(), rowLength);
    }
    return true;
}

bool Sniff(const uint8_t* head, size_t size)
{
    return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

}  // namespace

const CImageCodec BmpCodec::kCodec = {
    "bmp", "BMP", {".bmp"}, 5, true, true, Sniff, ReadHeader, Decode, Encode,
};
