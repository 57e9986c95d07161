/*
 * Checks the image codecs from both sides: files made by other programs must decode to known
 * samples, and files written here must be read alike by OpenCV and ImageMagick, which run as child
 * processes. Tests build a picture with Pattern or NoisyPicture, send it through ImageFiles or
 * PngCodec and compare the result with SameSamples. Bad input is made by patching the bytes of
 * good files; where PNG content is patched, FixChecksum has to run afterwards so that the reader
 * gets past the checksum to the damage under test. Tests that write files do so in a TestDir of
 * their own, so they do not depend on each other's order.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/JpegCodec.h"
#include "io/PngCodec.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void WriteAll(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader or child process started next finds the whole file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares through Sample and leaves the image type out, so a planar picture can equal its
// interleaved copy. The tests that care about the type check it separately.
bool SameSamples(const CPixelImage& a, const CPixelImage& b)
{
    // Has to come before the loops, which index both images by the bounds of the first.
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.bytesPerPixel; ++c)
                if (Sample(a, x, y, c) != Sample(b, x, y, c)) return false;
    return true;
}

// The caller owns the returned image; the tests put it straight into a unique_ptr.
CPixelImage* Pattern(int width, int height, ImageType type)
{
    CPixelImage* image = new CPixelImage(width, height, type);
    FillPattern(*image);
    return image;
}

// A gradient with noise: every filter has work and no run is long.
CPixelImage* NoisyPicture(int width, int height, ImageType type)
{
    CPixelImage* image = new CPixelImage(width, height, type);
    // The fixed seed gives the same picture for the same size and type on each call, so a test can
    // build it again later for comparison instead of keeping it.
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < image->bytesPerPixel; ++c)
            {
                // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence the same on all
                // platforms. Each sample takes one step, so the loop order is part of the picture.
                state = state * 1664525u + 1013904223u;
                // The shift keeps the top 5 bits, noise from 0 to 31, and the cast wraps the sum
                // modulo 256. At x = 100, y = 0, c = 0 the gradient is 300, stored as 44 plus the
                // noise.
                Sample(*image, x, y, c) = static_cast<uint8_t>(3 * x + 5 * y + 40 * c + (state >> 27));
            }
    return image;
}

uint32_t Big32(const Bytes& png, size_t at)
{
    // PNG stores numbers with the high byte first: 0, 0, 0, 13 reads as 13. The first byte is
    // widened before its shift because a value of 128 or more, shifted by 24 as an int, would not
    // fit. The four bytes from at must exist.
    return static_cast<uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
}

// The offset of the first chunk of that type.
size_t ChunkAt(const Bytes& png, const char* type)
{
    // Chunks start after the 8-byte signature. Each is 4 bytes of length, 4 of type, the data and
    // 4 of checksum, hence the step of 12 plus the length: IHDR at 8 holds 13 bytes, so the next
    // chunk is at 33. The loop stops only on a match, so the type has to be present in the file.
    size_t at = 8;
    while (std::string(png.begin() + at + 4, png.begin() + at + 8) != type) at += 12 + Big32(png, at);
    return at;
}

// The CRC-32 of the chunk's type and data made to match them again, as
// every PNG chunk carries it.
void FixChecksum(Bytes& png, size_t chunk)
{
    // The offset of the stored checksum, just past the data. For the header chunk at 8 with its 13
    // bytes this is 29.
    const size_t end = chunk + 8 + Big32(png, chunk);
    uint32_t crc = 0xFFFFFFFFu;
    // Starts at the type, since the length field is not part of the checksum.
    for (size_t i = chunk + 4; i < end; ++i)
    {
        crc ^= png[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied just for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    // Stored high byte first, like the other numbers in a PNG: k = 0 takes the top 8 bits.
    for (int k = 0; k < 4; ++k) png[end + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
}

// A PNG whose header chunk claims another size, its checksum made to match.
Bytes WithPngSize(Bytes png, uint32_t width, uint32_t height)
{
    // The header chunk's data begins at 8 + 8 = 16, with the width in bytes 16 to 19 and the
    // height in 20 to 23. A width of 30000 is 0x7530, written as 00 00 75 30. The bytes were
    // passed by value, so the caller's good file stays as it was.
    for (int k = 0; k < 4; ++k)
    {
        png[16 + k] = static_cast<uint8_t>(width >> (24 - 8 * k));
        png[20 + k] = static_cast<uint8_t>(height >> (24 - 8 * k));
    }
    FixChecksum(png, 8);
    return png;
}

// Runs a Python script with arguments; true when it exits with 0.
bool RunPython(const std::string& dir, const std::string& script, const std::string& arguments)
{
    // The name is appended directly, so dir needs its trailing separator for the script to land
    // inside the directory. A second call with the same dir replaces the script.
    WriteAll(dir + "script.py", Bytes(script.begin(), script.end()));
    // A non-zero exit also covers an exception in the script, so a failed cv2 call that raises, or
    // a subprocess run with check=True, makes this false.
    return std::system(("/usr/bin/python3 " + dir + "script.py " + arguments).c_str()) == 0;
}

}  // namespace

// Files from ImageMagick and OpenCV; JPEG samples must equal OpenCV's decoding.
TEST(ImageCodecs, ReadsFilesOfOtherTools)
{
    // Describes one stored file, the type it must decode to and where its expected samples come
    // from.
    struct Case
    {
        const char* file;
        ImageType type;
        const char* expected;  // a PPM/PGM with the samples, or null: the test pattern
    };
    const Case cases[] = {
        {"rgb_7x5.png", Rgb24, nullptr},
        {"gray_7x5.png", GrayScale, nullptr},
        {"palette_7x5.png", Rgb24, nullptr},
        {"rgb_7x5_interlaced.png", Rgb24, nullptr},
        {"rgb_40x24.jpg", Rgb24, "rgb_40x24_decoded.ppm"},
        {"gray_40x24.jpg", GrayScale, "gray_40x24_decoded.pgm"},
        {"rgb_7x5_progressive.jpg", Rgb24, "rgb_7x5_progressive_decoded.ppm"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        CPixelImage image;
        std::string error;
        ASSERT_TRUE(ImageFiles::Read(DataPath(c.file), image, error)) << error;
        EXPECT_EQ(image.type, c.type);
        EXPECT_TRUE(image.ownsMemory);
        CPixelImage expected;
        if (c.expected != nullptr)
            ASSERT_TRUE(expected.ReadPnmFile(DataPath(c.expected).c_str()));
        else
        {
            // The default-built object is ended explicitly before a 7 x 5 one is built in the same
            // storage, so the end of the scope destroys just the new one. Leaving out either step
            // would break that pairing.
            expected.~CPixelImage();
            new (&expected) CPixelImage(7, 5, c.type);
            FillPattern(expected);
        }
        EXPECT_TRUE(SameSamples(image, expected));
    }
}

TEST(ImageCodecs, WrittenFilesReadBack)
{
    TestDir dir;
    // Planar colour is included because PNG stores pixels interleaved, so the writer has to
    // reorder the samples.
    for (ImageType type : {GrayScale, Rgb24, Rgb24Planar})
        for (int level : {0, 1, 9})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " level " << level);
            std::unique_ptr<CPixelImage> image(Pattern(33, 7, type));
            ImageFiles::WriteOptions options;
            options.pngLevel = level;
            std::string error;
            ASSERT_TRUE(ImageFiles::Write(dir / "a.PNG", *image, options, error)) << error;
            // The upper-case ending also shows that the format is found whatever the case, in
            // writing as in reading.
            CPixelImage back;
            ASSERT_TRUE(ImageFiles::Read(dir / "a.PNG", back, error)) << error;
            // The file does not record the planar layout, so planar input comes back as Rgb24;
            // SameSamples still holds because it compares by position and channel.
            EXPECT_EQ(back.type, type == GrayScale ? GrayScale : Rgb24);
            EXPECT_TRUE(SameSamples(*image, back));
        }
    // Every ending goes to its format; PGM holds grey and PPM colour.
    std::unique_ptr<CPixelImage> colour(Pattern(16, 16, Rgb24));
    // Pairs a file name with the first bytes its format must have and the type it reads back as.
    // Samples are not compared here, since JPEG is lossy and PGM drops the colour.
    const struct
    {
        const char* name;
        const char* magic;
        ImageType readType;
    } endings[] = {{"a.jpg", "\xFF\xD8\xFF", Rgb24},  {"a.JPEG", "\xFF\xD8\xFF", Rgb24},
                   {"a.bmp", "BM", Rgb24},           {"a.ppm", "P6", Rgb24},
                   {"a.pgm", "P5", GrayScale},       {"a.png", "\x89PNG", Rgb24}};
    for (const auto& e : endings)
    {
        SCOPED_TRACE(e.name);
        std::string error;
        ASSERT_TRUE(ImageFiles::Write(dir / e.name, *colour, {}, error)) << error;
        const Bytes bytes = ReadAll(dir / e.name);
        // The length comes from strlen, which works because none of these signatures contains a
        // zero byte.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + strlen(e.magic)), e.magic);
        CPixelImage back;
        ASSERT_TRUE(ImageFiles::Read(dir / e.name, back, error)) << error;
        EXPECT_EQ(back.type, e.readType);
    }
}

// OpenCV decodes what the codecs write to the same samples (lossless PNG)
// and reads the quality that was asked for.
TEST(ImageCodecs, OtherToolsReadTheWrittenFiles)
{
    TestDir dir;
    std::unique_ptr<CPixelImage> colour(Pattern(40, 24, Rgb24));
    std::unique_ptr<CPixelImage> gray(Pattern(40, 24, GrayScale));
    std::string error;
    ASSERT_TRUE(ImageFiles::Write(dir / "c.png", *colour, {}, error)) << error;
    ASSERT_TRUE(ImageFiles::Write(dir / "g.png", *gray, {}, error)) << error;
    ImageFiles::WriteOptions low;
    low.jpegQuality = 40;
    ASSERT_TRUE(ImageFiles::Write(dir / "c.jpg", *colour, {}, error)) << error;
    ASSERT_TRUE(ImageFiles::Write(dir / "c40.jpg", *colour, low, error)) << error;
    // OpenCV's channel order is the same in imread and imwrite, so the colours come out in the PNM
    // files as they were in the source.
    const std::string script =
        "import sys, cv2\n"
        "d = sys.argv[1]\n"
        "cv2.imwrite(d + '/c_cv.ppm', cv2.imread(d + '/c.png', cv2.IMREAD_UNCHANGED))\n"
        "cv2.imwrite(d + '/g_cv.pgm', cv2.imread(d + '/g.png', cv2.IMREAD_UNCHANGED))\n"
        "cv2.imwrite(d + '/cj_cv.ppm', cv2.imread(d + '/c.jpg', cv2.IMREAD_UNCHANGED))\n";
    WriteAll(dir / "read.py", Bytes(script.begin(), script.end()));
    // The slash operator binds tighter than the plus, so each path is complete before it is joined
    // into the command.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir / "read.py" + " " + dir / "").c_str()), 0);
    CPixelImage c, g, cj, ours;
    ASSERT_TRUE(c.ReadPnmFile((dir / "c_cv.ppm").c_str()));
    ASSERT_TRUE(g.ReadPnmFile((dir / "g_cv.pgm").c_str()));
    ASSERT_TRUE(cj.ReadPnmFile((dir / "cj_cv.ppm").c_str()));
    EXPECT_TRUE(SameSamples(c, *colour));
    EXPECT_TRUE(SameSamples(g, *gray));
    ASSERT_TRUE(ImageFiles::Read(dir / "c.jpg", ours, error)) << error;
    // JPEG does not return the original samples, so two decodings of the same file are compared
    // with each other rather than with the source picture.
    EXPECT_TRUE(SameSamples(cj, ours));
    // ImageMagick's estimate of the quality of each file.
    for (const auto& q : {std::make_pair("c.jpg", "95"), std::make_pair("c40.jpg", "40")})
    {
        FILE* pipe = popen(("identify -format %Q " + dir / q.first).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char text[16] = {};
        ASSERT_NE(fgets(text, sizeof text, pipe), nullptr);
        pclose(pipe);
        // An exact comparison: the tool has to print the bare number, without a newline.
        EXPECT_STREQ(text, q.second) << q.first;
    }
}

// The plain files of other writers, every row filter and chunking of
// theirs, decode without libspng to the samples those writers were given:
// libpng through OpenCV (Sub rows at its defaults, adaptive at level 9,
// image data in 8 KiB chunks), through netpbm's pnmtopng told each filter in
// turn, and through ImageMagick (adaptive, with ancillary chunks). The
// pictures are taller than one strip of inflated rows.
TEST(ImageCodecs, PlainFilesOfOtherWritersDecodeWithoutLibspng)
{
    TestDir dir;
    std::string error;
    for (ImageType type : {Rgb24, GrayScale})
    {
        // A colour row is 1 filter byte plus 903 sample bytes, so 230 rows inflate to 207920
        // bytes; grey gives 302 x 230 = 69460. Both exceed deflate's 32 KiB window.
        std::unique_ptr<CPixelImage> picture(NoisyPicture(301, 230, type));
        const std::string name = type == Rgb24 ? "c" : "g", pnm = dir / (name + (type == Rgb24 ? ".ppm" : ".pgm"));
        ASSERT_TRUE(ImageFiles::Write(pnm, *picture, {}, error)) << error;
        const std::string script =
            "import subprocess, sys, cv2\n"
            "pnm, out = sys.argv[1], sys.argv[2]\n"
            "picture = cv2.imread(pnm, cv2.IMREAD_UNCHANGED)\n"
            "cv2.imwrite(out + '_cv.png', picture)\n"
            "cv2.imwrite(out + '_cv9.png', picture, [cv2.IMWRITE_PNG_COMPRESSION, 9])\n"
            "subprocess.run(['convert', pnm, out + '_im.png'], check=True)\n"
            "for f in ['nofilter', 'sub', 'up', 'avg', 'paeth']:\n"
            "    with open(out + '_' + f + '.png', 'wb') as png:\n"
            "        subprocess.run(['pnmtopng', '-' + f, pnm], stdout=png, check=True)\n";
        ASSERT_TRUE(RunPython(dir / "", script, pnm + " " + dir / name));
        for (const char* writer : {"_cv", "_cv9", "_im", "_nofilter", "_sub", "_up", "_avg", "_paeth"})
        {
            SCOPED_TRACE(name + writer);
            const Bytes png = ReadAll(dir / (name + writer + ".png"));
            CPixelImage image;
            // Called directly rather than through ImageFiles::Read, so a refusal by this decoder
            // fails the test whatever route Read would take.
            ASSERT_TRUE(PngCodec::DecodePlain(png.data(), png.size(), image));
            EXPECT_TRUE(SameSamples(image, *picture));
        }
    }
}

// What the codec writes at every level, and at the fast level in the
// smallest shapes, is read back to the same samples by libpng (through
// OpenCV) and by ImageMagick.
TEST(ImageCodecs, OtherToolsReadEveryLevel)
{
    TestDir dir;
    struct Written
    {
        ImageType type;
        int width, height, level;
        std::string file;  // without ending
    };
    std::vector<Written> files;
    for (ImageType type : {Rgb24, GrayScale})
    {
        for (int level = 0; level <= 9; ++level) files.push_back({type, 301, 230, level, ""});
        // One pixel, one column and one row are the shapes where a filter has no left neighbour,
        // no row above, or neither.
        for (const auto& shape : {std::make_pair(1, 1), std::make_pair(1, 300), std::make_pair(300, 1)})
            files.push_back({type, shape.first, shape.second, 1, ""});
    }
    // Collects the arguments for all files so that Python and OpenCV start once instead of once
    // per file.
    std::string arguments;
    for (Written& w : files)
    {
        // Size and level together keep the names apart: c301x230_1 and c1x1_1 are both colour at
        // level 1.
        w.file = dir / ((w.type == Rgb24 ? "c" : "g") + std::to_string(w.width) + "x" + std::to_string(w.height) +
                        "_" + std::to_string(w.level));
        std::unique_ptr<CPixelImage> picture(NoisyPicture(w.width, w.height, w.type));
        ImageFiles::WriteOptions options;
        options.pngLevel = w.level;
        std::string error;
        ASSERT_TRUE(ImageFiles::Write(w.file + ".png", *picture, options, error)) << error;
        // Adds two arguments per file, the path without ending and the PNM ending. The script
        // pairs them again by taking every second one, so the two must stay in this order.
        arguments += " " + w.file + (w.type == Rgb24 ? " .ppm" : " .pgm");
    }
    const std::string script =
        "import subprocess, sys, cv2\n"
        "for f, ending in zip(sys.argv[1::2], sys.argv[2::2]):\n"
        "    cv2.imwrite(f + '_cv' + ending, cv2.imread(f + '.png', cv2.IMREAD_UNCHANGED))\n"
        "    subprocess.run(['convert', f + '.png', f + '_im' + ending], check=True)\n";
    ASSERT_TRUE(RunPython(dir / "", script, arguments));
    for (const Written& w : files)
    {
        std::unique_ptr<CPixelImage> picture(NoisyPicture(w.width, w.height, w.type));
        for (const char* reader : {"_cv", "_im"})
        {
            SCOPED_TRACE(w.file + reader);
            CPixelImage back;
            ASSERT_TRUE(back.ReadPnmFile((w.file + reader + (w.type == Rgb24 ? ".ppm" : ".pgm")).c_str()));
            EXPECT_TRUE(SameSamples(back, *picture));
        }
    }
}

// Every refusal: the exact message, no buffer left, nothing large allocated.
TEST(ImageCodecs, RefusesBadFilesWithAClearError)
{
    TestDir dir;
    const Bytes png = ReadAll(DataPath("rgb_7x5.png"));
    const Bytes jpeg = ReadAll(DataPath("rgb_40x24.jpg"));
    Bytes badCrc = png;
    // The chunk starts at 8 and its checksum is stored in bytes 29 to 32, so this flips a bit of
    // the checksum and leaves the width, height and type intact.
    badCrc[30] ^= 1;  // inside the IHDR chunk
    // Damaged image data under a right checksum.
    const size_t idat = ChunkAt(png, "IDAT");
    Bytes badData = png;
    // Skips the chunk's length and type, then goes half its data length further, so the damage
    // falls in the middle of the compressed stream.
    badData[idat + 8 + Big32(png, idat) / 2] ^= 0x55;
    FixChecksum(badData, idat);
    const Bytes hugePng = WithPngSize(png, 30000, 30000);
    Bytes hugeJpeg = jpeg;  // SOF0 claims 60000 x 60000
    for (size_t i = 0; i + 8 < hugeJpeg.size(); ++i)
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0)
        {
            // After the marker come 2 bytes of segment length and 1 of precision, then the height
            // at i + 5 and the width at i + 7, high byte first. 0xEA60 is 60000.
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0xEA;
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0x60;
            break;
        }
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* message;  // after "<path>: "
    } cases[] = {
        {"empty.png", {}, "empty file"},
        {"text.png", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a PNG, JPEG, BMP, PGM or PPM file"},
        {"half.png", Bytes(png.begin(), png.begin() + png.size() / 2),
         "corrupt or truncated PNG file (end of stream)"},
        {"crc.png", badCrc, "corrupt or truncated PNG file (invalid chunk checksum)"},
        {"data.png", badData, "corrupt or truncated PNG file (invalid scanline filter)"},
        {"huge.png", hugePng, "corrupt PNG file (30000 x 30000 pixels is more than the file can hold)"},
        {"rgb16.png", ReadAll(DataPath("rgb16_7x5.png")),
         "16-bit PNG files are not supported (8-bit grey or colour only)"},
        {"rgba.png", ReadAll(DataPath("rgba_7x5.png")),
         "PNG files with an alpha channel are not supported (8-bit grey or colour only)"},
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.end() - 100),
         "corrupt or truncated JPEG file (Premature end of JPEG file)"},
        {"huge.jpg", hugeJpeg, "corrupt JPEG file (60000 x 60000 pixels is more than the file can hold)"},
        {"head.jpg", Bytes(jpeg.begin(), jpeg.begin() + 20),
         "corrupt or truncated JPEG file (no frame header)"},
        {"cmyk.jpg", ReadAll(DataPath("cmyk_7x5.jpg")),
         "CMYK JPEG files are not supported (8-bit grey or colour only)"},
        {"short.bmp", Bytes{'B', 'M', 0, 0}, "corrupt, truncated or unsupported BMP file"},
        {"plain.ppm", ReadAll(DataPath("rgb_7x5_plain.ppm")),
         "text and bitmap PNM files are not supported (binary P5 and P6 only)"},
        {"gray16.pgm", ReadAll(DataPath("gray16_7x5.pgm")),
         "corrupt, truncated or unsupported PGM/PPM file (8-bit binary only)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        WriteAll(path, c.bytes);
        // Starts with a buffer of its own so that the checks below show a refused read has let go
        // of it, not merely that none was added.
        CPixelImage image(2, 2, Rgb24);
        std::string error;
        // Reset right before the read, so that only the reader's allocations count. The 30000 x
        // 30000 colour file would need 2.7 GB if its header were believed.
        ResetLargestArrayAllocation();
        EXPECT_FALSE(ImageFiles::Read(path, image, error));
        EXPECT_LT(LargestArrayAllocation(), 1u << 20);
        EXPECT_EQ(error, path + ": " + c.message);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_FALSE(image.ownsMemory);
    }
    CPixelImage image;
    std::string error;
    EXPECT_FALSE(ImageFiles::Read(dir / "missing.png", image, error));
    EXPECT_EQ(error, dir / "missing.png" + ": No such file or directory");
}

TEST(ImageCodecs, RefusesBadWrites)
{
    TestDir dir;
    // A valid image, so the rows that use it can fail only for their path or options.
    std::unique_ptr<CPixelImage> image(Pattern(4, 4, Rgb24));
    CPixelImage empty(4, 4, Rgb24, true);
    ImageFiles::WriteOptions badLevel, badQuality;
    badLevel.pngLevel = 10;
    badQuality.jpegQuality = 0;
    const struct
    {
        std::string path;
        const CPixelImage* image;
        ImageFiles::WriteOptions options;
        std::string message;
    } cases[] = {
        {dir / "a.tif", image.get(), {}, "unknown image file ending (.png, .jpg, .jpeg, .bmp, .pgm or .ppm)"},
        {dir / "a.png", &empty, {}, "the image has no samples to write"},
        {dir / "a.png", image.get(), badLevel, "PNG compression level must be 0 to 9"},
        {dir / "a.jpg", image.get(), badQuality, "JPEG quality must be 1 to 100"},
        {dir / "none/a.png", image.get(), {}, "cannot write: No such file or directory"},
        {dir / "none/a.ppm", image.get(), {}, "cannot write: No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(ImageFiles::Write(c.path, *c.image, c.options, error));
        EXPECT_EQ(error, c.path + ": " + c.message);
    }
    // Checked after all the cases: a refused write must leave no file behind, and the missing
    // folder must not have been created.
    EXPECT_TRUE(dir.Names().empty());
}

// The header alone gives what decoding gives, for every codec; a file whose
// header claims far more than it holds is measured without allocating.
TEST(ImageCodecs, HeadersGiveTheSizeBeforeDecoding)
{
    TestDir dir;
    // 26000 x 27000 grey, more than 2^29 samples, in a file of 8 kB.
    Bytes huge = WithPngSize(ReadAll(DataPath("gray_7x5.png")), 26000, 27000);
    // At 702000000 samples this claims about 85000 per byte of file, far past deflate's limit of
    // roughly 1032 to 1, so Read can refuse it from the sizes alone.
    huge.resize(8192);
    WriteAll(dir / "huge.png", huge);
    // Two comments of 64 kB before the frame header: more than ReadHeader takes first.
    const Bytes jpeg = ReadAll(DataPath("rgb_40x24.jpg"));
    // Keeps the two-byte start marker in front, since the comments have to follow it.
    Bytes commented(jpeg.begin(), jpeg.begin() + 2);
    for (int k = 0; k < 2; ++k)
    {
        // A comment marker and the largest segment length, 65535. The length counts its own two
        // bytes, which leaves 65533 for the text; two such segments move the frame header back by
        // 131074 bytes.
        const Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
        commented.insert(commented.end(), comment.begin(), comment.end());
        commented.insert(commented.end(), 65533, 'c');
    }
    commented.insert(commented.end(), jpeg.begin() + 2, jpeg.end());
    WriteAll(dir / "commented.jpg", commented);
    const struct
    {
        std::string path;
        ImageHeader header;
        // False for huge.png alone: its header must still be reported, while Read must refuse the
        // file.
        bool decodes;
    } cases[] = {
        {DataPath("rgb_7x5.png"), {7, 5, Rgb24}, true},
        {DataPath("gray_7x5.png"), {7, 5, GrayScale}, true},
        {DataPath("palette_7x5.png"), {7, 5, Rgb24}, true},
        {DataPath("rgb_40x24.jpg"), {40, 24, Rgb24}, true},
        {DataPath("gray_40x24.jpg"), {40, 24, GrayScale}, true},
        {DataPath("rgb_7x5_progressive.jpg"), {7, 5, Rgb24}, true},
        {dir / "commented.jpg", {40, 24, Rgb24}, true},
        {DataPath("palette_7x5_bmp3.bmp"), {7, 5, GrayScale}, true},
        {DataPath("rgb_7x5_comment.ppm"), {7, 5, Rgb24}, true},
        {dir / "huge.png", {26000, 27000, GrayScale}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ImageHeader header;
        std::string error;
        ResetLargestArrayAllocation();
        ASSERT_TRUE(ImageFiles::ReadHeader(c.path, header, error)) << error;
        // Has to stay ahead of the Read below, whose sample buffer is not meant to count here.
        EXPECT_LT(LargestArrayAllocation(), 1u << 20);
        EXPECT_EQ(header.width, c.header.width);
        EXPECT_EQ(header.height, c.header.height);
        EXPECT_EQ(header.type, c.header.type);
        CPixelImage image;
        EXPECT_EQ(ImageFiles::Read(c.path, image, error), c.decodes) << error;
        if (c.decodes)
        {
            EXPECT_TRUE(image.width == header.width && image.height == header.height && image.type == header.type);
        }
    }
    CPixelImage plain, commentedImage;
    std::string error;
    ASSERT_TRUE(ImageFiles::Read(DataPath("rgb_40x24.jpg"), plain, error));
    ASSERT_TRUE(ImageFiles::Read(dir / "commented.jpg", commentedImage, error));
    // Skipping the long comments must not change the decoded picture either.
    EXPECT_TRUE(SameSamples(plain, commentedImage));

    // What decoding would refuse for its kind, the header refuses with the same words.
    WriteAll(dir / "text.png", Bytes{'h', 'i'});
    const struct
    {
        std::string path;
        std::string message;  // after "<path>: "
    } refusals[] = {
        {dir / "text.png", "not a PNG, JPEG, BMP, PGM or PPM file"},
        {DataPath("rgb16_7x5.png"), "16-bit PNG files are not supported (8-bit grey or colour only)"},
        {DataPath("cmyk_7x5.jpg"), "CMYK JPEG files are not supported (8-bit grey or colour only)"},
        {DataPath("rgb_7x5_plain.ppm"), "text and bitmap PNM files are not supported (binary P5 and P6 only)"},
        {dir / "missing.png", "No such file or directory"},
    };
    for (const auto& r : refusals)
    {
        ImageHeader header;
        EXPECT_FALSE(ImageFiles::ReadHeader(r.path, header, error));
        EXPECT_EQ(error, r.path + ": " + r.message);
    }
}

// The lists the tools print and the names they take come from the table.
TEST(ImageCodecs, TheTableNamesTheFormats)
{
    using ImageFiles::Listing;
    // The third argument separates the last two entries, as the next line shows with its closing
    // "or".
    EXPECT_EQ(ImageFiles::FormatList(Listing::Names, "|", "|"), "png|jpg|ppm|pgm|bmp");
    EXPECT_EQ(ImageFiles::FormatList(Listing::MarkedNames, ", ", " or "), "png, jpg, ppm, pgm (grey) or bmp");
    EXPECT_EQ(ImageFiles::FormatList(Listing::Titles, ", ", " or "), "PNG, JPEG, PPM, PGM or BMP");
    for (ImageFiles::Format codec : ImageFiles::Codecs())
    {
        SCOPED_TRACE(codec->name);
        // The extension begins with its dot, and adding 1 steps over it to give the bare name.
        EXPECT_EQ(ImageFiles::FormatNamed(ImageFiles::Extension(codec) + 1), codec);
        // Unused places in a format's list of extensions are null and are skipped.
        for (const char* extension : codec->extensions)
            if (extension != nullptr)
            {
                // The folder has a dot of its own, so the ending must be taken from the last one:
                // DIR.X/A.PNG is still a PNG.
                std::string upper = std::string("dir.x/A") + extension;
                // toupper is undefined for negative values other than EOF, hence the cast to
                // unsigned char first.
                for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                EXPECT_EQ(ImageFiles::FormatOfPath(std::string("a") + extension), codec);
                EXPECT_EQ(ImageFiles::FormatOfPath(upper), codec);
            }
    }
    EXPECT_EQ(ImageFiles::FormatNamed("jpeg"), nullptr);  // --format takes the usual ending only
    EXPECT_EQ(ImageFiles::FormatNamed("same"), nullptr);
    EXPECT_EQ(ImageFiles::FormatOfPath("a.tif"), nullptr);
    // Without a dot there is no ending, even if the whole name spells a format.
    EXPECT_EQ(ImageFiles::FormatOfPath("png"), nullptr);
    // No format gives an empty string rather than null, so the result can be appended to a name as
    // it is.
    EXPECT_STREQ(ImageFiles::Extension(nullptr), "");
}
