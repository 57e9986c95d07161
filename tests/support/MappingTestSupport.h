#pragma once

// Helpers shared by the calibration and mapping suites: console capture,
// calibration files written from values, and small images.

#include "image/PixelImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

const char kMissingMapMessage[] =
    "error: map has not been computed yet. call CImageMapper::ComputeMap\n";

inline void BeginCapture()
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

// Console text since BeginCapture, with the "\r\n" that text-mode stdout
// writes under Windows turned back into "\n".
inline std::string EndCapture()
{
    std::fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// One camera block as the calibration file holds it (27 numbers).
struct CameraBlock
{
    std::string width = "40", height = "30";
    float fx = 50, cx = 19.5f, fy = 52, cy = 14.25f;
    float k[4] = {0, 0, 0, 0};
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
};

inline std::string Number(float v)
{
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

inline std::string BlockText(const CameraBlock& b)
{
    std::string t = b.width + " " + b.height + "\n";
    // Camera matrix with distinct filler values in the discarded places.
    const float k[9] = {b.fx, 0.5f, b.cx, 0.25f, b.fy, b.cy, 0.125f, 0.0625f, 1};
    for (float v : k) t += Number(v) + " ";
    t += "\n";
    for (float v : b.k) t += Number(v) + " ";
    t += "\n";
    for (float v : b.rotation) t += Number(v) + " ";
    t += "\n";
    for (float v : b.translation) t += Number(v) + " ";
    return t + "\n";
}

// Sixteen uninterpreted numbers, then the two homographies (row-major).
inline std::string TrailerText(const float left[9], const float right[9])
{
    std::string t;
    for (int i = 0; i < 16; ++i) t += Number(100.0f + i) + (i % 4 == 3 ? "\n" : " ");
    for (int i = 0; i < 9; ++i) t += Number(left[i]) + " ";
    t += "\n";
    for (int i = 0; i < 9; ++i) t += Number(right[i]) + " ";
    return t + "\n";
}

const float kIdentityH[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

inline std::string StereoText(const CameraBlock& left, const CameraBlock& right,
                              const float leftH[9] = kIdentityH,
                              const float rightH[9] = kIdentityH)
{
    return "2\n" + BlockText(left) + BlockText(right) + TrailerText(leftH, rightH);
}

// Deterministic test pattern: every sample a different mix of x, y, channel.
inline void FillPattern(CPixelImage& image)
{
    const int planes = image.type == Rgb24Planar ? 3 : 1;
    const int bpp = image.type == Rgb24 ? 3 : 1;
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < bpp; ++c)
                {
                    const int channel = p + c;
                    const size_t i = static_cast<size_t>(p) * image.width * image.height +
                                     (static_cast<size_t>(y) * image.width + x) * bpp + c;
                    image.pixels[i] = static_cast<uint8_t>(
                        (x * 7 + y * 13 + channel * 71 + ((x * y) >> 2)) & 0xff);
                }
}

inline std::vector<uint8_t> Bytes(const CPixelImage& image)
{
    return std::vector<uint8_t>(
        image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height *
                                         image.bytesPerPixel);
}

}  // namespace testsupport
