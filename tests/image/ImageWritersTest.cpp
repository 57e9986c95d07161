#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("velmora_writers_" + std::string(info->name()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

void FillPattern(CPixelImage& image)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.bytesPerPixel; ++c)
                Sample(image, x, y, c) = image.type == GrayScale ? PatternGray(x, y) : PatternColour(x, y, c);
}

int CountDifferences(const CPixelImage& expected, const CPixelImage& actual)
{
    int wrong = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < expected.bytesPerPixel; ++c)
                wrong += Sample(expected, x, y, c) != Sample(actual, x, y, c);
    return wrong;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Widths 1, 3 and 641 give every amount of BMP row padding.
TEST(ImageWriters, WrittenFilesReadBackWithTheSameSamples)
{
    TempDir dir;
    for (ImageType type : {GrayScale, Rgb24, Rgb24Planar})
        for (int width : {1, 3, 4, 641})
            for (const char* ending : {".bmp", ".BMP", ".ppm", ".pgm"})
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " width " << width << ending);
                CPixelImage image(width, 3, type);
                FillPattern(image);
                const std::string path = dir / ("image" + std::string(ending));
                ASSERT_EQ(CapturedStdout([&] { EXPECT_TRUE(image.WriteImageFile(path.c_str())); }), "");
                CPixelImage back;
                ASSERT_TRUE(back.ReadImageFile(path.c_str()));
                EXPECT_EQ(back.type, type == GrayScale ? GrayScale : Rgb24);
                ASSERT_EQ(back.width, width);
                ASSERT_EQ(back.height, 3);
                EXPECT_EQ(CountDifferences(image, back), 0);
            }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"image.BMP", "image.bmp", "image.pgm", "image.ppm"}));
}

TEST(ImageWriters, LayoutOfTheWrittenFiles)
{
    TempDir dir;
    CPixelImage gray(2, 1, GrayScale);
    gray.pixels[0] = 7;
    gray.pixels[1] = 200;
    ASSERT_TRUE(gray.WritePnmFile((dir / "g.pgm").c_str()));
    EXPECT_EQ(ReadAll(dir / "g.pgm"), std::string("P5\n2 1\n255\n\x07\xC8", 13));

    ASSERT_TRUE(gray.WriteBmpFile((dir / "g.bmp").c_str()));
    const std::string bmp = ReadAll(dir / "g.bmp");
    ASSERT_EQ(bmp.size(), 54u + 1024u + 4u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<uint8_t>(bmp[10]) | static_cast<uint8_t>(bmp[11]) << 8, 1078);  // after the palette
    EXPECT_EQ(bmp[28], 8);
    for (int i : {0, 7, 200, 255})  // a grey palette: entry i is (i, i, i)
        EXPECT_EQ(bmp.substr(54 + 4 * i, 3), std::string(3, static_cast<char>(i)));
    EXPECT_EQ(bmp.substr(1078), std::string("\x07\xC8\0\0", 4));
}

#ifndef _WIN32
// ImageMagick reads every file the writers produce and finds the same samples.
TEST(ImageWriters, ImageMagickReadsTheFiles)
{
    TempDir dir;
    for (ImageType type : {GrayScale, Rgb24})
        for (const char* ending : {".bmp", ".ppm"})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ending);
            CPixelImage image(5, 3, type);
            FillPattern(image);
            const std::string path = dir / ("image" + std::string(ending));
            ASSERT_TRUE(image.WriteImageFile(path.c_str()));
            const std::string raw = dir / "raw";
            const std::string command = "convert '" + path + "' -depth 8 " +
                                        (type == GrayScale ? "gray:'" : "rgb:'") + raw + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const std::string samples = ReadAll(raw);
            EXPECT_EQ(samples, std::string(reinterpret_cast<char*>(image.pixels), 5 * 3 * image.bytesPerPixel));
        }
}
#endif

TEST(ImageWriters, FailuresLeaveNothingBehind)
{
    TempDir dir;
    CPixelImage headerOnly(4, 4, Rgb24, true);
    CPixelImage image(4, 4, Rgb24);
    FillPattern(image);
    std::string printed = CapturedStdout([&] {
        EXPECT_FALSE(headerOnly.WriteBmpFile((dir / "a.bmp").c_str()));
        EXPECT_FALSE(headerOnly.WritePnmFile((dir / "a.ppm").c_str()));
        EXPECT_FALSE(image.WriteImageFile((dir / "a.jpg").c_str()));
        EXPECT_FALSE(image.WriteImageFile((dir / "no/such/folder/a.bmp").c_str()));
    });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(dir.Names().empty());

    // An existing file is replaced whole; no temporary file stays.
    std::ofstream(dir / "a.ppm") << "old contents";
    ASSERT_TRUE(image.WritePnmFile((dir / "a.ppm").c_str()));
    CPixelImage back;
    ASSERT_TRUE(back.ReadPnmFile((dir / "a.ppm").c_str()));
    EXPECT_EQ(CountDifferences(image, back), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.ppm"});
}

TEST(OutputFile, OnlyACommittedFileAppears)
{
    TempDir dir;
    {
        COutputFile file(dir / "never.txt");
        ASSERT_TRUE(file.Write("abc", 3));
        EXPECT_EQ(dir.Names().size(), 1u);  // the temporary file, hidden
        EXPECT_EQ(dir.Names()[0][0], '.');
    }
    EXPECT_TRUE(dir.Names().empty());

    COutputFile file(dir / "kept.txt");
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(dir / "kept.txt"), "abc");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept.txt"});
}
