/*
 * Tests the synthetic stereo rig together with the undistortion, rectification and stereo model
 * code that loads its calibration file. The tests that load a calibration write it from the rig to
 * a temporary path, read it back through the code under test, and compare the outcome with values
 * computed directly from the rig. Pictures are compared by PSNR, and geometry by projecting a grid
 * of world points into both cameras. Wrong lens models and exchanged cameras are tried as well, to
 * show that the limits can tell right from wrong.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"
#include "tests/support/MappingTestSupport.h"
#include "tools/SampleRig.h"

namespace {

const int W = CSampleRig::kWidth, H = CSampleRig::kHeight;

// Puts the running test's name into the file name so that tests do not overwrite each other's
// files. It has to be called from inside a test, since current_test_info() is null outside one.
std::string TestPath(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "rig_" + info->name() + "_" + name;
}

// FNV-1a, 64 bits.
uint64_t FileDigest(const std::string& path)
{
    // Binary mode keeps the line endings as stored. A file that cannot be opened reads as empty
    // and gives the starting value of h, which is none of the expected digests.
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    uint64_t h = 14695981039346656037ull;
    // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to 64 set
    // bits and change the whole hash.
    for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

std::string WriteCalibration(const CSampleRig& rig)
{
    const std::string path = TestPath("calibration.txt");
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed write the
    // path is still returned and the caller's load has to fail.
    EXPECT_TRUE(rig.WriteCalibration(path.c_str()));
    return path;
}

// PSNR over the inside of the picture (the mapper blackens the last row and
// column and pixel (0, 0)).
double Psnr(const CPixelImage& a, const CPixelImage& b)
{
    double sum = 0;
    int n = 0;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            for (int c = 0; c < 3; ++c, ++n)
            {
                const size_t i = (static_cast<size_t>(y) * W + x) * 3 + c;
                const double d = double(a.pixels[i]) - b.pixels[i];
                sum += d * d;
            }
    // n counts samples, not pixels. A mean squared error of 130 gives 10 * log10(65025 / 130),
    // about 27 dB; identical pictures give infinity, which passes any lower limit.
    return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// Rectified pixel whose map source is the given raw position: Newton on
// the mapper's own MapToSource.
Vector2 RectifiedPosition(CRectification::CRectificationMapper& mapper, const Vector2& raw)
{
    Vector2 p = {W / 2.0f, H / 2.0f};
    // The number of steps is fixed and convergence is not tested here, so the caller maps the
    // result forward again to confirm it.
    for (int i = 0; i < 20; ++i)
    {
        Vector2 s, sx, sy;
        mapper.MapToSource(p, s);
        mapper.MapToSource({p.x + 1, p.y}, sx);
        mapper.MapToSource({p.x, p.y + 1}, sy);
        // Forward differences over one pixel approximate the Jacobian, with a and b for the source
        // x, c and d for the source y. The approximation affects only the speed of convergence,
        // because the error ex, ey is taken from the exact map.
        const double a = sx.x - s.x, b = sy.x - s.x, c = sx.y - s.y, d = sy.y - s.y;
        const double ex = raw.x - s.x, ey = raw.y - s.y;
        const double det = a * d - b * c;
        // Solves the 2 x 2 system by Cramer's rule. For a pure shift a = d = 1 and b = c = 0, so p
        // moves by exactly (ex, ey) and one step is enough.
        p.x = float(p.x + (d * ex - b * ey) / det);
        p.y = float(p.y + (a * ey - c * ex) / det);
    }
    return p;
}

bool Inside(const Vector2& p, float margin)
{
    // The limits are inclusive. A NaN coordinate fails every comparison and counts as outside, so
    // a diverged Newton search is dropped by the caller.
    return p.x >= margin && p.y >= margin && p.x <= W - 1 - margin && p.y <= H - 1 - margin;
}

// World points spread over the view of both cameras at several depths,
// with their ideal and raw (distorted) pixels in both cameras.
struct Correspondence
{
    Vector2 ideal[2], raw[2];
};

std::vector<Correspondence> SceneCorrespondences(const CSampleRig& rig)
{
    std::vector<Correspondence> out;
    for (double z : {600.0, 1000.0, 1600.0, 2800.0, 10000.0})
        for (int iy = -6; iy <= 6; ++iy)
            for (int ix = -8; ix <= 8; ++ix)
            {
                // x and y grow with z, so each grid direction is repeated at all five depths and
                // only the parallax between the cameras changes. This gives 5 * 13 * 17 = 1105
                // candidates.
                const double world[3] = {z * ix * 0.13, z * iy * 0.11, z};
                Correspondence c;
                bool inside = true;
                for (int cam = 0; cam < 2; ++cam)
                {
                    c.ideal[cam] = rig.ProjectIdeal(cam, world);
                    rig.cameras[cam].ApplyLensDistortion(c.ideal[cam], c.raw[cam]);
                    // Both raw positions must lie at least 2 pixels inside the picture; the ideal
                    // positions are not limited and may fall outside it.
                    inside = inside && Inside(c.raw[cam], 2);
                }
                if (inside) out.push_back(c);
            }
    return out;
}

}  // namespace

TEST(SampleRig, WritesTheSameThreeFilesEverywhere)
{
    const std::string dir = TestPath("out");
    testsupport::BeginCapture();
    ASSERT_TRUE(MakeSampleRig(dir.c_str()));
    EXPECT_EQ(testsupport::EndCapture(), "wrote " + dir + "/distorted_left.bmp\nwrote " + dir +
                                             "/distorted_right.bmp\nwrote " + dir +
                                             "/camera_brenx_640x480_4mm.txt\n");
    // Digests of the native build; the Windows build must produce the same bytes.
    const struct
    {
        const char* name;
        uint64_t digest;
    } files[] = {
        {"distorted_left.bmp", 0xb6376f36536ba9a5ull},
        {"distorted_right.bmp", 0x0976e3fbecd7027bull},
        {"camera_brenx_640x480_4mm.txt", 0xf55c481b2d98d502ull},
    };
    // On a mismatch the message shows the digest actually found, in hexadecimal.
    for (const auto& f : files)
        EXPECT_EQ(FileDigest(dir + "/" + f.name), f.digest) << f.name << " 0x" << std::hex
                                                            << FileDigest(dir + "/" + f.name);

    CPixelImage left;
    ASSERT_TRUE(left.ReadImageFile((dir + "/distorted_left.bmp").c_str()));
    EXPECT_EQ(left.type, Rgb24);
    EXPECT_EQ(left.width, W);
    EXPECT_EQ(left.height, H);
}

TEST(SampleRig, ReportsWhatCannotBeWritten)
{
    // A plain file where the directory should go.
    const std::string blocker = TestPath("file");
    FILE* f = fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Directories where the files should go.
    const std::string dir1 = TestPath("dir1"), dir2 = TestPath("dir2");
    // blocked names the output file whose place is taken by a directory; it is empty when the
    // target directory itself cannot be created. The last message still lists both pictures, as
    // they are written before the calibration.
    const struct
    {
        std::string dir, blocked, message;
    } cases[] = {
        {blocker + "/sub", "", "error: could not create directory " + blocker + "/sub\n"},
        {dir1, "distorted_left.bmp", "error: could not write " + dir1 + "/distorted_left.bmp\n"},
        {dir2, "camera_brenx_640x480_4mm.txt",
         "wrote " + dir2 + "/distorted_left.bmp\nwrote " + dir2 + "/distorted_right.bmp\n" +
             "error: could not write " + dir2 + "/camera_brenx_640x480_4mm.txt\n"},
    };
    for (const auto& c : cases)
    {
        if (!c.blocked.empty())
        {
            // create_directories returns false if the directory already exists, so leftovers of an
            // earlier run would fail the assertion below.
            std::filesystem::remove_all(c.dir);
            ASSERT_TRUE(std::filesystem::create_directories(c.dir + "/" + c.blocked));
        }
        testsupport::BeginCapture();
        EXPECT_FALSE(MakeSampleRig(c.dir.c_str()));
        EXPECT_EQ(testsupport::EndCapture(), c.message);
    }
}

TEST(SampleRig, CalibrationFileLoadsInEveryMapper)
{
    const CSampleRig rig;
    const std::string path = WriteCalibration(rig);
    CUndistortion undistortion(true);
    EXPECT_EQ(undistortion.LoadCalibration(path.c_str()), 2);
    for (bool undistort : {false, true})
    {
        CRectification rectification(true, undistort);
        EXPECT_TRUE(rectification.LoadCalibration(path.c_str())) << undistort;
    }

    // The file holds exactly the rig's numbers.
    CStereoCameraModel model;
    ASSERT_TRUE(model.ReadFromFile(path.c_str(), false));
    const CCameraModel* read[2] = {model.leftCamera, model.rightCamera};
    for (int i = 0; i < 2; ++i)
    {
        const CCameraModel& c = rig.cameras[i];
        EXPECT_EQ(read[i]->imageWidth, W);
        EXPECT_EQ(read[i]->imageHeight, H);
        // Exact equality requires the text file to carry enough digits for a float to survive the
        // round trip, which takes up to nine significant ones.
        EXPECT_EQ(read[i]->focalPx.x, c.focalPx.x);
        EXPECT_EQ(read[i]->centerPx.y, c.centerPx.y);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(read[i]->lensCoeffs[k], c.lensCoeffs[k]);
        // A bytewise comparison is stricter than ==, as it also tells -0 from 0.
        EXPECT_EQ(std::memcmp(&read[i]->worldToCamRotation, &c.worldToCamRotation, sizeof(Matrix3)), 0);
        EXPECT_EQ(std::memcmp(&read[i]->worldToCamTranslation, &c.worldToCamTranslation, sizeof(Vector3)), 0);
    }
    EXPECT_EQ(std::memcmp(&model.leftRectifyMatrix, &rig.rectifyMatrices[0], sizeof(Matrix3)), 0);
    EXPECT_EQ(std::memcmp(&model.rightRectifyMatrix, &rig.rectifyMatrices[1], sizeof(Matrix3)), 0);
}

// Undistorting the rendered raw picture must give the pinhole picture of the
// same scene; a lens model with a wrong sign or exchanged tangential terms
// must not.
TEST(SampleRig, UndistortionMatchesThePinholeRendering)
{
    const CSampleRig rig;
    const std::string path = WriteCalibration(rig);
    CUndistortion undistortion(true);
    ASSERT_EQ(undistortion.LoadCalibration(path.c_str()), 2);

    CPixelImage raw[2] = {{W, H, Rgb24}, {W, H, Rgb24}};
    CPixelImage pinhole[2] = {{W, H, Rgb24}, {W, H, Rgb24}};
    CPixelImage undistorted[2] = {{W, H, Rgb24}, {W, H, Rgb24}};
    for (int i = 0; i < 2; ++i)
    {
        rig.Render(i, true, &raw[i]);
        rig.Render(i, false, &pinhole[i]);
    }
    CPixelImage* inputs[2] = {&raw[0], &raw[1]};
    CPixelImage* outputs[2] = {&undistorted[0], &undistorted[1]};
    undistortion.UndistortImages(inputs, outputs);
    // Kept for a look at the result.
    undistorted[0].WriteBmpFile(TestPath("undistorted_left.bmp").c_str());
    pinhole[0].WriteBmpFile(TestPath("pinhole_left.bmp").c_str());

    // The right model must exceed 27 dB and each wrong one must stay below 22 dB, so the two
    // outcomes are clearly apart and not split by a hair.
    const double kThreshold = 27;
    struct WrongModel
    {
        const char* name;
        std::function<void(CCameraModel&)> change;
    };
    const WrongModel wrong[] = {
        {"k1 sign flipped", [](CCameraModel& c) { c.lensCoeffs[0] = -c.lensCoeffs[0]; }},
        {"p1 and p2 exchanged", [](CCameraModel& c) { std::swap(c.lensCoeffs[2], c.lensCoeffs[3]); }},
        {"no distortion", [](CCameraModel& c) { c.lensCoeffs[0] = c.lensCoeffs[1] = c.lensCoeffs[2] = c.lensCoeffs[3] = 0; }},
    };
    for (int i = 0; i < 2; ++i)
    {
        const double psnr = Psnr(undistorted[i], pinhole[i]);
        std::printf("camera %d: PSNR %.2f dB", i, psnr);
        EXPECT_GT(psnr, kThreshold) << "camera " << i;
        for (const WrongModel& w : wrong)
        {
            // The change is made to a copy, so the rig and the later models keep the true
            // coefficients. The copy is declared before the mapper and therefore outlives it.
            CCameraModel camera = rig.cameras[i];
            w.change(camera);
            CUndistortion::CUndistortionMapper mapper(true);
            mapper.AttachCamera(&camera);
            CPixelImage result(W, H, Rgb24);
            mapper.PerformMapping(&raw[i], &result);
            const double bad = Psnr(result, pinhole[i]);
            std::printf(", %s %.2f dB", w.name, bad);
            EXPECT_LT(bad, kThreshold - 5) << w.name << ", camera " << i;
        }
        std::printf("\n");
    }
}

// With the undistortion folded in, every scene point lands on the same row
// of both rectified pictures.
TEST(SampleRig, RectifiedPointsShareTheirRow)
{
    const CSampleRig rig;
    const std::string path = WriteCalibration(rig);
    CRectification rectification(true, true);
    ASSERT_TRUE(rectification.LoadCalibration(path.c_str()));
    CRectification::CRectificationMapper* mappers[2] = {rectification.leftMapper, rectification.rightMapper};

    double worst = 0, worstBefore = 0;
    int used = 0;
    for (const Correspondence& c : SceneCorrespondences(rig))
    {
        const Vector2 left = RectifiedPosition(*mappers[0], c.raw[0]);
        const Vector2 right = RectifiedPosition(*mappers[1], c.raw[1]);
        // Points that leave either rectified picture are skipped, which is why the number used is
        // checked after the loop.
        if (!Inside(left, 0) || !Inside(right, 0)) continue;
        ++used;
        for (int cam = 0; cam < 2; ++cam)
        {
            Vector2 back;
            mappers[cam]->MapToSource(cam == 0 ? left : right, back);
            // Confirms that the Newton search converged; otherwise the row difference below would
            // measure the search and not the rectification.
            ASSERT_NEAR(back.x, c.raw[cam].x, 1e-2);
            ASSERT_NEAR(back.y, c.raw[cam].y, 1e-2);
        }
        worst = std::max(worst, double(std::fabs(left.y - right.y)));
        worstBefore = std::max(worstBefore, double(std::fabs(c.raw[0].y - c.raw[1].y)));
        // Points in front of both cameras have a positive disparity.
        EXPECT_GT(left.x, right.x);
    }
    std::printf("%d points: row error after rectification %.4f px (raw pair %.2f px)\n", used, worst,
                worstBefore);
    // Without a minimum, the row check would also pass if nearly all points had been skipped.
    EXPECT_GT(used, 300);
    EXPECT_LT(worst, 0.5);
    EXPECT_GT(worstBefore, 5.0);  // the rig is far from rectified to begin with

    // Every rectified pixel of both cameras comes from inside the raw picture.
    for (CRectification::CRectificationMapper* m : mappers)
    {
        int outside = 0;
        // A zero offset with a zero first weight marks a pixel without a source. Each pixel has
        // four weights, hence 4 * i. The loop starts at 1 because the mapper blackens pixel (0, 0)
        // in any case.
        for (int i = 1; i < W * H; ++i)
            if (m->sourceOffsets[i] == 0 && m->sourceWeights[4 * i] == 0) ++outside;
        EXPECT_EQ(outside, 0);
    }

    CPixelImage raw[2] = {{W, H, Rgb24}, {W, H, Rgb24}};
    CPixelImage rectified[2] = {{W, H, Rgb24}, {W, H, Rgb24}};
    for (int i = 0; i < 2; ++i) rig.Render(i, true, &raw[i]);
    CPixelImage* inputs[2] = {&raw[0], &raw[1]};
    CPixelImage* outputs[2] = {&rectified[0], &rectified[1]};
    // No expectation looks at these pictures; they are written out for viewing.
    rectification.RectifyImages(inputs, outputs);
    rectified[0].WriteBmpFile(TestPath("rectified_left.bmp").c_str());
    rectified[1].WriteBmpFile(TestPath("rectified_right.bmp").c_str());
}

TEST(SampleRig, FundamentalMatrixFromTheFileHoldsOnTheProjections)
{
    const CSampleRig rig;
    CStereoCameraModel model;
    ASSERT_TRUE(model.ReadFromFile(WriteCalibration(rig).c_str(), true));
    const Matrix3& f = model.fundamentalLR;
    double worst = 0, worstSwapped = 0;
    const std::vector<Correspondence> points = SceneCorrespondences(rig);
    ASSERT_GT(points.size(), 300u);
    // Distance of the right pixel from the epipolar line of the left one.
    auto distance = [&](const Vector2& l, const Vector2& r) {
        // (a, b, c) is F times the left pixel, the line a * x + b * y + c = 0 in the right
        // picture. Dividing by the length of (a, b) turns the residual into pixels and cancels the
        // arbitrary scale of F.
        const double a = f.r0 * l.x + f.r1 * l.y + f.r2;
        const double b = f.r3 * l.x + f.r4 * l.y + f.r5;
        const double c = f.r6 * l.x + f.r7 * l.y + f.r8;
        return std::fabs(a * r.x + b * r.y + c) / std::sqrt(a * a + b * b);
    };
    for (const Correspondence& c : points)
    {
        // Ideal positions are used because the epipolar constraint holds for pinhole projection,
        // not for distorted pixels.
        worst = std::max(worst, distance(c.ideal[0], c.ideal[1]));
        // Exchanging the cameras would need the transposed matrix, so a large distance here shows
        // that the test notices a matrix stored for the wrong direction.
        worstSwapped = std::max(worstSwapped, distance(c.ideal[1], c.ideal[0]));
    }
    std::printf("%zu points: epipolar distance %.4f px (cameras exchanged %.2f px)\n", points.size(), worst,
                worstSwapped);
    EXPECT_LT(worst, 0.05);
    EXPECT_GT(worstSwapped, 1.0);
}
