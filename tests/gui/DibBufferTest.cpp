#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/DibBuffer.h"
#include "image/PixelImage.h"

namespace
{
// Offset of picture pixel (x, y) in a bottom-up DIB of the given size.
size_t At(uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    return static_cast<size_t>(height - 1 - y) * DibBuffer::RowStride(width) + 3 * x;
}

// Fills every sample with a value that tells pixel and channel apart.
void FillPattern(CPixelImage& image)
{
    const size_t count = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    for (size_t i = 0; i < count; ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
}

// The red, green and blue samples of pixel (x, y), by the image's layout.
void Rgb(const CPixelImage& image, int x, int y, uint8_t rgb[3])
{
    const size_t pixel = static_cast<size_t>(y) * image.width + x;
    const size_t plane = static_cast<size_t>(image.width) * image.height;
    for (int c = 0; c < 3; ++c)
    {
        if (image.type == GrayScale)
            rgb[c] = image.pixels[pixel];
        else if (image.type == Rgb24Planar)
            rgb[c] = image.pixels[c * plane + pixel];
        else
            rgb[c] = image.pixels[pixel * 3 + c];
    }
}
}  // namespace

TEST(DibBuffer, RowStrideRoundsThreeBytesPerPixelUpToFour)
{
    const struct
    {
        uint32_t width, stride;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {640, 1920}, {641, 1924}};
    for (const auto& c : cases)
        EXPECT_EQ(DibBuffer::RowStride(c.width), c.stride) << c.width;
    EXPECT_EQ(DibBuffer::BufferSize(641, 2), 1924u * 2);
    EXPECT_EQ(DibBuffer::BufferSize(0, 5), 0u);
    EXPECT_EQ(DibBuffer::BufferSize(0xFFFFFFFFu, 0xFFFFFFFFu), 0u) << "overflow is refused";
}

TEST(DibBuffer, ColourPixelOfTopLeftLandsInLastRowAsBlueGreenRed)
{
    CPixelImage image(640, 480, Rgb24);
    FillPattern(image);
    image.pixels[0] = 10;
    image.pixels[1] = 20;
    image.pixels[2] = 30;
    std::vector<uint8_t> dib(DibBuffer::BufferSize(640, 480));
    DibBuffer::FromImage(&image, dib.data());
    EXPECT_EQ(dib[479 * 1920 + 0], 30);
    EXPECT_EQ(dib[479 * 1920 + 1], 20);
    EXPECT_EQ(dib[479 * 1920 + 2], 10);
}

TEST(DibBuffer, EveryLayoutAndOddWidthConvertsPixelForPixelWithZeroPadding)
{
    const struct
    {
        int width, height;
        ImageType type;
    } cases[] = {{641, 2, Rgb24}, {641, 2, GrayScale}, {641, 2, Rgb24Planar}, {5, 3, Rgb24Planar},
                 {7, 4, GrayScale}, {1, 1, Rgb24}};
    for (const auto& c : cases)
    {
        CPixelImage image(c.width, c.height, c.type);
        FillPattern(image);
        const uint32_t stride = DibBuffer::RowStride(c.width);
        std::vector<uint8_t> dib(DibBuffer::BufferSize(c.width, c.height), 0xEE);
        DibBuffer::FromImage(&image, dib.data());
        for (int y = 0; y < c.height; ++y)
        {
            for (int x = 0; x < c.width; ++x)
            {
                uint8_t rgb[3];
                Rgb(image, x, y, rgb);
                const size_t at = At(c.width, c.height, x, y);
                ASSERT_EQ(dib[at + 0], rgb[2]) << c.type << " " << x << "," << y;
                ASSERT_EQ(dib[at + 1], rgb[1]) << c.type << " " << x << "," << y;
                ASSERT_EQ(dib[at + 2], rgb[0]) << c.type << " " << x << "," << y;
            }
            for (uint32_t pad = 3 * c.width; pad < stride; ++pad)
                ASSERT_EQ(dib[y * stride + pad], 0) << "padding of row " << y;
        }
    }
}

TEST(DibBuffer, GreySampleIsRepeatedIntoAllThreeBytes)
{
    CPixelImage image(1, 1, GrayScale);
    image.pixels[0] = 200;
    uint8_t dib[4] = {1, 1, 1, 1};
    DibBuffer::FromImage(&image, dib);
    EXPECT_EQ(dib[0], 200);
    EXPECT_EQ(dib[1], 200);
    EXPECT_EQ(dib[2], 200);
}

namespace
{
// Draws the outline into a white picture and returns the pixels it coloured
// as a text map: '#' blue, '.' untouched.
std::vector<std::string> Outline(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0, uint32_t x1,
                                 uint32_t y1)
{
    std::vector<uint8_t> dib(DibBuffer::BufferSize(width, height), 255);
    DibBuffer::DrawSelectionRectangle(dib.data(), width, height, x0, y0, x1, y1);
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < height; ++y)
    {
        std::string row;
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = &dib[At(width, height, x, y)];
            if (p[0] == 255 && p[1] == 0 && p[2] == 0)
                row += '#';
            else if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                row += '.';
            else
                row += '?';
        }
        rows.push_back(row);
    }
    return rows;
}
}  // namespace

TEST(DibBuffer, SelectionRectangleEdgesLieOnStartAndOneShortOfTheCorner)
{
    const std::vector<std::string> expected = {
        "......",  //
        ".####.",  //
        ".#..#.",  //
        ".####.",  //
        "......",  //
    };
    EXPECT_EQ(Outline(6, 5, 1, 1, 5, 4), expected);

    // The larger case from a drag (10,10)-(20,20): edges on rows 10 and 19,
    // columns 10 and 19.
    const auto big = Outline(30, 30, 10, 10, 20, 20);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
        {
            const bool edge = ((y == 10 || y == 19) && x >= 10 && x <= 19) ||
                              ((x == 10 || x == 19) && y >= 11 && y <= 19);
            ASSERT_EQ(big[y][x], edge ? '#' : '.') << x << "," << y;
        }
}

TEST(DibBuffer, SelectionRectangleDegenerateAndClippedCases)
{
    // Along the top row: only the top edge, columns 5 to 29 of row 0.
    const auto top = Outline(40, 3, 5, 0, 30, 0);
    EXPECT_EQ(top[0], std::string(5, '.') + std::string(25, '#') + std::string(10, '.'));
    EXPECT_EQ(top[1], std::string(40, '.'));
    EXPECT_EQ(top[2], std::string(40, '.'));

    // A corner beyond the picture is pulled back to its last column and row.
    const std::vector<std::string> clipped = {
        "....",  //
        ".##.",  //
        ".##.",  //
        "....",  //
    };
    EXPECT_EQ(Outline(4, 4, 1, 1, 100, 100), clipped);

    // A rectangle left over from a larger picture colours nothing.
    EXPECT_EQ(Outline(3, 2, 10, 10, 20, 20), Outline(3, 2, 0, 0, 0, 0));
    EXPECT_EQ(Outline(3, 2, 0, 0, 0, 0), std::vector<std::string>(2, "..."));
    // One column wide: the left and right edges coincide.
    EXPECT_EQ(Outline(3, 4, 1, 0, 2, 4), (std::vector<std::string>{".#.", ".#.", ".#.", "..."}));
}
