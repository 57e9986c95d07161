#include "mapping/ExactMapper.h"

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "mapping/StereoMapper.h"
#include "tests/support/LensFixture.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using testsupport::BeginCapture;
using testsupport::Bytes;
using testsupport::EndCapture;
using testsupport::FillPattern;

namespace {

// Every target samples the same source position, or its own pixel moved by
// (dx, dy).
class CFixedMapper : public CExactMapper
{
public:
    CFixedMapper(bool interpolate, float dx, float dy, bool moved = true)
        : CExactMapper(interpolate), dx(dx), dy(dy), moved(moved)
    {
    }
    void MapRowToSource(int y, int width, Vector2* sources) const override
    {
        for (int x = 0; x < width; ++x)
            sources[x] = moved ? Vector2{x + dx, y + dy} : Vector2{dx, dy};
    }
    float dx, dy;
    bool moved;
};

std::vector<uint8_t> Mapped(const CExactMapper& m, const CPixelImage& in)
{
    CPixelImage out(in.width, in.height, in.type);
    std::memset(out.pixels, 0xA5, static_cast<size_t>(in.width) * in.height * in.bytesPerPixel);
    m.Apply(&in, &out);
    return Bytes(out);
}

}  // namespace

// The identity reproduces any image exactly in both samplings, its first
// pixel, last column and last row included, in at most 8 bytes a pixel (4
// nearest), though a row's end here falls inside a block.
TEST(ExactMapperTest, IdentityReproducesEveryPixel)
{
    for (bool interpolate : {true, false})
        for (ImageType type : {GrayScale, Rgb24})
        {
            CFixedMapper identity(interpolate, 0, 0);
            ASSERT_TRUE(identity.ComputeMap(37, 23));
            EXPECT_TRUE(identity.Outside().empty());
            if (interpolate)
                EXPECT_LE(identity.MapBytes(), 8u * 37 * 23);
            else
                EXPECT_EQ(identity.MapBytes(), 4u * 37 * 23);
            CPixelImage in(37, 23, type);
            FillPattern(in);
            EXPECT_EQ(Mapped(identity, in), Bytes(in)) << interpolate << " " << type;
        }
}

// Where the domain ends, per sampling: bilinear takes every position whose
// quantised value (1/2048 pixel) lies in [0, W - 1] x [0, H - 1], nearest
// every position whose nearest pixel is in the image.
TEST(ExactMapperTest, DomainEdges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float W = 40, H = 30;
    const struct
    {
        bool interpolate;
        float u, v;
        bool inside;
    } cases[] = {
        {true, 0, 0, true},
        {true, -0.0002f, 0, true},  // rounds to 0
        {true, -0.0003f, 0, false},
        {true, W - 1, H - 1, true},
        {true, W - 1 + 0.0002f, 5, true},
        {true, W - 1 + 0.0003f, 5, false},
        {true, 5, H - 0.999f, false},
        {true, nan, 5, false},
        {true, 5, 1e30f, false},
        {false, -0.5f, 0, true},
        {false, -0.51f, 0, false},
        {false, W - 0.51f, H - 0.51f, true},
        {false, W - 0.5f, 0, false},
        {false, 0, -1e30f, false},
        {false, 3, nan, false},
    };
    for (const auto& c : cases)
    {
        const Vector2 s = {c.u, c.v};
        int32_t offset;
        uint32_t fraction;
        bool inside;
        CExactMapper::MapRow(&s, 1, 40, 30, c.interpolate, &offset, &fraction, &inside);
        EXPECT_EQ(inside, c.inside) << c.interpolate << " " << c.u << ", " << c.v;
    }
    // The last column and row are sampled with the whole weight on them.
    const Vector2 corner = {W - 1, H - 1};
    int32_t offset;
    uint32_t fraction;
    bool inside;
    CExactMapper::MapRow(&corner, 1, 40, 30, true, &offset, &fraction, &inside);
    EXPECT_EQ(offset, 28 * 40 + 38);
    EXPECT_EQ(fraction, 2048u | 2048u << 16);
}

// Values worked out by hand: the 2 x 2 neighbourhood 10, 20 / 30, 40 at
// fractions (0.25, 0.75) is 27.5, rounded up; the mean of 1 and 2 is 1.5,
// rounded up; a third of the way from 0 to 255 is 85.
TEST(ExactMapperTest, WeightsAndRoundingByHand)
{
    const struct
    {
        float u, v;
        uint8_t tl, tr, bl, br, expected;
    } cases[] = {
        {0.25f, 0.75f, 10, 20, 30, 40, 28},
        {0.5f, 0, 1, 2, 9, 9, 2},
        {1 / 3.0f, 0, 0, 255, 0, 255, 85},
        {0.5f, 0.5f, 0, 0, 0, 1, 0},  // 0.25 rounds down
        {0.5f, 0.5f, 0, 1, 0, 1, 1},  // 0.5 rounds up
    };
    for (const auto& c : cases)
    {
        CFixedMapper at(true, c.u, c.v, false);
        ASSERT_TRUE(at.ComputeMap(2, 2));
        CPixelImage in(2, 2, GrayScale);
        const uint8_t pixels[4] = {c.tl, c.tr, c.bl, c.br};
        std::memcpy(in.pixels, pixels, 4);
        EXPECT_EQ(Mapped(at, in), std::vector<uint8_t>(4, c.expected)) << c.u << ", " << c.v;
    }
}

// Flat images of 0, 1, 128, 254 and 255 through each lens model, in each
// mode and sampling, and through the toolkit's own file: every target
// inside keeps the value, every one outside is 0.
TEST(ExactMapperTest, FlatImagesKeepTheirValue)
{
    using Mode = CStereoMapper::Mode;
    std::vector<std::pair<std::string, CStereoRig>> rigs;
    for (const std::string& name : testsupport::LensRigs())
        rigs.emplace_back(name, testsupport::LoadLensFixture(name).RectifiedBy(1.0));
    rigs.emplace_back("toolkit file", testsupport::SampleRigFromFile(::testing::TempDir() + "exact_flat.txt"));
    for (const auto& rig : rigs)
        for (Mode mode : {Mode::Undistort, Mode::Rectify, Mode::RectifyOnly})
            for (bool interpolate : {true, false})
            {
                CStereoMapper mapper(mode, interpolate);
                ASSERT_TRUE(mapper.Build(rig.second)) << rig.first;
                const CExactMapper& m = *mapper.Mapper(0);
                std::vector<bool> outside(static_cast<size_t>(m.Width()) * m.Height(), false);
                for (const CExactMapper::Span& s : m.Outside())
                    std::fill(outside.begin() + s.first, outside.begin() + s.first + s.count, true);
                for (ImageType type : {GrayScale, Rgb24})
                    for (int value : {0, 1, 128, 254, 255})
                    {
                        CPixelImage in(m.Width(), m.Height(), type);
                        const size_t bpp = in.bytesPerPixel;
                        std::memset(in.pixels, value, outside.size() * bpp);
                        const std::vector<uint8_t> out = Mapped(m, in);
                        size_t wrong = 0;
                        for (size_t i = 0; i < out.size(); ++i)
                            wrong += out[i] != (outside[i / bpp] ? 0 : value);
                        EXPECT_EQ(wrong, 0u) << rig.first << " mode " << static_cast<int>(mode)
                                             << " interpolate " << interpolate << " type " << type
                                             << " value " << value;
                    }
            }
}

TEST(ExactMapperTest, RefusalsLeaveTheOutput)
{
    CFixedMapper m(true, 0.5f, 0.5f);
    CPixelImage gray(8, 6, GrayScale), rgb(8, 6, Rgb24), planar(8, 6, Rgb24Planar), small(7, 6, GrayScale);
    FillPattern(gray);
    const struct
    {
        const CPixelImage* in;
        CPixelImage* out;
        const char* message;
    } cases[] = {
        {&gray, &rgb, "error: input and output image must be of same type for CExactMapper::Apply\n"},
        {&planar, &planar, "error: only GrayScale and Rgb24 images can be mapped by CExactMapper::Apply\n"},
        {&gray, &small, "error: image size does not match the map for CExactMapper::Apply\n"},
        {&small, &small, "error: image size does not match the map for CExactMapper::Apply\n"},
    };
    BeginCapture();
    m.Apply(&gray, &gray);
    EXPECT_EQ(EndCapture(), "error: map has not been computed yet for CExactMapper::Apply\n");
    ASSERT_TRUE(m.ComputeMap(8, 6));
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> before = Bytes(*c.out);
        BeginCapture();
        m.Apply(c.in, c.out);
        EXPECT_EQ(EndCapture(), c.message);
        EXPECT_EQ(Bytes(*c.out), before);
    }
    // A refused size keeps the map.
    BeginCapture();
    EXPECT_FALSE(m.ComputeMap(0, 6));
    EXPECT_FALSE(m.ComputeMap(40000, 2));
    EXPECT_EQ(EndCapture(), "error: invalid map size for CExactMapper::ComputeMap\n"
                            "error: invalid map size for CExactMapper::ComputeMap\n");
    EXPECT_EQ(m.Width(), 8);
    EXPECT_TRUE(m.Computed());
}

// Too narrow or too low for a 2 x 2 neighbourhood: bilinear is all black,
// nearest copies.
TEST(ExactMapperTest, StripsOfOnePixel)
{
    for (const auto& size : {std::pair<int, int>{1, 1}, {9, 1}, {1, 9}})
        for (bool interpolate : {true, false})
        {
            CFixedMapper identity(interpolate, 0, 0);
            ASSERT_TRUE(identity.ComputeMap(size.first, size.second));
            CPixelImage in(size.first, size.second, Rgb24);
            FillPattern(in);
            const std::vector<uint8_t> out = Mapped(identity, in);
            EXPECT_EQ(out, interpolate ? std::vector<uint8_t>(out.size(), 0) : Bytes(in));
        }
}

// Each image's targets split over threads give the bytes of one thread:
// lens rigs rectified to keep every source pixel (long and short outside
// runs, runs split inside them), both samplings and types, into another
// image and onto itself, a pair and one camera, up to more threads than
// the image has runs.
TEST(ExactMapperTest, ThreadsGiveTheBytesOfOneThread)
{
    for (const std::string& name : testsupport::LensRigs())
    {
        const CStereoRig rig = testsupport::LoadLensFixture(name).RectifiedBy(1.0);
        for (bool interpolate : {true, false})
        {
            CStereoMapper mapper(CStereoMapper::Mode::Rectify, interpolate);
            ASSERT_TRUE(mapper.Build(rig)) << name;
            const int W = mapper.Mapper(0)->Width(), H = mapper.Mapper(0)->Height();
            for (ImageType type : {GrayScale, Rgb24})
            {
                CPixelImage in[2] = {CPixelImage(W, H, type), CPixelImage(W, H, type)};
                FillPattern(in[0]);
                FillPattern(in[1]);
                in[1].pixels[7] ^= 0x5A;
                const CPixelImage* inputs[2] = {&in[0], &in[1]};
                auto pair = [&](int threads) {
                    CPixelImage out[2] = {CPixelImage(W, H, type), CPixelImage(W, H, type)};
                    CPixelImage* outputs[2] = {&out[0], &out[1]};
                    mapper.Apply(inputs, outputs, threads);
                    return std::make_pair(Bytes(out[0]), Bytes(out[1]));
                };
                const auto expected = pair(1);
                for (int threads : {2, 3, 8, 1000})
                {
                    SCOPED_TRACE(name + " interpolate " + std::to_string(interpolate) + " type " +
                                 std::to_string(type) + " threads " + std::to_string(threads));
                    EXPECT_EQ(pair(threads), expected);
                    CPixelImage onto(W, H, type);
                    std::memcpy(onto.pixels, in[1].pixels, expected.second.size());
                    mapper.ApplyOne(1, &onto, &onto, threads);
                    EXPECT_EQ(Bytes(onto), expected.second);
                }
            }
        }
    }
}
