#include "calibration/StereoRig.h"

#include "calibration/Matrix3d.h"
#include "tests/support/LensFixture.h"
#include "tests/support/MappingTestSupport.h"
#include "tools/SampleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using testsupport::Left3;
using testsupport::LensFixture;
using testsupport::LensRigs;
using testsupport::LoadLensFixture;

namespace {

std::string TempPath(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "stereorig_" + info->name() + "_" + name;
}

double MaxDifference(const double* a, const double* b, int n)
{
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The rig's fundamental matrix (p1^T F p0 = 0 for ideal pixels) taken to
// rectified pixels, scaled to unit norm with its (2, 1) element positive;
// a rectification is right when this is [[0,0,0],[0,0,-1],[0,1,0]] / sqrt 2.
void RectifiedFundamental(const CStereoRig& rig, double out[9])
{
    const double* t = rig.T;
    const double cross[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    double k0[9], k1[9], F[9], h[2][9];
    ASSERT_TRUE(Matrix3d::Invert(rig.cameras[0].K, k0));
    ASSERT_TRUE(Matrix3d::Invert(rig.cameras[1].K, k1));
    Matrix3d::Transpose(k1, k1);
    Matrix3d::Multiply(cross, rig.R, F);
    Matrix3d::Multiply(k1, F, F);
    Matrix3d::Multiply(F, k0, F);
    for (int k = 0; k < 2; ++k)
    {
        // rectified pixel -> ideal pixel: K R^T P^-1
        double p[9], r[9];
        Left3(k == 0 ? rig.P1 : rig.P2, p);
        ASSERT_TRUE(Matrix3d::Invert(p, p));
        Matrix3d::Transpose(k == 0 ? rig.R1 : rig.R2, r);
        Matrix3d::Multiply(r, p, h[k]);
        Matrix3d::Multiply(rig.cameras[k].K, h[k], h[k]);
    }
    Matrix3d::Transpose(h[1], h[1]);
    Matrix3d::Multiply(h[1], F, out);
    Matrix3d::Multiply(out, h[0], out);
    double norm = 0;
    for (int i = 0; i < 9; ++i) norm += out[i] * out[i];
    norm = std::sqrt(norm) * (out[7] < 0 ? -1 : 1);
    for (int i = 0; i < 9; ++i) out[i] /= norm;
}

// Scene points seen by camera 0 all over its rectified image, at depths
// from 5 to 1000 baselines: the largest row difference between their
// rectified positions in the two cameras (through the ideal pixels of the
// rig's K, R, T), and the largest relative error of the point Q gives back
// from (x, y, disparity).
void RowErrors(const CStereoRig& rig, double& rowError, double& depthError)
{
    rowError = depthError = 0;
    const double baseline = std::sqrt(rig.T[0] * rig.T[0] + rig.T[1] * rig.T[1] + rig.T[2] * rig.T[2]);
    double p1[9], p1Inverse[9], p2[9], r1t[9], k1Inverse[9], toRectified1[9];
    Left3(rig.P1, p1);
    Left3(rig.P2, p2);
    ASSERT_TRUE(Matrix3d::Invert(p1, p1Inverse));
    Matrix3d::Transpose(rig.R1, r1t);
    ASSERT_TRUE(Matrix3d::Invert(rig.cameras[1].K, k1Inverse));
    Matrix3d::Multiply(p2, rig.R2, toRectified1);
    Matrix3d::Multiply(toRectified1, k1Inverse, toRectified1);
    const int W = rig.cameras[0].width, H = rig.cameras[0].height;
    for (double depth : {5.0, 20.0, 100.0, 1000.0})
        for (int y = 0; y < H; y += H / 8)
            for (int x = 0; x < W; x += W / 8)
            {
                const double pixel[3] = {double(x), double(y), 1};
                double rectified[3], X0[3], X1[3], ideal[3], other[3];
                Matrix3d::Apply(p1Inverse, pixel, rectified);
                for (double& v : rectified) v *= depth * baseline;
                Matrix3d::Apply(r1t, rectified, X0);
                Matrix3d::Apply(rig.R, X0, X1);
                for (int i = 0; i < 3; ++i) X1[i] += rig.T[i];
                ASSERT_GT(X1[2], 0);
                Matrix3d::Apply(rig.cameras[1].K, X1, ideal);
                Matrix3d::Apply(toRectified1, ideal, other);
                rowError = std::fmax(rowError, std::fabs(other[1] / other[2] - y));

                const double disparity = x - other[0] / other[2];
                const double* q = rig.Q;
                const double h[4] = {double(x), double(y), disparity, 1};
                double back[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) back[i] += q[4 * i + j] * h[j];
                for (int i = 0; i < 3; ++i)
                    depthError = std::fmax(depthError, std::fabs(back[i] / back[3] - rectified[i]) /
                                                           (depth * baseline));
            }
}

}  // namespace

// The two rotations are the standard construction, exactly as OpenCV's
// stereoRectify (and fisheye::stereoRectify) make them; the rectified
// epipolar form holds to 1e-6, scene points land on one row to 0.01 px and
// Q gives them back, for alpha 0 and 1.
TEST(StereoRigTest, RectificationOfEachFixtureRig)
{
    const double canonical[9] = {0, 0, 0, 0, 0, -1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0), 0};
    for (const std::string& name : LensRigs())
    {
        const LensFixture f = LoadLensFixture(name);
        for (const LensFixture::Rectification& opencv : f.rectifications)
        {
            SCOPED_TRACE(name + " alpha " + std::to_string(opencv.alpha));
            CStereoRig rig = f.rig;
            ASSERT_TRUE(rig.ComputeRectification(opencv.alpha));
            EXPECT_TRUE(rig.rectified);
            EXPECT_LT(MaxDifference(rig.R1, opencv.R1, 9), 1e-9);
            EXPECT_LT(MaxDifference(rig.R2, opencv.R2, 9), 1e-9);
            // The rectified baseline, -1 / Q[14] and P2[3] / f.
            EXPECT_NEAR(rig.Q[14], opencv.Q[14], 1e-9 * std::fabs(opencv.Q[14]));
            EXPECT_NEAR(rig.P2[3] / rig.P2[0], opencv.P2[3] / opencv.P2[0],
                        1e-9 * std::fabs(opencv.P2[3] / opencv.P2[0]));
            EXPECT_EQ(rig.P1[2], rig.P2[2]);  // zero disparity at infinity
            EXPECT_EQ(rig.P1[0], rig.P1[5]);

            double F[9], rowError, depthError;
            RectifiedFundamental(rig, F);
            const double epipolarError = MaxDifference(F, canonical, 9);
            EXPECT_LT(epipolarError, 1e-6);
            RowErrors(rig, rowError, depthError);
            EXPECT_LT(rowError, 0.01);
            EXPECT_LT(depthError, 1e-9);
            std::printf("%s alpha %g: epipolar form error %.2g, row error %.2g px, "
                        "f %.3f (OpenCV %.3f)\n",
                        name.c_str(), opencv.alpha, epipolarError, rowError, rig.P1[0], opencv.P1[0]);
        }
    }
}

// Two pinhole cameras side by side, no rotation: alpha 0 fills the
// rectified image with source positions 0 to size - 2 on both axes, where
// bilinear sampling of every kind finds its neighbours. By hand: the
// binding side (the width of a portrait image, the height of a landscape
// one) spans 2 pixels less than the image, so f = fx (479 / 478), and the
// centre moves half a pixel (times f / fx) along both axes.
TEST(StereoRigTest, AlphaZeroKeepsThePositionsAMapSamples)
{
    const int sizes[][2] = {{480, 640}, {640, 480}};
    for (const auto& size : sizes)
    {
        const int W = size[0], H = size[1];
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        CStereoRig rig;
        for (CStereoRig::Camera& c : rig.cameras)
        {
            c.width = W, c.height = H;
            const double K[9] = {400, 0, (W - 1) / 2.0, 0, 400, (H - 1) / 2.0, 0, 0, 1};
            std::copy(K, K + 9, c.K);
        }
        rig.T[0] = -100;
        ASSERT_TRUE(rig.ComputeRectification(0));
        const double f = 400.0 * 479 / 478;
        EXPECT_NEAR(rig.P1[0], f, 0.005);
        EXPECT_NEAR(rig.P1[2], (W - 1) / 2.0 + 0.5 * f / 400, 0.005);
        EXPECT_NEAR(rig.P1[6], (H - 1) / 2.0 + 0.5 * f / 400, 0.005);
    }
}

TEST(StereoRigTest, RectificationRefusesWhatItCannotDo)
{
    const CStereoRig good = LoadLensFixture("sample").rig;
    struct Case
    {
        const char* what;
        double alpha;
        void (*spoil)(CStereoRig&);
    };
    const Case cases[] = {
        {"alpha below 0", -0.01, [](CStereoRig&) {}},
        {"alpha above 1", 1.01, [](CStereoRig&) {}},
        {"alpha not a number", std::nan(""), [](CStereoRig&) {}},
        {"no baseline", 0.5, [](CStereoRig& r) { r.T[0] = r.T[1] = r.T[2] = 0; }},
        {"cameras of two sizes", 0.5, [](CStereoRig& r) { r.cameras[1].width = 320; }},
        {"no focal length", 0.5, [](CStereoRig& r) { r.cameras[0].K[0] = 0; }},
        {"no image size", 0.5, [](CStereoRig& r) { r.cameras[0].width = r.cameras[0].height = r.cameras[1].width = r.cameras[1].height = 0; }},
    };
    for (const Case& c : cases)
    {
        CStereoRig rig = good;
        c.spoil(rig);
        EXPECT_FALSE(rig.ComputeRectification(c.alpha)) << c.what;
        EXPECT_FALSE(rig.rectified) << c.what;
    }
}

// A size from the images fills a rig whose file gave none, and must
// match the size of one that did.
TEST(StereoRigTest, SetImageSize)
{
    CStereoRig sized = LoadLensFixture("sample").rig;  // 640 x 480
    CStereoRig unsized = sized;
    for (CStereoRig::Camera& c : unsized.cameras) c.width = c.height = 0;
    struct Case
    {
        const CStereoRig& rig;
        int width, height;
        const char* error;  // empty when it succeeds
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {unsized, 320, 240, "", 320, 240},
        {unsized, 1, 65536, "", 1, 65536},
        {unsized, 0, 240, "0 x 240 is not an image size", 0, 0},
        {unsized, 320, -1, "320 x -1 is not an image size", 0, 0},
        {unsized, 65537, 240, "65537 x 240 is not an image size", 0, 0},
        {sized, 640, 480, "", 640, 480},
        {sized, 480, 640, "480 x 640 pixels, the calibration is for 640 x 480", 640, 480},
        {sized, 640, 479, "640 x 479 pixels, the calibration is for 640 x 480", 640, 480},
    };
    for (const Case& c : cases)
    {
        CStereoRig rig = c.rig;
        std::string error;
        EXPECT_EQ(rig.SetImageSize(c.width, c.height, error), *c.error == '\0') << c.width << "x" << c.height;
        EXPECT_EQ(error, c.error);
        for (const CStereoRig::Camera& camera : rig.cameras)
        {
            EXPECT_EQ(camera.width, c.wantWidth);
            EXPECT_EQ(camera.height, c.wantHeight);
        }
        EXPECT_EQ(rig.HasImageSize(), c.wantWidth != 0);
    }
    // A rig whose cameras differ matches neither size.
    CStereoRig mixed = sized;
    mixed.cameras[1].width = 320;
    std::string error;
    EXPECT_FALSE(mixed.SetImageSize(640, 480, error));
    EXPECT_EQ(error, "640 x 480 pixels, the calibration is for 320 x 480");
    EXPECT_FALSE(unsized.HasImageSize());
    CStereoRig filled = unsized;
    ASSERT_TRUE(filled.SetImageSize(640, 480, error));
    EXPECT_TRUE(filled.ComputeRectification(0));
}

// The toolkit's own file as the demo reads it, with the rectification of
// its trailer recovered: the sample rig's rotation, camera matrix and Q.
TEST(StereoRigTest, ReadsTheToolkitsOwnFile)
{
    const CSampleRig sample;
    const std::string path = TempPath("calibration.txt");
    const CStereoRig rig = testsupport::SampleRigFromFile(path);
    EXPECT_EQ(rig.format, "velmora");
    EXPECT_EQ(rig.path, path);
    for (int k = 0; k < 2; ++k)
    {
        const CCameraModel& m = sample.cameras[k];
        const CStereoRig::Camera& c = rig.cameras[k];
        EXPECT_EQ(c.width, 640);
        EXPECT_EQ(c.height, 480);
        const double K[9] = {m.focalPx.x, 0, m.centerPx.x, 0, m.focalPx.y, m.centerPx.y, 0, 0, 1};
        EXPECT_EQ(MaxDifference(c.K, K, 9), 0);
        EXPECT_EQ(c.model, CStereoRig::LensModel::RadialTangential);
        const double coeffs[8] = {m.lensCoeffs[0], m.lensCoeffs[1], m.lensCoeffs[2], m.lensCoeffs[3]};
        EXPECT_EQ(MaxDifference(c.coeffs, coeffs, 8), 0);
    }
    // Camera 0 of the sample rig is the origin, so camera 1's pose is R, T.
    const CCameraModel& right = sample.cameras[1];
    const double R[9] = {right.worldToCamRotation.r0, right.worldToCamRotation.r1,
                         right.worldToCamRotation.r2, right.worldToCamRotation.r3,
                         right.worldToCamRotation.r4, right.worldToCamRotation.r5,
                         right.worldToCamRotation.r6, right.worldToCamRotation.r7,
                         right.worldToCamRotation.r8};
    const double T[3] = {right.worldToCamTranslation.x, right.worldToCamTranslation.y,
                         right.worldToCamTranslation.z};
    EXPECT_LT(MaxDifference(rig.R, R, 9), 1e-7);
    EXPECT_LT(MaxDifference(rig.T, T, 3), 1e-5);

    ASSERT_TRUE(rig.rectified);
    EXPECT_LT(MaxDifference(rig.R1, sample.rectifiedRotation, 9), 1e-6);
    const double f = sample.rectifiedFocal, cx = sample.rectifiedCenterX, cy = sample.rectifiedCenterY;
    const double P1[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    EXPECT_LT(MaxDifference(rig.P1, P1, 12), 1e-3);
    double Q[16];
    for (int i = 0; i < 16; ++i) Q[i] = sample.disparityToDepth[i];
    EXPECT_EQ(MaxDifference(rig.Q, Q, 16), 0);
    // The trailer's rectification satisfies the rectified epipolar form to
    // the precision of its floats.
    double F[9];
    RectifiedFundamental(rig, F);
    const double canonical[9] = {0, 0, 0, 0, 0, -1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0), 0};
    EXPECT_LT(MaxDifference(F, canonical, 9), 1e-5);
}

TEST(StereoRigTest, OwnFileWithATrailerOfAnotherFormIsNotRectified)
{
    // Identity homographies and sixteen numbers that are no Q.
    const std::string path = TempPath("plain.txt");
    testsupport::WriteTextFile(path, testsupport::StereoText(testsupport::CameraBlock(),
                                                             testsupport::CameraBlock()));
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(rig.ReadVelmoraFile(path, error)) << error;
    EXPECT_FALSE(rig.rectified);
    EXPECT_EQ(rig.cameras[0].width, 40);
    EXPECT_EQ(rig.cameras[1].K[5], 14.25);
}

TEST(StereoRigTest, OwnFileErrorsSayWhereReadingStopped)
{
    const std::string good =
        testsupport::StereoText(testsupport::CameraBlock(), testsupport::CameraBlock());
    // The numbers after the count, as text tokens, to cut and spoil.
    std::vector<std::string> tokens;
    {
        std::istringstream in(good);
        std::string t;
        while (in >> t) tokens.push_back(t);
    }
    auto join = [&](size_t count, size_t spoilt) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += (i == spoilt ? std::string("x") : tokens[i]) + " ";
        return text;
    };
    struct Case
    {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "does not begin with the camera count"},
        {"two", "does not begin with the camera count"},
        {"3" + good.substr(1), "holds 3 camera blocks, not 2"},
        {join(41, 99), "number 41 (in the block of camera 1) is missing or not a number"},
        {join(tokens.size(), 62), "number 62 (in the disparity-to-depth numbers) is missing or not a number"},
        {join(tokens.size(), 75), "number 75 (in the left rectification homography) is missing or not a number"},
        {join(tokens.size() - 1, 99), "number 88 (in the right rectification homography) is missing or not a number"},
    };
    for (const Case& c : cases)
    {
        const std::string path = TempPath("bad.txt");
        testsupport::WriteTextFile(path, c.text);
        CStereoRig rig;
        rig.format = "untouched";
        std::string error;
        EXPECT_FALSE(rig.ReadVelmoraFile(path, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(rig.format, "untouched");
    }
    CStereoRig rig;
    std::string error;
    EXPECT_FALSE(rig.ReadVelmoraFile(TempPath("missing.txt"), error));
    EXPECT_EQ(error, "cannot be opened");
}

TEST(StereoRigTest, OpenCVDistortionVectors)
{
    using LensModel = CStereoRig::LensModel;
    struct Case
    {
        int count;
        double d[14];
        bool accepted;
        LensModel model;
        const char* error;
    };
    const Case cases[] = {
        {4, {0.1, -0.2, 0.003, -0.004}, true, LensModel::RadialTangential, ""},
        {5, {0.1, -0.2, 0.003, -0.004, 0.05}, true, LensModel::RadialTangential, ""},
        {8, {0.1, -0.2, 0.003, -0.004, 0.05, 0.6, 0.07, 0.008}, true, LensModel::Rational, ""},
        {12, {0.1, -0.2, 0.003, -0.004, 0.05, 0.6, 0.07, 0.008}, true, LensModel::Rational, ""},
        {14, {0.1, -0.2, 0.003, -0.004, 0.05, 0.6, 0.07, 0.008}, true, LensModel::Rational, ""},
        {12, {0.1, -0.2, 0.003, -0.004, 0.05, 0.6, 0.07, 0.008, 0.0015}, false, LensModel::Rational,
         "distortion coefficient s1 (thin prism) is 0.0015; only zero is supported"},
        {14, {0.1, -0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2e-05}, false, LensModel::Rational,
         "distortion coefficient s4 (thin prism) is -2e-05; only zero is supported"},
        {14, {0.1, -0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.01}, false, LensModel::Rational,
         "distortion coefficient tauY (sensor tilt) is 0.01; only zero is supported"},
        {6, {0.1}, false, LensModel::Rational,
         "distortion vector has 6 coefficients; expected 4, 5, 8, 12 or 14"},
        {0, {}, false, LensModel::Rational,
         "distortion vector has 0 coefficients; expected 4, 5, 8, 12 or 14"},
    };
    for (const Case& c : cases)
    {
        CStereoRig::Camera camera;
        camera.model = LensModel::Equidistant;
        camera.coeffs[7] = 9;
        std::string error;
        ASSERT_EQ(CStereoRig::LensFromOpenCV(c.d, c.count, camera, error), c.accepted) << c.count;
        if (!c.accepted)
        {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(camera.model, LensModel::Equidistant);  // untouched
            continue;
        }
        EXPECT_EQ(camera.model, c.model) << c.count;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(camera.coeffs[i], i < c.count ? c.d[i] : 0) << c.count;
    }
}

// A calibration carried to binned, resized and cropped images, against the
// camera matrices worked out by hand from the sample rig's (fx 402.5, fy
// 401, cx 321.5, cy 238 for camera 0) with image_geometry's rules: fx' = fx
// sx, cx' = cx sx; cx' = cx - x. A rectification goes along, and its Q
// gives each scene point back from the new pixels and disparities.
TEST(StereoRigTest, OtherResolutionsAndRegions)
{
    CStereoRig rig = LoadLensFixture("sample").rig;
    ASSERT_TRUE(rig.ComputeRectification(0));
    std::string error;
    const struct
    {
        const char* what;
        double fx, fy, cx, cy;
        int width, height;
        bool rectified;
        double scale[2], shift[2];  // new pixel = (old - shift) * scale
    } cases[] = {
        {"binned 2x2", 201.25, 200.5, 160.75, 119, 320, 240, true, {0.5, 0.5}, {0, 0}},
        {"resized to 800x480", 503.125, 401, 401.875, 238, 800, 480, false, {1.25, 1}, {0, 0}},
        {"cropped to 560x420 at (40, 30)", 402.5, 401, 281.5, 208, 560, 420, true, {1, 1}, {40, 30}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CStereoRig changed;
        const bool done = c.shift[0] > 0 ? rig.Cropped(40, 30, 560, 420, changed, error)
                          : c.scale[0] == c.scale[1] ? rig.Scaled(0.5, changed, error)
                                                     : rig.Resized(800, 480, changed, error);
        ASSERT_TRUE(done) << error;
        const CStereoRig::Camera& k = changed.cameras[0];
        EXPECT_EQ(k.width, c.width);
        EXPECT_EQ(k.height, c.height);
        const double K[9] = {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1};
        EXPECT_LT(MaxDifference(k.K, K, 9), 1e-12);
        EXPECT_EQ(changed.rectified, c.rectified);
        if (!c.rectified) continue;
        // A point on camera 0's rectified plane, its disparity, and the
        // same in the new pixels: Q gives the same point for both.
        const double x = 400, y = 300, d = 25;
        const double before[4] = {x, y, d, 1};
        const double after[4] = {(x - c.shift[0]) * c.scale[0], (y - c.shift[1]) * c.scale[1], d * c.scale[0], 1};
        double X[2][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                X[0][i] += rig.Q[4 * i + j] * before[j];
                X[1][i] += changed.Q[4 * i + j] * after[j];
            }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(X[1][i] / X[1][3], X[0][i] / X[0][3], 1e-9 * std::fabs(X[0][2]));
        EXPECT_NEAR(changed.P1[2], (rig.P1[2] - c.shift[0]) * c.scale[0], 1e-12);
        EXPECT_NEAR(changed.P2[3], rig.P2[3] * c.scale[0], 1e-9);
    }
    CStereoRig out;
    EXPECT_FALSE(rig.Scaled(0.33, out, error));
    EXPECT_EQ(error, "640x480 times 0.33 is not a whole number of pixels");
    EXPECT_FALSE(rig.Cropped(100, 100, 600, 400, out, error));
    EXPECT_EQ(error, "600x400 at (100, 100) does not lie inside the 640x480 images");
}
