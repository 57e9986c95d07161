/*
 * Checks how BMP and binary PNM files are read, both through CPixelImage and through the table of
 * core codecs. The input is either a file from the test data or bytes built here, for BMP by Bmp,
 * and written out by TempFile. Read adds the check that nothing is printed, and ExpectRejected
 * adds the checks on a refused file: no buffer left and no large array requested. That last figure
 * comes from a global counter, which has to be reset right before the read it is to measure.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/ImageCodec.h"
#include "image/PixelImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file written for one test, removed afterwards. Named after the running
// test so that parallel test processes never share one.
class TempFile
{
public:
    TempFile(const Bytes& bytes, const std::string& ending)
    {
        // There is a current test only while one runs, so a TempFile has to be created inside a
        // test.
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The counter separates several files of one test. The ending comes last because
        // ReadImageFile chooses its reader by it.
        path_ = (std::filesystem::temp_directory_path() /
                 ("velmora_" + std::string(info->name()) + "_" + testsupport::ProcessTag() + "_" +
                  std::to_string(counter_++) + ending))
                    .string();
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before a reader opens the file.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    // Copies by length, so zero bytes inside the text survive, as in the PNM samples that begin
    // with 0.
    TempFile(const std::string& text, const std::string& ending)
        : TempFile(Bytes(text.begin(), text.end()), ending)
    {
    }
    // A copy would delete the file while the other object still names it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    static int counter_;
    std::string path_;
};
int TempFile::counter_ = 0;

// Stores the low byte first, as BMP does: 0x0102 becomes 02 01. The caller must have sized the
// buffer; nothing is checked here.
void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A 54-byte BMP header (40-byte info header) followed by `body`.
Bytes Bmp(int32_t width, int32_t height, int bits, const Bytes& body, uint32_t offset = 54,
          uint32_t compression = 0)
{
    Bytes b(54 + body.size(), 0);
    // The body stands at 54 whatever `offset` says, which lets a test write a header that points
    // elsewhere.
    std::copy(body.begin(), body.end(), b.begin() + 54);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(54 + body.size()));
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits, so -2 is stored as FE FF FF FF.
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint32_t>(bits));
    Put32(b, 30, compression);
    return b;
}

// Reads through ReadImageFile and checks that nothing was printed.
bool Read(CPixelImage& image, const std::string& path)
{
    // Set inside the captured call. The check on the output is not fatal, so the result still
    // reaches the caller.
    bool ok = false;
    EXPECT_EQ(CapturedStdout([&] { ok = image.ReadImageFile(path.c_str()); }), "");
    return ok;
}

// The pointer and the ownership flag must be cleared together, so that nothing is left to free a
// second time.
void ExpectNoBuffer(const CPixelImage& image)
{
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(image.ownsMemory);
}

// The read fails, releases the image's buffer and never allocates more
// than a few kilobytes on the way, whatever sizes the header claims.
void ExpectRejected(const TempFile& file)
{
    // Starts with a buffer of its own, so that the null pointer afterwards proves a release.
    CPixelImage image(2, 2, Rgb24);
    // Reset after the image is made, so that its own buffer does not count.
    ResetLargestArrayAllocation();
    EXPECT_FALSE(Read(image, file.path()));
    ExpectNoBuffer(image);
    // Counts requests to array new alone; memory from malloc or a std::vector does not show here.
    EXPECT_LT(LargestArrayAllocation(), 4096u);
}

struct Fixture
{
    const char* name;
    int width, height;
    ImageType type;
    // The type cannot decide this: gray_7x5_v4.bmp holds a gray picture as Rgb24, and each of its
    // three channels must equal the gray pattern.
    bool grayPattern;
};

TEST(ImageFiles, ReadsFilesWrittenByImageMagick)
{
    // The widths vary the row padding of 24-bit BMP files: 7 pixels are 21 bytes padded to 24, 1
    // is 3 padded to 4, 3 are 9 padded to 12, and 641 are 1923 padded to 1924.
    const Fixture fixtures[] = {
        {"magick_default_24.bmp", 7, 5, Rgb24, false},  // 124-byte info header, pixels at 138
        {"rgb_7x5_bmp3.bmp", 7, 5, Rgb24, false},
        {"rgb_7x5_bmp3_32.bmp", 7, 5, Rgb24, false},
        {"rgb_7x5_topdown.bmp", 7, 5, Rgb24, false},
        {"gray_7x5_v4.bmp", 7, 5, Rgb24, true},         // 108-byte info header, pixels at 122
        {"rgb_w1_bmp3.bmp", 1, 4, Rgb24, false},
        {"rgb_w1_v5.bmp", 1, 4, Rgb24, false},
        {"rgb_w3_bmp3.bmp", 3, 2, Rgb24, false},
        {"rgb_w3_v5.bmp", 3, 2, Rgb24, false},
        {"rgb_w641_bmp3.bmp", 641, 2, Rgb24, false},
        {"rgb_w641_v5.bmp", 641, 2, Rgb24, false},
        {"rgb_7x5_comment.ppm", 7, 5, Rgb24, false},
        {"gray_7x5_comment.pgm", 7, 5, GrayScale, true},
        {"gray_7x5_crlf.pgm", 7, 5, GrayScale, true},
    };
    for (const Fixture& f : fixtures)
    {
        SCOPED_TRACE(f.name);
        CPixelImage image;
        ASSERT_TRUE(Read(image, DataPath(f.name)));
        // Fatal, because the loops below index the image by the expected size and would leave a
        // smaller buffer.
        ASSERT_EQ(image.width, f.width);
        ASSERT_EQ(image.height, f.height);
        EXPECT_EQ(image.type, f.type);
        EXPECT_EQ(image.bytesPerPixel, f.type == GrayScale ? 1 : 3);
        EXPECT_TRUE(image.ownsMemory);
        // Mismatches are counted, so a broken reader gives one failure per file and not one per
        // sample.
        int wrong = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int c = 0; c < image.bytesPerPixel; ++c)
                {
                    const uint8_t expected = f.grayPattern ? PatternGray(x, y) : PatternColour(x, y, c);
                    wrong += Sample(image, x, y, c) != expected;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// 8-bit files give the raw palette indices; looked up in the file's own
// palette they must give the pattern back, whatever the palette's length.
TEST(ImageFiles, PaletteBmpGivesIndices)
{
    for (const char* name : {"palette_7x5_bmp3.bmp", "palette_7x5_v5.bmp", "palette_7x5_short.bmp"})
    {
        SCOPED_TRACE(name);
        const Bytes file = ReadAll(DataPath(name));
        // The palette follows the 14-byte file header and the info header, whose size is read from
        // its low two bytes: 40 gives 54, 124 gives 138.
        const size_t palette = 14 + file[14] + (file[15] << 8);
        CPixelImage image;
        ASSERT_TRUE(Read(image, DataPath(name)));
        ASSERT_EQ(image.type, GrayScale);
        ASSERT_EQ(image.bytesPerPixel, 1);
        ASSERT_EQ(image.width, 7);
        ASSERT_EQ(image.height, 5);
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
            {
                // An entry takes four bytes in the order blue, green, red, unused, so index 5
                // starts 20 bytes in and entry[2] is compared with channel 0.
                const uint8_t* entry = &file[palette + 4 * image.pixels[y * 7 + x]];
                wrong += entry[2] != PatternColour(x, y, 0) || entry[1] != PatternColour(x, y, 1) ||
                         entry[0] != PatternColour(x, y, 2);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageFiles, SmallBmpRowOrderPaddingAndChannelOrder)
{
    // 2 x 2, 24 bits: rows of 6 bytes plus 2 of padding, stored bottom row first.
    const Bytes body = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    // The stored pixel 1, 2, 3 is blue, green, red and comes out as 3, 2, 1. The row stored first
    // ends up last, and no 0xEE of the padding may appear.
    const uint8_t bottomFirst[] = {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4};
    const uint8_t topFirst[] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    // A negative height means that the top row is stored first; the image still reports a height
    // of 2.
    for (int32_t height : {2, -2})
    {
        TempFile file(Bmp(2, height, 24, body), ".bmp");
        CPixelImage image;
        ASSERT_TRUE(Read(image, file.path()));
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(0, std::memcmp(image.pixels, height > 0 ? bottomFirst : topFirst, 12));
    }

    // 32 bits: the fourth byte is dropped; no padding.
    TempFile wide(Bmp(2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8}), ".bmp");
    CPixelImage image;
    ASSERT_TRUE(Read(image, wide.path()));
    EXPECT_EQ(image.type, Rgb24);
    EXPECT_EQ(image.bytesPerPixel, 3);
    const uint8_t expected[] = {3, 2, 1, 7, 6, 5};
    EXPECT_EQ(0, std::memcmp(image.pixels, expected, 6));
}

TEST(ImageFiles, BmpOffsetHonouredOnlyWhenPlausible)
{
    const Bytes row = {1, 2, 3, 0};  // one 24-bit pixel, one padding byte
    struct Case
    {
        uint32_t offset;
        size_t gap;  // bytes between header and pixel data
        // The first sample expected: 3 if the pixel was found, 0xAA if the filler of the gap was
        // read in its place.
        uint8_t red;
    };
    // With a gap of 4 the file has 54 + 8 = 62 bytes, and the padded row needs 4. From 58 it just
    // fits; from 59 it would end at 63, so the reader falls back to 54, where the filler stands.
    const Case cases[] = {
        {54, 0, 3},
        {58, 4, 3},           // pixels after a larger info header
        {0, 0, 3},            // below 54: fixed position
        {53, 0, 3},
        {0x7FFFFFF0, 0, 3},   // past the file: fixed position
        {59, 4, 0xAA},        // data would not fit after 59: read from 54
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        Bytes body(c.gap + row.size(), 0xAA);
        std::copy(row.begin(), row.end(), body.begin() + c.gap);
        TempFile file(Bmp(1, 1, 24, body, c.offset), ".bmp");
        CPixelImage image;
        ASSERT_TRUE(Read(image, file.path()));
        EXPECT_EQ(image.pixels[0], c.red);
    }

    // 8 bits with a 1024-byte palette and offset 1078, or a useless offset.
    for (uint32_t offset : {1078u, 0u})
    {
        // 1024 bytes of palette and one row of a single pixel padded to 4. After the 54 header
        // bytes the pixel is at 1078, which must also be found when the offset says 0. The filler
        // 0x55 would show a read from the palette.
        Bytes body(1028, 0x55);
        body[1024] = 9;
        body[1025] = body[1026] = body[1027] = 0;
        TempFile file(Bmp(1, 1, 8, body, offset), ".bmp");
        CPixelImage image;
        ASSERT_TRUE(Read(image, file.path()));
        EXPECT_EQ(image.pixels[0], 9);
    }
}

TEST(ImageFiles, RejectsUnsupportedOrDamagedBmp)
{
    const Bytes row(4, 7);
    Bytes badSignature = Bmp(1, 1, 24, row);
    badSignature[1] = 'A';
    Bytes reserved1 = Bmp(1, 1, 24, row);
    // Bytes 6 to 9 are the two reserved fields. This sets the first byte of the one, and the next
    // case the last byte of the other.
    reserved1[6] = 1;
    Bytes reserved2 = Bmp(1, 1, 24, row);
    reserved2[9] = 1;
    Bytes shortHeader = Bmp(1, 1, 24, {});
    // An empty body leaves exactly the 54 header bytes, so 53 is one too few.
    shortHeader.resize(53);
    // A row of 9 bytes is padded to 12, so two rows need 24 bytes and get 23. Only padding is
    // missing, and the file is refused all the same.
    Bytes truncated = Bmp(3, 2, 24, Bytes(2 * 12 - 1, 0));  // one byte short
    struct Case
    {
        const char* what;
        Bytes file;
    };
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot simply be negated like other
    // top-down heights. Two of the huge sizes would look harmless in 32-bit arithmetic: 0x40000000
    // pixels of 4 bytes and 65536 x 65536 both come to 2^32, which wraps to 0.
    const Case cases[] = {
        {"signature", badSignature},
        {"reserved 1", reserved1},
        {"reserved 2", reserved2},
        {"header cut short", shortHeader},
        {"empty file", {}},
        {"1 bit", Bmp(1, 1, 1, row)},
        {"4 bits", Bmp(1, 1, 4, row)},
        {"16 bits", Bmp(1, 1, 16, row)},
        {"run-length", Bmp(1, 1, 8, Bytes(1028, 0), 1078, 1)},
        {"bit fields", Bmp(1, 1, 32, row, 54, 3)},
        {"width 0", Bmp(0, 1, 24, row)},
        {"height 0", Bmp(1, 0, 24, row)},
        {"negative width", Bmp(-1, 1, 24, row)},
        {"height INT32_MIN", Bmp(1, INT32_MIN, 24, row)},
        {"pixel data truncated", truncated},
        {"8 bits without palette", Bmp(1, 1, 8, row, 0)},
        // Headers asking for gigabytes in a file of a few bytes.
        {"huge 24", Bmp(INT32_MAX, INT32_MAX, 24, Bytes(6, 0))},
        {"huge 32", Bmp(0x40000000, 4, 32, Bytes(6, 0))},
        {"huge top-down", Bmp(100000, -100000, 24, Bytes(6, 0))},
        {"huge 8", Bmp(65536, 65536, 8, Bytes(1030, 0), 1078)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The temporary file exists until the call returns and is then removed, so the cases do
        // not pile up on disk.
        ExpectRejected(TempFile(c.file, ".bmp"));
    }
}

TEST(ImageFiles, RejectsFormatsImageMagickWritesButTheReaderDoesNot)
{
    for (const char* name : {"rgb_7x5_bitfields_32.bmp", "gray16_7x5.pgm", "rgb_7x5_plain.ppm"})
    {
        SCOPED_TRACE(name);
        CPixelImage image;
        EXPECT_FALSE(Read(image, DataPath(name)));
        ExpectNoBuffer(image);
    }
}

TEST(ImageFiles, PnmHeaderTokensAndSamples)
{
    // One comment line after the magic, 4 x 2 x 3 samples copied in order.
    std::string samples;
    // The samples run from 0 to 230 in steps of 10. The second is a line feed, so a reader
    // treating the samples as text would be caught.
    for (int i = 0; i < 24; ++i) samples += static_cast<char>(i * 10);
    TempFile p6("P6\n# a comment\n4 2 255\n" + samples, ".ppm");
    CPixelImage image;
    ASSERT_TRUE(Read(image, p6.path()));
    EXPECT_EQ(image.type, Rgb24);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.pixels), 24), samples);

    struct Case
    {
        const char* what;
        std::string header;
        int width, height;
        // Shows where the reader thinks the header ends, since the samples "xyz" follow it
        // directly.
        char first;  // expected first sample
    };
    // Exactly one separator is taken after the last token. With CR LF the CR ends 255 and the LF
    // is already the first sample, though between tokens the pair is skipped.
    const Case cases[] = {
        {"several comment lines", "P5\n#a\n#b\n#\n3 1 255\n", 3, 1, 'x'},
        {"comment between tokens", "P5 3\n# c\n1 255\n", 3, 1, 'x'},
        {"CR ends a token", "P5\r3\r1\r255\r", 3, 1, 'x'},
        {"CR LF after the last token", "P5\r\n3\r\n1\r\n255\r\n", 3, 1, '\n'},
        {"15-character token", "P5 000000000000003 1 255 ", 3, 1, 'x'},
        {"space-separated tokens", "P5   3    1  255 ", 3, 1, 'x'},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFile file(c.header + "xyz", ".pgm");
        CPixelImage gray;
        ASSERT_TRUE(Read(gray, file.path()));
        EXPECT_EQ(gray.type, GrayScale);
        EXPECT_EQ(gray.bytesPerPixel, 1);
        EXPECT_EQ(gray.width, c.width);
        EXPECT_EQ(gray.height, c.height);
        EXPECT_EQ(gray.pixels[0], static_cast<uint8_t>(c.first));
    }
}

TEST(ImageFiles, LargePgmAndMagicOverEnding)
{
    TempFile large("P5\n1024 768\n255\n" + std::string(1024 * 768, 'g'), ".pgm");
    CPixelImage gray;
    ASSERT_TRUE(Read(gray, large.path()));
    EXPECT_EQ(gray.width, 1024);
    EXPECT_EQ(gray.height, 768);
    // Index 786431 is the last sample, so the whole body must have arrived.
    EXPECT_EQ(gray.pixels[1024 * 768 - 1], 'g');

    // The magic decides, not the ending.
    TempFile colour("P6 1 1 255\nRGB", ".PGM");
    CPixelImage image;
    ASSERT_TRUE(Read(image, colour.path()));
    EXPECT_EQ(image.type, Rgb24);
    EXPECT_EQ(image.bytesPerPixel, 3);
}

TEST(ImageFiles, RejectsBadPnm)
{
    // More samples than a 1 x 1 picture needs, so the small cases that use it are not refused
    // merely for being too short.
    const std::string body(64, 'x');
    struct Case
    {
        const char* what;
        std::string file;
    };
    // A token may have 15 characters but not 16, even if its value is 1. In the last case
    // 1431655766 x 3 is 2^32 + 2, which would wrap to 2 in 32 bits and seem to fit the 64 bytes.
    // The truncated case gives 11 samples where 2 x 2 x 3 = 12 are due.
    const Case cases[] = {
        {"P3 text", "P3\n1 1 255\n1 2 3\n"},
        {"P2 text", "P2\n1 1 255\n1\n"},
        {"P1 bitmap", "P1\n1 1\n1\n"},
        {"P4 bitmap", "P4\n8 1\n" + body},
        {"not P", "Q5\n1 1 255\n" + body},
        {"empty file", ""},
        {"16-bit maximum", "P5\n1 1 65535\n" + body},
        {"maximum 254", "P5\n1 1 254\n" + body},
        {"width 0", "P5\n0 1 255\n" + body},
        {"height 0", "P5\n1 0 255\n" + body},
        {"negative width", "P5\n-1 1 255\n" + body},
        {"16-character token", "P5\n0000000000000001 1 255\n" + body},
        {"non-numeric token", "P5\nabc 1 255\n" + body},
        {"number with a tail", "P5\n1x 1 255\n" + body},
        {"hash inside a token", "P5\n1# 1 255\n" + body},
        {"tab is no separator", "P5\t1 1 255\n" + body},
        {"out of int range", "P5\n99999999999 1 255\n" + body},
        {"empty token after comment", "P5\n# c\n 1 1 255\n" + body},
        {"ends in a comment", "P5\n# no line end"},
        {"ends in a token", "P5 1 1 255"},
        {"ends before the tokens", "P5\n1 "},
        {"samples truncated", "P6\n2 2 255\n" + std::string(11, 'x')},
        {"huge sizes", "P5\n2147483647 2147483647 255\n" + body},
        {"overflowing sizes", "P6\n1431655766 1 255\n" + body},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ExpectRejected(TempFile(c.file, ".ppm"));
    }
}

TEST(ImageFiles, EndingChoosesTheReader)
{
    const Bytes bmp = ReadAll(DataPath("rgb_7x5_bmp3.bmp"));
    // Only all lower and all upper case are taken here; the mixed ".Bmp" further down is not.
    for (const char* ending : {".bmp", ".BMP"})
    {
        TempFile file(bmp, ending);
        CPixelImage image;
        EXPECT_TRUE(Read(image, file.path())) << ending;
    }
    // A BMP named as PNM goes to the PNM reader, which refuses it.
    TempFile misnamed(bmp, ".ppm");
    CPixelImage image;
    EXPECT_FALSE(Read(image, misnamed.path()));

    // Unrecognised endings leave the image exactly as it was.
    for (const char* ending : {".Bmp", ".jpg", ".bmpx", ""})
    {
        SCOPED_TRACE(ending);
        TempFile file(bmp, ending);
        // A planar 3 x 2 image differs from the file in size and type, so any change would show.
        // Unlike a read refused by a chosen reader, this one must not release the buffer.
        CPixelImage kept(3, 2, Rgb24Planar);
        // The address is kept to show that the buffer is the same one, not a new one of equal
        // size.
        uint8_t* buffer = kept.pixels;
        EXPECT_FALSE(Read(kept, file.path()));
        EXPECT_EQ(kept.pixels, buffer);
        EXPECT_TRUE(kept.ownsMemory);
        EXPECT_EQ(kept.width, 3);
        EXPECT_EQ(kept.type, Rgb24Planar);
    }
}

TEST(ImageFiles, MissingFileAndRereadReplaceTheBuffer)
{
    CPixelImage image;
    ASSERT_TRUE(Read(image, DataPath("rgb_7x5_bmp3.bmp")));
    // The same image goes from three bytes per pixel to one, so type and layout must be replaced
    // along with the buffer.
    ASSERT_TRUE(Read(image, DataPath("gray_7x5_comment.pgm")));
    EXPECT_EQ(image.type, GrayScale);
    EXPECT_EQ(image.bytesPerPixel, 1);
    // A file that cannot be opened also costs the image the buffer of the last good read.
    EXPECT_FALSE(Read(image, DataPath("no_such_file.bmp")));
    ExpectNoBuffer(image);
    // The readers are called directly here, past the choice by ending, on an image that has no
    // buffer any more.
    EXPECT_FALSE(image.ReadBmpFile(DataPath("no_such_file.bmp").c_str()));
    EXPECT_FALSE(image.ReadPnmFile(DataPath("no_such_file.pgm").c_str()));
}

}  // namespace

// The core's codecs through the table, as ImageFiles takes them: each file is
// claimed by its own codec alone, and its header read on its own gives what
// decoding gives; a header claiming more than the file holds is still
// measured, without allocating, while decoding refuses it.
TEST(ImageFiles, CoreCodecsTellTheirFilesAndMeasureThem)
{
    const Bytes noise(6, 0);
    // A header alone, claiming 600 million samples with none behind it.
    std::string pgmText = "P5\n30000 20000\n255\n";
    const struct
    {
        const char* what;
        Bytes file;
        const char* codec;
        // Expected from readHeader even where decoding fails. The height is given without sign, so
        // -20000 in the file is 20000 here.
        ImageHeader header;
        bool decodes;
    } cases[] = {
        {"rgb_7x5_bmp3.bmp", ReadAll(DataPath("rgb_7x5_bmp3.bmp")), "bmp", {7, 5, Rgb24}, true},
        {"palette_7x5_bmp3.bmp", ReadAll(DataPath("palette_7x5_bmp3.bmp")), "bmp", {7, 5, GrayScale}, true},
        {"gray_7x5_comment.pgm", ReadAll(DataPath("gray_7x5_comment.pgm")), "pgm", {7, 5, GrayScale}, true},
        {"rgb_7x5_comment.ppm", ReadAll(DataPath("rgb_7x5_comment.ppm")), "ppm", {7, 5, Rgb24}, true},
        {"huge top-down BMP", Bmp(30000, -20000, 24, noise), "bmp", {30000, 20000, Rgb24}, false},
        {"huge PGM", Bytes(pgmText.begin(), pgmText.end()), "pgm", {30000, 20000, GrayScale}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // All codecs are asked and the claims collected, so a file claimed twice fails just like
        // one claimed by none.
        std::vector<const CImageCodec*> claimed;
        for (const CImageCodec* codec : CImageCodec::CoreCodecs())
            if (codec->sniff(c.file.data(), std::min(c.file.size(), CImageCodec::kSniffBytes)))
                claimed.push_back(codec);
        ASSERT_EQ(claimed.size(), 1u);
        EXPECT_STREQ(claimed[0]->name, c.codec);

        TempFile file(c.file, "");
        // Binary mode, since text mode under Windows would alter line ends within the samples.
        FILE* stream = std::fopen(file.path(), "rb");
        ASSERT_NE(stream, nullptr);
        ImageHeader header;
        std::string error;
        // Not reset again before decoding, so the second check of the limit covers both steps.
        ResetLargestArrayAllocation();
        ASSERT_TRUE(claimed[0]->readHeader(stream, header, error)) << error;
        EXPECT_LT(LargestArrayAllocation(), 4096u);
        EXPECT_EQ(header.width, c.header.width);
        EXPECT_EQ(header.height, c.header.height);
        EXPECT_EQ(header.type, c.header.type);

        // Reading the header moved the stream on, and decode has to start at the first byte.
        std::rewind(stream);
        CPixelImage image;
        EXPECT_EQ(claimed[0]->decode(stream, image, error), c.decodes);
        // Closed before the TempFile goes out of scope, because Windows does not remove a file
        // that is still open.
        std::fclose(stream);
        if (c.decodes)
        {
            EXPECT_TRUE(image.width == header.width && image.height == header.height && image.type == header.type);
        }
        else
        {
            EXPECT_LT(LargestArrayAllocation(), 4096u);
        }
    }
}

TEST(ImageFiles, CoreCodecsSayWhyTheyRefuseAHeader)
{
    // Both have the header form of a PGM file, one with text samples and one with a 16-bit
    // maximum, so each must get its own reason.
    const std::string plain = "P2\n1 1\n255\n0\n", wide = "P5\n1 1\n65535\n";
    const struct
    {
        const char* what;
        Bytes file;
        std::string error;
    } cases[] = {
        {"16-bit BMP", Bmp(1, 1, 16, Bytes(4, 0)), "corrupt, truncated or unsupported BMP file"},
        {"BMP header cut short", Bytes{'B', 'M', 0, 0}, "corrupt, truncated or unsupported BMP file"},
        {"text PGM", Bytes(plain.begin(), plain.end()),
         "text and bitmap PNM files are not supported (binary P5 and P6 only)"},
        {"16-bit PGM", Bytes(wide.begin(), wide.end()),
         "corrupt, truncated or unsupported PGM/PPM file (8-bit binary only)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CImageCodec* codec = nullptr;
        for (const CImageCodec* candidate : CImageCodec::CoreCodecs())
            if (candidate->sniff(c.file.data(), c.file.size())) codec = candidate;
        // A codec has to claim even a file it will refuse, such as the P2 text or the 4-byte BMP,
        // or none would be there to give the reason.
        ASSERT_NE(codec, nullptr);
        TempFile file(c.file, "");
        FILE* stream = std::fopen(file.path(), "rb");
        ASSERT_NE(stream, nullptr);
        ImageHeader header;
        std::string error;
        EXPECT_FALSE(codec->readHeader(stream, header, error));
        std::fclose(stream);
        // The whole text is compared, so rewording a message in a codec means changing it here
        // too.
        EXPECT_EQ(error, c.error);
    }
}
