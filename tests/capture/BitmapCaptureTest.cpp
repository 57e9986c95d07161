/*
 * Checks a capture class that serves still images from disk as if they came from one or two
 * cameras. Each test writes small BMP or PGM files with known samples into the temporary
 * directory, opens a CBitmapCapture on them and compares the captured bytes with what was written.
 * The file writers and the planar conversion are kept here, so expected values do not depend on
 * the reader under test. Printed output is caught between BeginCapture and EndCapture, because
 * some failures must be silent and others must print one exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/BitmapCapture.h"
#include "image/PixelImage.h"
#include "tests/support/MappingTestSupport.h"

namespace {

// The running test's name goes into the path, so tests sharing the temporary directory do not
// overwrite each other's files: GreyLeftAndColourRight gets
// capture_GreyLeftAndColourRight_left.pgm. It needs a running test, since current_test_info is
// null outside one.
std::string TestPath(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "capture_" + info->name() + "_" + name;
}

// BMP fields are little-endian, so the low byte goes first; Put32 builds on the same order, and
// 0x12345678 becomes 78 56 34 12.
void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this function;
// the calling test carries on with the failure recorded.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

// Bottom-up BMP, 24 bits from interleaved R, G, B samples or 8 bits with a
// grey palette from grey samples.
void WriteBmp(const std::string& path, int w, int h, int bits, const std::vector<uint8_t>& samples)
{
    const int bpp = bits / 8;
    // BMP rows are padded to a multiple of four bytes: 7 colour pixels take 21 bytes, so row is 24
    // and three zeros follow the samples.
    const int row = (w * bpp + 3) / 4 * 4;
    const int palette = bits == 8 ? 1024 : 0;
    std::vector<uint8_t> b = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header. A 7 x 5 colour image gives 54 +
    // 0 + 24 * 5 = 174 bytes.
    Put32(b, 54 + palette + row * h);
    Put32(b, 0);
    Put32(b, 54 + palette);
    Put32(b, 40);
    Put32(b, w);
    Put32(b, h);
    Put16(b, 1);
    Put16(b, bits);
    // Six zero fields, from the compression to the palette counts: uncompressed pixels, and for 8
    // bits a full palette of 256 entries.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // Entry i has blue, green and red all equal to i, so a palette index is also its grey value.
    for (int i = 0; i < palette / 4; ++i) Put32(b, i * 0x010101u);
    // A positive height means the bottom row is stored first, and counting c down turns R, G, B
    // into the B, G, R order of the format.
    for (int y = h - 1; y >= 0; --y)
    {
        for (int x = 0; x < w; ++x)
            for (int c = bpp - 1; c >= 0; --c) b.push_back(samples[(y * w + x) * bpp + c]);
        for (int p = w * bpp; p < row; ++p) b.push_back(0);
    }
    WriteFile(path, b);
}

void WritePgm(const std::string& path, int w, int h, const std::vector<uint8_t>& samples)
{
    std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> b(header.begin(), header.end());
    b.insert(b.end(), samples.begin(), samples.end());
    WriteFile(path, b);
}

// Repeatable samples that wrap at 256: index 5 with seed 1 gives 35 + 31 + 1 = 67. Seeds 1 and 2
// differ by 31 at every index, so swapped left and right images would show.
std::vector<uint8_t> Pattern(int w, int h, int channels, int seed)
{
    std::vector<uint8_t> s(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + seed * 31 + i / 5);
    return s;
}

// Gathers all red samples, then all green, then all blue; n is the pixel count. The green of pixel
// 1 moves from index 4 to n + 1.
std::vector<uint8_t> ToPlanar(const std::vector<uint8_t>& rgb, int n)
{
    std::vector<uint8_t> p(rgb.size());
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) p[c * n + i] = rgb[i * 3 + c];
    return p;
}

const char* const kMismatch = "error: images are not compatible in CBitmapCapture::CaptureImage\n";

// The camera count is left out, as it is known from construction and does not depend on Open.
void ExpectClosed(CBitmapCapture& capture)
{
    EXPECT_EQ(capture.QueryWidth(), -1);
    EXPECT_EQ(capture.QueryHeight(), -1);
    EXPECT_EQ(capture.QueryImageType(), -1);
}

// Create it inside a test, because its paths come from TestPath. Write replaces both files under
// the same names and updates leftRgb and rightRgb with them, so the expected samples stay in step
// with the disk.
struct ColourPair
{
    static constexpr int w = 640, h = 480;
    std::string left, right;
    std::vector<uint8_t> leftRgb, rightRgb;
    explicit ColourPair(int leftSeed = 1, int rightSeed = 2)
        : left(TestPath("left.bmp")), right(TestPath("right.bmp"))
    {
        Write(leftSeed, rightSeed);
    }
    void Write(int leftSeed, int rightSeed)
    {
        leftRgb = Pattern(w, h, 3, leftSeed);
        rightRgb = Pattern(w, h, 3, rightSeed);
        WriteBmp(left, w, h, 24, leftRgb);
        WriteBmp(right, w, h, 24, rightRgb);
    }
};

}  // namespace

TEST(BitmapCapture, BeforeOpenNothingIsReportedOrCaptured)
{
    CBitmapCapture two("missing_left.bmp", "missing_right.bmp");
    CBitmapCapture one("missing_left.bmp");
    ExpectClosed(two);
    ExpectClosed(one);
    EXPECT_EQ(two.QueryCameraCount(), 2);
    EXPECT_EQ(one.QueryCameraCount(), 1);

    CPixelImage a(4, 4, Rgb24), b(4, 4, Rgb24);
    CPixelImage* images[2] = {&a, &b};
    testsupport::BeginCapture();
    EXPECT_FALSE(two.CaptureImage(images));
    EXPECT_FALSE(two.Open());
    EXPECT_FALSE(two.CaptureImage(images));
    CBitmapCapture noPath(nullptr);
    EXPECT_FALSE(noPath.Open());
    EXPECT_EQ(testsupport::EndCapture(), "");
    ExpectClosed(two);
}

TEST(BitmapCapture, ColourPairIsServedInterleavedAndPlanar)
{
    ColourPair files;
    CBitmapCapture capture(files.left.c_str(), files.right.c_str());
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(capture.QueryWidth(), 640);
    EXPECT_EQ(capture.QueryHeight(), 480);
    EXPECT_EQ(capture.QueryImageType(), Rgb24);
    EXPECT_EQ(capture.QueryCameraCount(), 2);

    const int n = files.w * files.h;
    // The capture is opened once for both layouts, so the planar pass starts after two calls of
    // Close and still has to get its frames.
    for (ImageType type : {Rgb24, Rgb24Planar})
    {
        SCOPED_TRACE(type);
        CPixelImage a(files.w, files.h, type), b(files.w, files.h, type);
        CPixelImage* images[2] = {&a, &b};
        // Every capture hands out the same frames; Close changes nothing.
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_TRUE(capture.CaptureImage(images));
            const bool planar = type == Rgb24Planar;
            EXPECT_EQ(testsupport::Bytes(a), planar ? ToPlanar(files.leftRgb, n) : files.leftRgb);
            EXPECT_EQ(testsupport::Bytes(b), planar ? ToPlanar(files.rightRgb, n) : files.rightRgb);
            capture.Close();
        }
    }
}

TEST(BitmapCapture, ImageOfAnotherFormatIsRefused)
{
    ColourPair files;
    CBitmapCapture capture(files.left.c_str(), files.right.c_str());
    ASSERT_TRUE(capture.Open());
    struct Case
    {
        int leftW;
        ImageType leftType;
        int rightW;
        ImageType rightType;
        // Whether the left image has been written by the time the call fails. The left one is
        // handled first, so a mismatch on the right alone still leaves the left filled.
        bool leftFilled;
    };
    const Case cases[] = {
        {640, GrayScale, 640, GrayScale, false},
        {639, Rgb24, 640, Rgb24, false},
        {640, Rgb24, 640, GrayScale, true},
        {640, Rgb24Planar, 641, Rgb24Planar, true},
    };
    for (const Case& c : cases)
    {
        CPixelImage a(c.leftW, files.h, c.leftType), b(c.rightW, files.h, c.rightType);
        const size_t size = static_cast<size_t>(c.leftW) * files.h * a.bytesPerPixel;
        std::fill(a.pixels, a.pixels + size, 0xEE);
        CPixelImage* images[2] = {&a, &b};
        testsupport::BeginCapture();
        EXPECT_FALSE(capture.CaptureImage(images));
        EXPECT_EQ(testsupport::EndCapture(), kMismatch);
        // The 0xEE fill marks untouched memory: a refused left image must keep it in both probed
        // bytes. A filled one differs at index 1, where the pattern gives 38 interleaved or 52
        // planar.
        EXPECT_EQ(a.pixels[1] != 0xEE || a.pixels[size - 1] != 0xEE, c.leftFilled) << c.leftType;
    }
}

// Unlike a mismatch in CaptureImage, a failed Open prints nothing, and the capture then reports
// itself closed. The right file here is just one row shorter.
TEST(BitmapCapture, SizeMismatchOrMissingFileFailsSilently)
{
    ColourPair files;
    const std::string shorter = TestPath("short.bmp");
    WriteBmp(shorter, 640, 479, 24, Pattern(640, 479, 3, 3));
    CBitmapCapture capture(files.left.c_str(), shorter.c_str());
    CBitmapCapture missing(files.left.c_str(), TestPath("none.bmp").c_str());
    CBitmapCapture unknownEnding(TestPath("left.png").c_str());
    testsupport::BeginCapture();
    EXPECT_FALSE(capture.Open());
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(unknownEnding.Open());
    EXPECT_EQ(testsupport::EndCapture(), "");
    ExpectClosed(capture);
    ExpectClosed(missing);
    ExpectClosed(unknownEnding);
}

// Frames from the earlier successful Open must not survive a failed one, or a caller would go on
// receiving old images.
TEST(BitmapCapture, FailedReopenClosesTheCapture)
{
    ColourPair files;
    CBitmapCapture capture(files.left.c_str(), files.right.c_str());
    ASSERT_TRUE(capture.Open());
    remove(files.right.c_str());
    EXPECT_FALSE(capture.Open());
    ExpectClosed(capture);
    CPixelImage a(files.w, files.h, Rgb24), b(files.w, files.h, Rgb24);
    CPixelImage* images[2] = {&a, &b};
    EXPECT_FALSE(capture.CaptureImage(images));
}

TEST(BitmapCapture, GreyLeftAndColourRight)
{
    const int w = 7, h = 5;  // odd width: padded BMP rows
    const std::string left = TestPath("left.pgm"), right = TestPath("right.bmp");
    const std::vector<uint8_t> grey = Pattern(w, h, 1, 4);
    WritePgm(left, w, h, grey);
    WriteBmp(right, w, h, 24, Pattern(w, h, 3, 5));
    CBitmapCapture capture(left.c_str(), right.c_str());
    ASSERT_TRUE(capture.Open());
    // With mixed files the reported type is that of the left image; only the colour side has a
    // planar copy.
    EXPECT_EQ(capture.QueryImageType(), GrayScale);
    EXPECT_EQ(capture.leftPlanar, nullptr);
    EXPECT_NE(capture.rightPlanar, nullptr);

    CPixelImage a(w, h, GrayScale), b(w, h, GrayScale);
    CPixelImage* images[2] = {&a, &b};
    testsupport::BeginCapture();
    EXPECT_FALSE(capture.CaptureImage(images));
    EXPECT_EQ(testsupport::EndCapture(), kMismatch);
    // The call failed on the colour right image, yet the grey left one was already delivered.
    EXPECT_EQ(testsupport::Bytes(a), grey);
}

TEST(BitmapCapture, OneCameraTouchesOnlyTheFirstImage)
{
    const int w = 5, h = 3;
    const std::string path = TestPath("only.bmp");
    const std::vector<uint8_t> rgb = Pattern(w, h, 3, 6);
    WriteBmp(path, w, h, 24, rgb);
    CBitmapCapture capture(path.c_str());
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(capture.QueryCameraCount(), 1);
    EXPECT_EQ(capture.rightImage, nullptr);

    CPixelImage a(w, h, Rgb24);
    // The null second entry shows that a single-camera capture succeeds without needing a right
    // image.
    CPixelImage* images[2] = {&a, nullptr};
    testsupport::BeginCapture();
    EXPECT_TRUE(capture.CaptureImage(images));
    EXPECT_EQ(testsupport::EndCapture(), "");
    EXPECT_EQ(testsupport::Bytes(a), rgb);
}

TEST(BitmapCapture, ReopenReadsTheFilesAnew)
{
    ColourPair files;
    CBitmapCapture capture(files.left.c_str(), files.right.c_str());
    ASSERT_TRUE(capture.Open());
    files.Write(8, 9);
    ASSERT_TRUE(capture.Open());
    const int n = files.w * files.h;
    CPixelImage a(files.w, files.h, Rgb24Planar), b(files.w, files.h, Rgb24Planar);
    CPixelImage* images[2] = {&a, &b};
    ASSERT_TRUE(capture.CaptureImage(images));
    EXPECT_EQ(testsupport::Bytes(a), ToPlanar(files.leftRgb, n));
    EXPECT_EQ(testsupport::Bytes(b), ToPlanar(files.rightRgb, n));

    // A colour file replaced by a grey one of the same size: the old planar
    // copy must not be served any more.
    const std::vector<uint8_t> grey = Pattern(files.w, files.h, 1, 10);
    WriteBmp(files.left, files.w, files.h, 8, grey);
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(capture.QueryImageType(), GrayScale);
    EXPECT_EQ(capture.leftPlanar, nullptr);
    testsupport::BeginCapture();
    // The buffers are still planar colour, which the left file no longer offers.
    EXPECT_FALSE(capture.CaptureImage(images));
    EXPECT_EQ(testsupport::EndCapture(), kMismatch);
    CPixelImage g(files.w, files.h, GrayScale), c(files.w, files.h, Rgb24);
    CPixelImage* mixed[2] = {&g, &c};
    ASSERT_TRUE(capture.CaptureImage(mixed));
    EXPECT_EQ(testsupport::Bytes(g), grey);
    EXPECT_EQ(testsupport::Bytes(c), files.rightRgb);
}
