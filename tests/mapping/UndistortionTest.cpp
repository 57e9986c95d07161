/*
 * Checks how CUndistortion turns a calibration text file into one pixel map per camera and applies
 * the maps to a pair of images. Apart from the case with nothing loaded, a test writes its own
 * file, loads it by the same name and looks at the count returned: 2 for a stereo file, 1 for a
 * single camera, 0 when nothing could be used. UndistortImages then runs on a Pair, and the tests
 * compare output bytes and the error text caught between BeginCapture and EndCapture. Maps and
 * cameras stay in the object between loads, so the reload tests depend on the order of their
 * loads.
 */
#include "mapping/Undistortion.h"

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
#include "image/PixelImage.h"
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

// Expected once per camera without a map, so a call with neither map built gives this text twice.
const std::string kMissingMap = testsupport::kMissingMapMessage;

CameraBlock LeftBlock()
{
    CameraBlock b;
    b.k[0] = 0.08f;
    b.k[1] = -0.01f;
    b.k[2] = 0.002f;
    b.k[3] = -0.003f;
    return b;
}

// The size differs from the left camera's 40 x 30, so swapped maps would show up in the checks.
// The principal point is the middle of the image: (36 - 1) / 2 = 17.5 and (28 - 1) / 2 = 13.5.
CameraBlock RightBlock()
{
    CameraBlock b;
    b.width = "36";
    b.height = "28";
    b.fx = 45;
    b.cx = 17.5f;
    b.fy = 46;
    b.cy = 13.5f;
    b.k[0] = -0.05f;
    b.translation[0] = -100;
    return b;
}

// Two images per camera, filled with the pattern, outputs preset to 200.
struct Pair
{
    // The preset value tells an output that was never written (200) from one that was mapped to
    // black (0).
    Pair(int w0, int h0, int w1, int h1, ImageType type)
        : in0(w0, h0, type), in1(w1, h1, type), out0(w0, h0, type), out1(w1, h1, type)
    {
        FillPattern(in0);
        FillPattern(in1);
        Preset(out0);
        Preset(out1);
    }
    static void Preset(CPixelImage& image)
    {
        // The fill counts bytes, not pixels: a 40 x 30 Rgb24 image takes 40 * 30 * 3 = 3600.
        std::fill(image.pixels, image.pixels + image.width * image.height * image.bytesPerPixel,
                  uint8_t(200));
    }
    CPixelImage in0, in1, out0, out1;
    // These point at the images of this very object, so use a Pair where it was made; a memberwise
    // copy would still point at the first one's images.
    CPixelImage* inputs[2] = {&in0, &in1};
    CPixelImage* outputs[2] = {&out0, &out1};
};

// Expected true with 200 it shows that an output was left alone; expected false, that at least one
// byte was written. An image without bytes counts as equal.
bool AllEqual(const CPixelImage& image, uint8_t value)
{
    for (uint8_t b : Bytes(image))
        if (b != value) return false;
    return true;
}

TEST(Undistortion, StereoFileGivesOneMapPerCamera)
{
    WriteTextFile("undistort_stereo.txt", StereoText(LeftBlock(), RightBlock()));
    CUndistortion u(false);
    ASSERT_EQ(u.LoadCalibration("undistort_stereo.txt"), 2);
    // The cameras are the stereo model's own objects, shared by pointer, which is why the
    // addresses are compared.
    EXPECT_EQ(u.firstCamera, u.stereoModel->leftCamera);
    EXPECT_EQ(u.secondCamera, u.stereoModel->rightCamera);
    EXPECT_EQ(u.firstMapper->mapWidth, 40);
    EXPECT_EQ(u.firstMapper->mapHeight, 30);
    EXPECT_EQ(u.secondMapper->mapWidth, 36);
    EXPECT_EQ(u.secondMapper->mapHeight, 28);

    Pair p(40, 30, 36, 28, Rgb24);
    BeginCapture();
    u.UndistortImages(p.inputs, p.outputs);
    EXPECT_EQ(EndCapture(), "");
    // Each target takes the nearest pixel of its distorted position.
    const CPixelImage* ins[2] = {&p.in0, &p.in1};
    const CPixelImage* outs[2] = {&p.out0, &p.out1};
    const CCameraModel* cameras[2] = {u.firstCamera, u.secondCamera};
    for (int k = 0; k < 2; ++k)
    {
        const int W = ins[k]->width, H = ins[k]->height;
        int black = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                Vector2 s;
                cameras[k]->ApplyLensDistortion({float(x), float(y)}, s);
                const int sx = int(std::lround(s.x)), sy = int(std::lround(s.y));
                // Rounding comes before the range check, so a source x of -0.4 still takes column
                // 0, while 38.5 rounds to 39, the last column of a 40 pixel row, and gives black.
                // The last row and column and the pixel (0, 0) are never used as a source.
                const bool outside = sx < 0 || sy < 0 || sx >= W - 1 || sy >= H - 1 ||
                                     (sx == 0 && sy == 0);
                black += outside;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(outs[k]->pixels[3 * (y * W + x) + c],
                              outside ? 0 : ins[k]->pixels[3 * (sy * W + sx) + c])
                        << "camera " << k << " at " << x << "," << y;
            }
        // Without a black target in each image the outside case above would pass untested.
        EXPECT_GT(black, 0);
    }
}

// Two camera blocks with no trailer after them are not taken as a stereo pair: only the first is
// used, and the load returns 1 as for a one-camera file.
TEST(Undistortion, SingleCameraFilesUndistortTheFirstImageOnly)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"undistort_one.txt", "1\n" + BlockText(LeftBlock())},
        {"undistort_two_no_trailer.txt", "2\n" + BlockText(LeftBlock()) + BlockText(RightBlock())},
    };
    for (const auto& c : cases)
    {
        WriteTextFile(c.name, c.text);
        CUndistortion u(true);
        ASSERT_EQ(u.LoadCalibration(c.name), 1) << c.name;
        EXPECT_EQ(u.firstCamera, u.singleModel);
        EXPECT_EQ(u.secondCamera, nullptr);
        Pair p(40, 30, 36, 28, GrayScale);
        // The second call shows that the message comes back on every call, not just the first.
        for (int call = 0; call < 2; ++call)
        {
            BeginCapture();
            u.UndistortImages(p.inputs, p.outputs);
            EXPECT_EQ(EndCapture(), kMissingMap);
        }
        EXPECT_FALSE(AllEqual(p.out0, 200));
        EXPECT_TRUE(AllEqual(p.out1, 200));
    }
}

TEST(Undistortion, NothingLoaded)
{
    CUndistortion u(true);
    Pair p(40, 30, 36, 28, GrayScale);
    BeginCapture();
    u.UpdateMaps();
    EXPECT_EQ(EndCapture(),
              "error: CUndistortion object has not been initialized for CUndistortion::UpdateMaps\n");
    BeginCapture();
    EXPECT_EQ(u.LoadCalibration("no such calibration.txt"), 0);
    // A file that cannot be opened is reported by the return value 0 alone, with no message.
    EXPECT_EQ(EndCapture(), "");
    BeginCapture();
    u.UndistortImages(p.inputs, p.outputs);
    EXPECT_EQ(EndCapture(), kMissingMap + kMissingMap);
    EXPECT_TRUE(AllEqual(p.out0, 200));
    EXPECT_TRUE(AllEqual(p.out1, 200));
}

TEST(Undistortion, FailedOrSingleReloadKeepsTheOtherMap)
{
    WriteTextFile("undistort_reload_stereo.txt", StereoText(LeftBlock(), RightBlock()));
    WriteTextFile("undistort_reload_one.txt", "1\n" + BlockText(CameraBlock()));
    CUndistortion u(true);
    ASSERT_EQ(u.LoadCalibration("undistort_reload_stereo.txt"), 2);
    // Copied before the reloads, because the comparison needs the 36 * 28 = 1008 entries as the
    // stereo load left them.
    const std::vector<int32_t> second(u.secondMapper->sourceOffsets,
                                      u.secondMapper->sourceOffsets + 36 * 28);
    EXPECT_EQ(u.LoadCalibration("no such calibration.txt"), 0);
    EXPECT_EQ(u.secondCamera, u.stereoModel->rightCamera);
    ASSERT_EQ(u.LoadCalibration("undistort_reload_one.txt"), 1);
    EXPECT_EQ(std::vector<int32_t>(u.secondMapper->sourceOffsets,
                                   u.secondMapper->sourceOffsets + 36 * 28),
              second);
    Pair p(40, 30, 36, 28, Rgb24);
    BeginCapture();
    // Both maps are in place here: the first from the single-camera file, the second still from
    // the stereo file, hence no message.
    u.UndistortImages(p.inputs, p.outputs);
    EXPECT_EQ(EndCapture(), "");
    EXPECT_FALSE(AllEqual(p.out1, 200));
}

TEST(Undistortion, NoDistortionCopiesAllButTheBlackBorder)
{
    WriteTextFile("undistort_plain.txt", "1\n" + BlockText(CameraBlock()));
    CUndistortion u(false);
    ASSERT_EQ(u.LoadCalibration("undistort_plain.txt"), 1);
    Pair p(40, 30, 36, 28, Rgb24);
    BeginCapture();
    u.UndistortImages(p.inputs, p.outputs);
    EXPECT_EQ(EndCapture(), kMissingMap);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // With no distortion each pixel is its own source, so the black ones are (0, 0),
            // column 39 and row 29: 1 + 30 + 40 - 1 = 70 pixels.
            const bool black = (x == 0 && y == 0) || x == 39 || y == 29;
            const int i = 3 * (y * 40 + x);
            // One byte of the three is compared: pixel (2, 1) starts at 3 * 42 = 126, and byte 127
            // is read.
            EXPECT_EQ(p.out0.pixels[i + 1], black ? 0 : p.in0.pixels[i + 1]) << x << "," << y;
        }
}

TEST(Undistortion, PincushionBlackensTheCorners)
{
    CameraBlock b;
    b.k[0] = 0.5f;
    WriteTextFile("undistort_k1.txt", "1\n" + BlockText(b));
    CUndistortion u(true);
    ASSERT_EQ(u.LoadCalibration("undistort_k1.txt"), 1);
    Pair p(40, 30, 36, 28, GrayScale);
    // An all-white input means that a dark output pixel can only come from the map, not from the
    // picture.
    for (int i = 0; i < 40 * 30; ++i) p.in0.pixels[i] = 255;
    BeginCapture();
    u.UndistortImages(p.inputs, p.outputs);
    EndCapture();
    // Indices are y * 40 + x: the four corners, then (1, 1), (38, 1) and (1, 28), so the black
    // area reaches at least one pixel inwards from three of them.
    const int corners[] = {0, 39, 29 * 40, 29 * 40 + 39, 1 * 40 + 1, 1 * 40 + 38, 28 * 40 + 1};
    for (int i : corners) EXPECT_EQ(p.out0.pixels[i], 0) << i;
    EXPECT_GE(p.out0.pixels[14 * 40 + 20], 254);  // truncated weights may lose one
}

TEST(Undistortion, ImplausibleCalibrationSizesBuildNoMap)
{
    // Sizes are kept as text so that the file can hold a negative number or an exponent just as
    // written.
    const char* sizes[][2] = {{"-640", "480"}, {"640", "0"}, {"1e6", "1e6"}};
    for (const auto& size : sizes)
    {
        CameraBlock b;
        b.width = size[0];
        b.height = size[1];
        WriteTextFile("undistort_bad_size.txt", "1\n" + BlockText(b));
        CUndistortion u(true);
        Pair p(40, 30, 36, 28, GrayScale);
        BeginCapture();
        EXPECT_EQ(u.LoadCalibration("undistort_bad_size.txt"), 0) << "no map, nothing loaded";
        // Still inside the same capture: the expected text is the refusal from the load, then one
        // missing-map message per camera.
        u.UndistortImages(p.inputs, p.outputs);
        EXPECT_EQ(EndCapture(), "error: invalid map size for CImageMapper::ComputeMap\n" +
                                    kMissingMap + kMissingMap)
            << size[0] << "x" << size[1];
        EXPECT_TRUE(AllEqual(p.out0, 200));
    }
}

// Sizes no map can have, in a stereo file after a good load: nothing is
// loaded, and cameras, models and maps are those of before.
TEST(Undistortion, ReloadWithoutMapsKeepsCamerasModelsAndMaps)
{
    WriteTextFile("undistort_good.txt", StereoText(LeftBlock(), RightBlock()));
    const char* sizes[] = {"0", "nan", "-640", "1e9"};
    for (const char* size : sizes)
    {
        CameraBlock left = LeftBlock(), right = RightBlock();
        left.width = left.height = right.width = right.height = size;
        WriteTextFile("undistort_no_maps.txt", StereoText(left, right));
        CUndistortion u(true);
        ASSERT_EQ(u.LoadCalibration("undistort_good.txt"), 2);
        // Both pairs are built with the same sizes and pattern, so their outputs can differ only
        // if the maps changed.
        Pair before(40, 30, 36, 28, Rgb24);
        u.UndistortImages(before.inputs, before.outputs);
        CCameraModel* first = u.firstCamera;
        CCameraModel* second = u.secondCamera;

        BeginCapture();
        // The load first tries both cameras, then falls back to the first alone; each attempt
        // fails on its size, which gives the two messages below.
        EXPECT_EQ(u.LoadCalibration("undistort_no_maps.txt"), 0) << size;
        const std::string invalid = "error: invalid map size for CImageMapper::ComputeMap\n";
        EXPECT_EQ(EndCapture(), invalid + invalid) << "the stereo reading, then the first camera alone";
        EXPECT_EQ(u.firstCamera, first);
        EXPECT_EQ(u.secondCamera, second);
        EXPECT_EQ(u.stereoModel->leftCamera, first);
        // Equal pointers would not reveal a model overwritten in place, so the widths stored in it
        // are checked as well.
        EXPECT_EQ(first->imageWidth, 40) << "the model holds the cameras of the maps";
        EXPECT_EQ(second->imageWidth, 36);
        EXPECT_EQ(u.firstMapper->camera, first);
        EXPECT_EQ(u.secondMapper->camera, second);
        Pair after(40, 30, 36, 28, Rgb24);
        BeginCapture();
        u.UndistortImages(after.inputs, after.outputs);
        EXPECT_EQ(EndCapture(), "");
        EXPECT_EQ(Bytes(after.out0), Bytes(before.out0));
        EXPECT_EQ(Bytes(after.out1), Bytes(before.out1));
    }
}

}  // namespace
