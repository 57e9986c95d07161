#pragma once

#include "tests/support/UniqueName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/PixelImage.h"

// The patterns that tools/make_test_images.sh writes into the fixtures.
inline uint8_t PatternColour(int x, int y, int channel)
{
    switch (channel)
    {
    case 0: return static_cast<uint8_t>((37 * x + 11) % 256);
    case 1: return static_cast<uint8_t>((53 * y + 17) % 256);
    default: return static_cast<uint8_t>((29 * (x + y) + 101) % 256);
    }
}

inline uint8_t PatternGray(int x, int y)
{
    return static_cast<uint8_t>((23 * x + 41 * y + 3) % 256);
}

#ifdef VELMORA_TEST_DATA
inline std::string DataPath(const std::string& name)
{
    return std::string(VELMORA_TEST_DATA) + "/" + name;
}
#endif

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadString(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// A folder of its own for each test, named after it and removed afterwards.
class TestDir
{
public:
    TestDir()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("velmora_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 testsupport::ProcessTag());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestDir() { std::filesystem::remove_all(path_); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names in the folder, hidden ones included, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Channel c (0 R, 1 G, 2 B) of pixel (x, y) in any of the three layouts;
// a grey image answers its grey value for every channel.
inline uint8_t& Sample(const CPixelImage& image, int x, int y, int c)
{
    const size_t pixel = static_cast<size_t>(y) * image.width + x;
    const size_t plane = static_cast<size_t>(image.width) * image.height;
    switch (image.type)
    {
    case GrayScale: return image.pixels[pixel];
    case Rgb24: return image.pixels[3 * pixel + c];
    default: return image.pixels[c * plane + pixel];
    }
}

// The fixtures' patterns in any layout.
inline void FillPattern(CPixelImage& image)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.bytesPerPixel; ++c)
                Sample(image, x, y, c) = image.type == GrayScale ? PatternGray(x, y) : PatternColour(x, y, c);
}

// Runs f and returns what it printed to stdout, with CR LF (as the Windows
// runtime writes "\n" to a file) turned back into LF.
template <typename F>
std::string CapturedStdout(F f)
{
    testing::internal::CaptureStdout();
    f();
    std::string text = testing::internal::GetCapturedStdout();
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    return plain;
}

// Largest operator new[] request since the last reset.
#include "tests/support/AllocationProbe.h"
