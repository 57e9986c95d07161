#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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
