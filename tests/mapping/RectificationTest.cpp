/*
 * Checks CRectification from calibration file to output image. Most tests write a stereo file,
 * load it, which also builds the left and right maps, and then compare images or map arrays with a
 * known geometry or with CUndistortion. The others load files that must be refused and check the
 * printed lines, and that an earlier model and its maps survive together. Map arrays are copied
 * before a reload, because the comparison afterwards needs the old contents.
 */
#include "mapping/Rectification.h"

#include "calibration/StereoCameraModel.h"
#include "image/PixelImage.h"
#include "mapping/Undistortion.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using testsupport::BeginCapture;
using testsupport::BlockText;
using testsupport::Bytes;
using testsupport::CameraBlock;
using testsupport::EndCapture;
using testsupport::FillPattern;
using testsupport::StereoText;
using testsupport::WriteTextFile;

namespace {

// Printed once per mapper, so a stereo pair without maps gives it twice.
const std::string kMissingMap = testsupport::kMissingMapMessage;

// A camera block with the given lens numbers in file order; everything else keeps the defaults of
// CameraBlock, including the 40 x 30 size that Images is built to match.
CameraBlock Lens(float k1, float k2, float p1, float p2)
{
    CameraBlock b;
    b.k[0] = k1;
    b.k[1] = k2;
    b.k[2] = p1;
    b.k[3] = p2;
    return b;
}

// Input and output pairs for one stereo mapping. The pointer arrays refer to the object's own
// images, so a copy would still point into the original; use it in place.
struct Images
{
    explicit Images(ImageType type, int W = 40, int H = 30)
        : in0(W, H, type), in1(W, H, type), out0(W, H, type), out1(W, H, type)
    {
        FillPattern(in0);
        FillPattern(in1);
        // Flips four bits in every byte, so the second input differs from the first everywhere and
        // swapped cameras cannot go unnoticed.
        for (int i = 0; i < W * H * in1.bytesPerPixel; ++i) in1.pixels[i] ^= 0x5a;
    }
    CPixelImage in0, in1, out0, out1;
    CPixelImage* inputs[2] = {&in0, &in1};
    CPixelImage* outputs[2] = {&out0, &out1};
};

std::vector<int32_t> Offsets(const CImageMapper& m)
{
    return std::vector<int32_t>(m.sourceOffsets, m.sourceOffsets + m.mapWidth * m.mapHeight);
}

// Four weights per pixel; valid for bilinear mappers only, as nearest ones have no such array.
std::vector<int32_t> WeightsOf(const CImageMapper& m)
{
    return std::vector<int32_t>(m.sourceWeights, m.sourceWeights + 4 * m.mapWidth * m.mapHeight);
}

TEST(Rectification, IdentityHomographiesCopyAllButTheBlackBorder)
{
    // The lenses are not neutral on purpose: with folding off they must have no effect, and the
    // output is a plain copy.
    WriteTextFile("rectify_identity.txt", StereoText(Lens(0.2f, 0, 0, 0), Lens(-0.1f, 0, 0, 0)));
    CRectification r(false, false);
    ASSERT_TRUE(r.LoadCalibration("rectify_identity.txt"));
    Images im(GrayScale);
    BeginCapture();
    r.RectifyImages(im.inputs, im.outputs);
    EXPECT_EQ(EndCapture(), "");
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
            {
                // Pixel (0, 0) is black because its source offset 0 is also the outside mark;
                // column 39 and row 29 are outside the accepted range.
                const bool black = (x == 0 && y == 0) || x == 39 || y == 29;
                const int i = y * 40 + x;
                EXPECT_EQ(im.outputs[k]->pixels[i], black ? 0 : im.inputs[k]->pixels[i]);
            }
}

TEST(Rectification, FoldedUndistortionEqualsUndistortion)
{
    WriteTextFile("rectify_folded.txt",
                  StereoText(Lens(0.15f, -0.02f, 0.004f, -0.002f), Lens(-0.1f, 0.01f, -0.003f, 0.001f)));
    for (bool interpolate : {false, true})
    {
        CRectification r(interpolate, true);
        CUndistortion u(interpolate);
        ASSERT_TRUE(r.LoadCalibration("rectify_folded.txt"));
        ASSERT_EQ(u.LoadCalibration("rectify_folded.txt"), 2);
        EXPECT_EQ(Offsets(*r.leftMapper), Offsets(*u.firstMapper));
        EXPECT_EQ(Offsets(*r.rightMapper), Offsets(*u.secondMapper));
        if (interpolate)
        {
            EXPECT_EQ(WeightsOf(*r.leftMapper), WeightsOf(*u.firstMapper));
            EXPECT_EQ(WeightsOf(*r.rightMapper), WeightsOf(*u.secondMapper));
        }
        Images a(Rgb24), b(Rgb24);
        r.RectifyImages(a.inputs, a.outputs);
        u.UndistortImages(b.inputs, b.outputs);
        EXPECT_EQ(Bytes(a.out0), Bytes(b.out0));
        EXPECT_EQ(Bytes(a.out1), Bytes(b.out1));
    }
}

TEST(Rectification, ShiftingHomographyMovesTheImageLeft)
{
    // Row by row, so the 10 is the x translation: target x reads source x + 10.
    const float shift[9] = {1, 0, 10, 0, 1, 0, 0, 0, 1};
    WriteTextFile("rectify_shift.txt", StereoText(CameraBlock(), CameraBlock(), shift));
    CRectification r(false, false);
    ASSERT_TRUE(r.LoadCalibration("rectify_shift.txt"));
    Images im(Rgb24);
    r.RectifyImages(im.inputs, im.outputs);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // Column 28 reads column 38, the last one accepted; column 29 would read 39 and is
            // black, hence 40 - 11. Pixel (0, 0) is not black this time, because its source offset
            // is 10 rather than 0.
            const bool black = x >= 40 - 11 || y == 29;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(im.out0.pixels[3 * (y * 40 + x) + c],
                          black ? 0 : im.in0.pixels[3 * (y * 40 + x + 10) + c])
                    << x << "," << y;
        }
}

TEST(Rectification, FilesWithoutTrailerAreNotLoaded)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"rectify_one.txt", "1\n" + BlockText(CameraBlock())},
        {"rectify_no_trailer.txt", "2\n" + BlockText(CameraBlock()) + BlockText(CameraBlock())},
        {"rectify_missing.txt", ""},
    };
    for (const auto& c : cases)
    {
        if (*c.text.c_str()) WriteTextFile(c.name, c.text);
        CRectification r(true, true);
        Images im(GrayScale);
        BeginCapture();
        EXPECT_FALSE(r.LoadCalibration(c.name));
        r.RectifyImages(im.inputs, im.outputs);
        // Both lines come from RectifyImages, one for each mapper; the failed load itself prints
        // nothing.
        EXPECT_EQ(EndCapture(), kMissingMap + kMissingMap) << c.name;
        EXPECT_EQ(r.loadedModel, nullptr);
    }
    CRectification r(true, false);
    BeginCapture();
    r.UpdateMaps();
    EXPECT_EQ(EndCapture(),
              "error: CRectification object has not been initialized for CRectification::UpdateMaps\n");
}

TEST(Rectification, FailedReloadKeepsTheMaps)
{
    // The non-zero entry in the last row makes this a perspective mapping, so the divisor varies
    // across the image and the maps to be kept are not trivial.
    const float tilt[9] = {1, 0.05f, -1, -0.03f, 1, 0.5f, 0.0004f, 0, 1};
    WriteTextFile("rectify_reload.txt", StereoText(Lens(0.1f, 0, 0, 0), CameraBlock(), tilt, tilt));
    WriteTextFile("rectify_reload_bad.txt", "2\n" + BlockText(CameraBlock()) + BlockText(CameraBlock()));
    CRectification r(true, true);
    ASSERT_TRUE(r.LoadCalibration("rectify_reload.txt"));
    const std::vector<int32_t> offsets = Offsets(*r.leftMapper), weights = WeightsOf(*r.leftMapper);
    EXPECT_FALSE(r.LoadCalibration("rectify_reload_bad.txt"));
    EXPECT_EQ(Offsets(*r.leftMapper), offsets);
    EXPECT_EQ(WeightsOf(*r.leftMapper), weights);
}

TEST(Rectification, FoldingAnUndistortedLensChangesSourcesOnlyByRounding)
{
    const float tilt[9] = {0.98f, 0.05f, 1.5f, -0.03f, 1.02f, -0.5f, 0.0004f, -0.0002f, 1};
    WriteTextFile("rectify_zero_lens.txt", StereoText(CameraBlock(), CameraBlock(), tilt, tilt));
    CRectification folded(true, true), plain(true, false);
    ASSERT_TRUE(folded.LoadCalibration("rectify_zero_lens.txt"));
    ASSERT_TRUE(plain.LoadCalibration("rectify_zero_lens.txt"));
    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 40; x += 3)
        {
            Vector2 a, b;
            // Asks for the source positions directly, before they become offsets and fixed-point
            // weights, so a tiny float difference cannot be magnified by a change of pixel. Every
            // third row and column gives 140 points.
            folded.leftMapper->MapToSource({float(x), float(y)}, a);
            plain.leftMapper->MapToSource({float(x), float(y)}, b);
            EXPECT_NEAR(a.x, b.x, 1e-4f);
            EXPECT_NEAR(a.y, b.y, 1e-4f);
        }
}

// Sizes no map can have: false, and after a good load the model and maps
// of before stay, consistent with each other.
TEST(Rectification, SizesWithoutMapsFailAndKeepModelAndMaps)
{
    const float tilt[9] = {1, 0.05f, -1, -0.03f, 1, 0.5f, 0.0004f, 0, 1};
    WriteTextFile("rectify_good.txt", StereoText(Lens(0.1f, 0, 0, 0), CameraBlock(), tilt, tilt));
    const std::string invalid = "error: invalid map size for CImageMapper::ComputeMap\n";
    const char* sizes[] = {"0", "nan", "-640", "1e9"};
    for (const char* size : sizes)
    {
        // The bad file's first lens number is 0.2 and the good file's 0.1, which lets the check
        // further down tell whose model is still loaded.
        CameraBlock bad = Lens(0.2f, 0, 0, 0);
        bad.width = bad.height = size;
        WriteTextFile("rectify_no_maps.txt", StereoText(bad, bad, tilt, tilt));

        CRectification fresh(true, true);
        Images im(GrayScale);
        BeginCapture();
        EXPECT_FALSE(fresh.LoadCalibration("rectify_no_maps.txt")) << size;
        fresh.RectifyImages(im.inputs, im.outputs);
        // Two lines from the load, so the second mapper is tried although the first has failed,
        // then two from RectifyImages for the maps that were never built.
        EXPECT_EQ(EndCapture(), invalid + invalid + kMissingMap + kMissingMap) << size;
        EXPECT_EQ(fresh.loadedModel, nullptr);

        CRectification r(true, true);
        ASSERT_TRUE(r.LoadCalibration("rectify_good.txt"));
        // Kept to compare addresses after the failed reload: the model must be the same object,
        // not an equal one read again.
        CStereoCameraModel* model = r.loadedModel;
        const std::vector<int32_t> offsets = Offsets(*r.leftMapper), weights = WeightsOf(*r.leftMapper);
        BeginCapture();
        EXPECT_FALSE(r.LoadCalibration("rectify_no_maps.txt")) << size;
        EXPECT_EQ(EndCapture(), invalid + invalid);
        EXPECT_EQ(r.loadedModel, model);
        EXPECT_EQ(r.stereoModel, model);
        EXPECT_EQ(model->leftCamera->imageWidth, 40);
        EXPECT_FLOAT_EQ(model->leftCamera->lensCoeffs[0], 0.1f) << "the model of the maps";
        // The mapper holds a pointer into the model, so model and maps must be kept or replaced as
        // a pair; otherwise the map would belong to one calibration and the camera to another.
        EXPECT_EQ(r.leftMapper->camera, model->leftCamera);
        EXPECT_EQ(Offsets(*r.leftMapper), offsets);
        EXPECT_EQ(WeightsOf(*r.leftMapper), weights);
        BeginCapture();
        r.RectifyImages(im.inputs, im.outputs);
        // Silence shows that both mappers still have a complete map of the 40 x 30 size of these
        // images.
        EXPECT_EQ(EndCapture(), "");
    }
}

}  // namespace
