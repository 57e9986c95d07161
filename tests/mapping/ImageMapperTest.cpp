/*
 * Checks CImageMapper through a small subclass that takes its target-to-source function from the
 * test. ComputeMap evaluates that function and fills sourceOffsets, plus sourceWeights for
 * bilinear mappers; PerformMapping then applies those arrays to images, so a map has to be
 * computed first. Offset 0 doubles as the mark for a source outside the image, which is why a
 * target that reads source pixel 0 comes out black. Refused calls are judged by the text printed
 * between BeginCapture and EndCapture and by what they leave untouched.
 */
#include "mapping/ImageMapper.h"

#include "image/PixelImage.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using testsupport::BeginCapture;
using testsupport::Bytes;
using testsupport::EndCapture;
using testsupport::FillPattern;

namespace {

// The fixed-point value of a full weight. Expected weights below are fractions of it, so a share
// of 0.25 is kOne / 4.
const int32_t kOne = CImageMapper::kWeightOne;

// A mapper whose source position is any function of the target.
class CFunctionMapper : public CImageMapper
{
public:
    CFunctionMapper(bool interpolate, std::function<Vector2(float, float)> f)
        : CImageMapper(interpolate), function(std::move(f))
    {
    }
    void MapToSource(const Vector2& target, Vector2& source) override
    {
        source = function(target.x, target.y);
    }
    // Looked up again on every MapToSource call, so a function that captures a variable by
    // reference lets a test change the geometry between two ComputeMap calls.
    std::function<Vector2(float, float)> function;
};

Vector2 Identity(float x, float y)
{
    return {x, y};
}

std::function<Vector2(float, float)> Constant(float u, float v)
{
    return [u, v](float, float) { return Vector2{u, v}; };
}

// Copies the four weights of target pixel i, stored at 4 * i to 4 * i + 3: pixel 5 has entries 20
// to 23. It needs a bilinear mapper, because sourceWeights is null in a nearest one.
std::vector<int32_t> Weights(const CImageMapper& m, int i)
{
    return std::vector<int32_t>(m.sourceWeights + 4 * i, m.sourceWeights + 4 * i + 4);
}

TEST(ImageMapper, IdentityKeepsAllButFirstPixelLastRowAndLastColumn)
{
    const int W = 7, H = 5;
    for (bool interpolate : {false, true})
        for (ImageType type : {GrayScale, Rgb24})
        {
            SCOPED_TRACE(std::string(interpolate ? "bilinear " : "nearest ") +
                         (type == GrayScale ? "grey" : "rgb"));
            CFunctionMapper m(interpolate, Identity);
            m.ComputeMap(W, H);
            ASSERT_TRUE(m.mapComputed);
            // Weights exist exactly when the mapper interpolates; a nearest map consists of
            // offsets alone.
            EXPECT_EQ(m.interpolate ? m.sourceWeights != nullptr : m.sourceWeights == nullptr, true);
            CPixelImage in(W, H, type), out(W, H, type);
            FillPattern(in);
            // With the low bit set in every input byte, a zero in the output can only mean a
            // blackened pixel, never a copied one.
            for (int i = 0; i < W * H * in.bytesPerPixel; ++i) in.pixels[i] |= 1;  // no zeros
            const std::vector<uint8_t> before = Bytes(in);
            m.PerformMapping(&in, &out);
            EXPECT_EQ(Bytes(in), before);  // the zeroed first pixel is restored
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                {
                    const int i = y * W + x;
                    // The two conditions differ at (0, 0) alone. Its source is valid and its
                    // weight is full, but its offset is 0, the same as the outside mark, so it is
                    // black without being outside. In the 7 x 5 image, column 6 and row 4 are
                    // really outside.
                    const bool black = (x == 0 && y == 0) || x == W - 1 || y == H - 1;
                    const bool outside = x == W - 1 || y == H - 1;
                    EXPECT_EQ(m.sourceOffsets[i], outside ? 0 : i) << x << "," << y;
                    if (interpolate)
                    {
                        EXPECT_EQ(Weights(m, i), (outside ? std::vector<int32_t>{0, 0, 0, 0}
                                                          : std::vector<int32_t>{kOne, 0, 0, 0}));
                    }
                    for (int c = 0; c < in.bytesPerPixel; ++c)
                    {
                        // Offsets count pixels, not bytes, so one map serves both image types and
                        // the byte position is scaled here: channel 2 of pixel 10 is byte 32 in an
                        // rgb image.
                        const int b = i * in.bytesPerPixel + c;
                        EXPECT_EQ(out.pixels[b], black ? 0 : in.pixels[b]) << x << "," << y;
                    }
                }
        }
}

TEST(ImageMapper, BilinearWeights)
{
    const struct
    {
        float u, v;
        // The horizontal fraction goes to the right pair and the vertical one to the bottom pair.
        // For (10.25, 20.0) the left column gets 3/4, the right 1/4 and the bottom row nothing.
        // These fractions are exact in binary, so no weight loses anything to truncation.
        std::vector<int32_t> weights;  // TL, BL, TR, BR
    } cases[] = {
        {10.5f, 20.5f, {kOne / 4, kOne / 4, kOne / 4, kOne / 4}},
        {10.25f, 20.0f, {kOne * 3 / 4, 0, kOne / 4, 0}},
        {10.0f, 20.75f, {kOne / 4, kOne * 3 / 4, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CFunctionMapper m(true, Constant(c.u, c.v));
        m.ComputeMap(32, 32);
        // The offset names the top left of the four neighbours. The mapper is constant, so pixel 5
        // is as good as any other target.
        EXPECT_EQ(m.sourceOffsets[5], 20 * 32 + 10);
        EXPECT_EQ(Weights(m, 5), c.weights) << c.u << "," << c.v;
    }
}

TEST(ImageMapper, TruncatedWeightsDarkenUniformAreasByOne)
{
    const int W = 32, H = 32;
    CFunctionMapper at101(true, Constant(10.1f, 20.3f));
    at101.ComputeMap(W, H);
    const std::vector<int32_t> w = Weights(at101, 0);
    // 0.1 and 0.3 give products that are not whole weights; cutting off the remainders costs two
    // units in total.
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], kOne - 2);

    CFunctionMapper at1025(true, Constant(10.25f, 20.0f));
    at1025.ComputeMap(W, H);
    for (ImageType type : {GrayScale, Rgb24})
        for (int value : {1, 128, 255})
        {
            CPixelImage in(W, H, type), out(W, H, type);
            std::fill(in.pixels, in.pixels + W * H * in.bytesPerPixel, uint8_t(value));
            at101.PerformMapping(&in, &out);
            // A uniform value times kOne - 2, divided by kOne, lies just below the value and is
            // cut down to the next integer: 255 becomes 254, and 1 becomes 0. The source (10, 20)
            // is not pixel 0, so black from the outside mark plays no part.
            EXPECT_EQ(out.pixels[W * H * in.bytesPerPixel - 1], value - 1);
            at1025.PerformMapping(&in, &out);
            EXPECT_EQ(out.pixels[W * H * in.bytesPerPixel - 1], value);
        }
}

TEST(ImageMapper, RangeTestAndRounding)
{
    const int W = 8, H = 6;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Nearest rounds halves up before the range test: 2.5 gives column 3, while 6.5 would give 7,
    // the last column, and is outside. Bilinear cuts the fraction off and needs a right neighbour,
    // so 6.99 gives 6 but 7.0 is outside. NaN, infinities and values beyond the int32_t range must
    // fail the test too, on either axis.
    const struct
    {
        bool interpolate;
        float u, v;
        int expectedX;  // -1: outside
    } cases[] = {
        {false, -0.4f, 2, 0},     {false, -0.5f, 2, -1},    {true, -0.4f, 2, -1},
        {false, 2.5f, 2, 3},      {false, 2.49f, 2, 2},     {true, 2.99f, 2, 2},
        {false, W - 1.5f, 2, -1}, {false, W - 1.51f, 2, W - 2}, {true, W - 1.01f, 2, W - 2},
        {true, W - 1.0f, 2, -1},  {false, 3, -0.5f, -1},    {false, 3, H - 1.5f, -1},
        {true, nan, 2, -1},       {false, 3, nan, -1},      {true, inf, 2, -1},
        {false, -inf, 2, -1},     {true, 3e9f, 2, -1},      {false, -3e9f, 2, -1},
    };
    for (const auto& c : cases)
    {
        CFunctionMapper m(c.interpolate, Constant(c.u, c.v));
        m.ComputeMap(W, H);
        // Every accepted case has v = 2, so column 3 is expected as offset 2 * 8 + 3 = 19.
        const int expected = c.expectedX < 0 ? 0 : 2 * W + c.expectedX;
        EXPECT_EQ(m.sourceOffsets[W + 1], expected)
            << (c.interpolate ? "bilinear " : "nearest ") << c.u << "," << c.v;
        if (c.interpolate && c.expectedX < 0)
        {
            EXPECT_EQ(Weights(m, W + 1), (std::vector<int32_t>{0, 0, 0, 0}));
        }
    }
}

TEST(ImageMapper, InPlaceEqualsSeparate)
{
    const int W = 23, H = 17;
    // Sources lie ahead of some targets and behind others: in row 0, column 0 reads at 1.3 but
    // column 22 at 21.1. Neither a forward nor a backward pass over a single buffer could
    // therefore avoid reading pixels it has already overwritten.
    auto warp = [](float x, float y) { return Vector2{0.9f * x + 0.07f * y + 1.3f, 1.1f * y - 0.6f}; };
    for (bool interpolate : {false, true})
        for (ImageType type : {GrayScale, Rgb24})
        {
            CFunctionMapper m(interpolate, warp);
            m.ComputeMap(W, H);
            CPixelImage in(W, H, type), out(W, H, type), self(W, H, type);
            FillPattern(in);
            FillPattern(self);
            m.PerformMapping(&in, &out);
            m.PerformMapping(&self, &self);
            EXPECT_EQ(Bytes(self), Bytes(out));
            // The same when output merely shares the input's buffer.
            CPixelImage view(W, H, type, true);
            view.pixels = in.pixels;
            m.PerformMapping(&in, &view);
            // The call above overwrote the input's pixels through the view, so the reference in
            // out has to be made before it.
            EXPECT_EQ(Bytes(in), Bytes(out));
        }
}

TEST(ImageMapper, PlanarImagesAreLeftAloneSilently)
{
    CFunctionMapper m(true, Identity);
    m.ComputeMap(6, 4);
    CPixelImage in(6, 4, Rgb24Planar), out(6, 4, Rgb24Planar);
    FillPattern(in);
    // A value the mapping has no reason to write, so any touched byte shows.
    std::fill(out.pixels, out.pixels + 6 * 4 * 3, uint8_t(9));
    const std::vector<uint8_t> original = Bytes(in);
    BeginCapture();
    m.PerformMapping(&in, &out);
    m.PerformMapping(&in, &in);
    EXPECT_EQ(EndCapture(), "");
    EXPECT_EQ(Bytes(out), std::vector<uint8_t>(6 * 4 * 3, 9));
    EXPECT_EQ(Bytes(in), original);
}

TEST(ImageMapper, RefusedMappingsPrintOneLineAndLeaveTheOutput)
{
    const std::string notComputed = testsupport::kMissingMapMessage;
    const std::string types =
        "error: input and output image must be of same type for CImageMapper::PerformMapping\n";
    const std::string inputSize =
        "error: input image does not match calibration file for CImageMapper::PerformMapping\n";
    const std::string outputSize =
        "error: output image does not match map size for CImageMapper::PerformMapping\n";

    CFunctionMapper fresh(false, Identity);
    CFunctionMapper m(false, Identity);
    m.ComputeMap(8, 6);
    CPixelImage grey(8, 6, GrayScale), rgb(8, 6, Rgb24), small(8, 5, GrayScale),
        narrow(7, 6, GrayScale), wide(9, 6, GrayScale), bigger(9, 7, GrayScale),
        out(8, 6, GrayScale);
    FillPattern(grey);
    // Cases with two faults fix the order of the checks: missing map, then image types, then input
    // size, then output size. The rgb input with the 8 x 5 output breaks both types and output
    // size, and only the types are reported.
    const struct
    {
        CImageMapper* mapper;
        CPixelImage* input;
        CPixelImage* output;
        const std::string& message;
    } cases[] = {
        {&fresh, &grey, &out, notComputed}, {&fresh, &rgb, &small, notComputed},
        {&m, &rgb, &out, types},            {&m, &rgb, &small, types},
        {&m, &small, &out, inputSize},      {&m, &bigger, &small, inputSize},
        {&m, &grey, &small, outputSize},    {&m, &grey, &narrow, outputSize},
        {&m, &grey, &wide, outputSize},
    };
    for (const auto& c : cases)
    {
        const size_t n = size_t(c.output->width) * c.output->height * c.output->bytesPerPixel;
        std::fill(c.output->pixels, c.output->pixels + n, uint8_t(77));
        BeginCapture();
        c.mapper->PerformMapping(c.input, c.output);
        EXPECT_EQ(EndCapture(), c.message);
        EXPECT_EQ(Bytes(*c.output), std::vector<uint8_t>(n, 77)) << c.message;
    }
}

TEST(ImageMapper, ComputeMapRefusesUnusableSizesKeepingTheMap)
{
    const std::string message = "error: invalid map size for CImageMapper::ComputeMap\n";
    // Besides zero and negative sides, these are products that do not fit 32 bits: 65536 * 65536
    // wraps to 0, and 46341 * 46341 = 2147488281 is just above INT32_MAX.
    const struct
    {
        int width, height;
    } bad[] = {{0, 5}, {5, 0}, {-640, 480}, {640, -1}, {1 << 16, 1 << 16}, {46341, 46341},
               {INT32_MAX, 2}};
    for (bool interpolate : {false, true})
    {
        CFunctionMapper fresh(interpolate, Identity);
        CFunctionMapper m(interpolate, Identity);
        m.ComputeMap(4, 3);
        const int32_t* offsets = m.sourceOffsets;
        for (const auto& b : bad)
        {
            BeginCapture();
            fresh.ComputeMap(b.width, b.height);
            m.ComputeMap(b.width, b.height);
            EXPECT_EQ(EndCapture(), message + message) << b.width << "x" << b.height;
            EXPECT_FALSE(fresh.mapComputed);
            EXPECT_EQ(fresh.sourceOffsets, nullptr);
            EXPECT_EQ(m.mapWidth, 4);
            EXPECT_EQ(m.mapHeight, 3);
            EXPECT_EQ(m.sourceOffsets, offsets);
            // Entry 5 is pixel (1, 1) of the 4 x 3 identity map; it shows that the kept array
            // still has its contents, not just its address.
            EXPECT_EQ(m.sourceOffsets[5], 5);
        }
    }
    // A 1 x 1 map is accepted; its one pixel is outside.
    CFunctionMapper tiny(true, Identity);
    BeginCapture();
    tiny.ComputeMap(1, 1);
    EXPECT_EQ(EndCapture(), "");
    EXPECT_TRUE(tiny.mapComputed);
    EXPECT_EQ(Weights(tiny, 0), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(ImageMapper, RecomputingReusesOrReallocates)
{
    float shift = 0;
    CFunctionMapper m(true, [&shift](float x, float y) { return Vector2{x + shift, y}; });
    m.ComputeMap(10, 8);
    const int32_t* offsets = m.sourceOffsets;
    const int32_t* weights = m.sourceWeights;
    // The mapper's function sees the new shift by reference, but the stored map changes only with
    // the next ComputeMap.
    shift = 1.5f;
    m.ComputeMap(10, 8);
    EXPECT_EQ(m.sourceOffsets, offsets);
    EXPECT_EQ(m.sourceWeights, weights);
    EXPECT_EQ(m.sourceOffsets[10 + 2], 10 + 3);
    // Pixel (2, 1) now reads at x = 3.5, halfway between columns 3 and 4, so the two top weights
    // share kOne. Pixel (8, 1) reads at 9.5, past the last column that has a right neighbour.
    EXPECT_EQ(Weights(m, 12), (std::vector<int32_t>{kOne / 2, 0, kOne / 2, 0}));
    EXPECT_EQ(m.sourceOffsets[10 + 8], 0);  // now outside

    m.ComputeMap(12, 9);
    EXPECT_EQ(m.mapWidth, 12);
    EXPECT_EQ(m.mapHeight, 9);
    EXPECT_EQ(m.sourceOffsets[12 * 7 + 9], 12 * 7 + 10);
    CPixelImage in(12, 9, GrayScale), out(12, 9, GrayScale);
    FillPattern(in);
    m.PerformMapping(&in, &out);
    // Pixel (9, 7) reads at x = 10.5, so it is the mean of columns 10 and 11, rounded down by the
    // integer division.
    EXPECT_EQ(out.pixels[12 * 7 + 9], (in.pixels[12 * 7 + 10] + in.pixels[12 * 7 + 11]) / 2);
}

}  // namespace
