/*
 * Checks a two-camera rig: reading it from a file, moving its poses into the left camera's frame,
 * and the fundamental matrices that link pixels of the two images. Expected poses are worked out
 * here from the same rotations and translations that go into the rig. The fundamentals are tested
 * by geometry: a point is projected into both cameras, and the right pixel must lie on the line
 * that the left pixel yields. The file tests cover both complete input and input that must be
 * refused.
 */
#include "calibration/StereoCameraModel.h"

#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using testsupport::BlockText;
using testsupport::CameraBlock;
using testsupport::StereoText;
using testsupport::TrailerText;
using testsupport::WriteTextFile;

namespace {

// Gives the matrix as nine floats in row order, element (i, j) at 3 * i + j. This holds only while
// r0 to r8 are declared consecutively.
const float* Elements(const Matrix3& m)
{
    return &m.r0;
}

// A tolerance of 0 demands equal values, which is used where an exact identity is expected.
void ExpectMatrixNear(const Matrix3& a, const Matrix3& b, float tol)
{
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(Elements(a)[i], Elements(b)[i], tol) << "element " << i;
}

// Compares (i, j) with (j, i), for example element 1 with element 3. The comparison is exact, so
// one matrix has to be a true transpose of the other, not a separately rounded result.
void ExpectTransposes(const Matrix3& a, const Matrix3& b)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(Elements(a)[3 * i + j], Elements(b)[3 * j + i]);
}

// Rotation by angle |w| about w (Rodrigues), rounded to single precision.
Matrix3 Rotation(double wx, double wy, double wz)
{
    // The axis is w divided by its length, so w must not be zero.
    const double a = std::sqrt(wx * wx + wy * wy + wz * wz);
    const double x = wx / a, y = wy / a, z = wz / a, c = std::cos(a), s = std::sin(a), C = 1 - c;
    return {float(c + x * x * C),     float(x * y * C - z * s), float(x * z * C + y * s),
            float(y * x * C + z * s), float(c + y * y * C),     float(y * z * C - x * s),
            float(z * x * C - y * s), float(z * y * C + x * s), float(c + z * z * C)};
}

// Replaces only the pose; size, intrinsics and lens coefficients stay at the defaults of
// CameraBlock.
CameraBlock PosedBlock(const Matrix3& r, const Vector3& t)
{
    CameraBlock b;
    for (int i = 0; i < 9; ++i) b.rotation[i] = Elements(r)[i];
    b.translation[0] = t.x;
    b.translation[1] = t.y;
    b.translation[2] = t.z;
    return b;
}

TEST(StereoCameraModel, DefaultRigHasRowEpipolarLines)
{
    CStereoCameraModel m;
    EXPECT_EQ(m.imageWidth, 640);
    EXPECT_EQ(m.imageHeight, 480);
    // With equal intrinsics, no rotation and a shift of -100 along x, only the two elements of
    // size 100 / 580, about 0.172, remain. A left pixel (u, v) then gives the line (0, k, -k * v),
    // which is row v of the right image.
    const float k = 100.0f / 580;
    ExpectMatrixNear(m.fundamentalLR, {0, 0, 0, 0, 0, k, 0, -k, 0}, 1e-6f);
    ExpectTransposes(m.fundamentalLR, m.fundamentalRL);
    // keepLeftFrame false: the cameras hold the poses given.
    EXPECT_EQ(m.rightCamera->worldToCamTranslation.x, -100);
}

TEST(StereoCameraModel, ReadingReexpressesPosesInTheLeftFrame)
{
    const Matrix3 rl = Rotation(0.1, -0.2, 0.05), rr = Rotation(-0.05, 0.15, 0.3);
    const Vector3 tl = {12, -7, 30}, tr = {-110, 4, 25};
    // The two matrices differ from each other and from the identity, so swapped, transposed or
    // defaulted rectification data would be noticed.
    const float leftH[9] = {1, 0.01f, -3, 0, 1, 2, 0, 0.0001f, 1};
    const float rightH[9] = {0.99f, 0, 5, 0.02f, 1, -1, 0, 0, 1};
    WriteTextFile("posed.txt", StereoText(PosedBlock(rl, tl), PosedBlock(rr, tr), leftH, rightH));

    CStereoCameraModel m;
    ASSERT_TRUE(m.ReadFromFile("posed.txt", true));
    const CCameraModel& left = *m.leftCamera;
    const CCameraModel& right = *m.rightCamera;
    ExpectMatrixNear(left.worldToCamRotation, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
    EXPECT_EQ(left.worldToCamTranslation.x, 0);
    EXPECT_EQ(left.worldToCamTranslation.z, 0);

    // A left-frame point xl is rl * X + tl, so X = rl^T * (xl - tl). Put into rr * X + tr, this
    // gives the relative rotation rr * rl^T and the relative translation tr - rr * rl^T * tl,
    // which are the values expected below.
    Matrix3 rlT, expected;
    TransposeMatrix3(rl, rlT);
    MatrixTimesMatrix(rr, rlT, expected);
    ExpectMatrixNear(right.worldToCamRotation, expected, 1e-6f);
    Vector3 v;
    MatrixTimesVector(expected, tl, v);
    EXPECT_NEAR(right.worldToCamTranslation.x, tr.x - v.x, 1e-4f);
    EXPECT_NEAR(right.worldToCamTranslation.y, tr.y - v.y, 1e-4f);
    EXPECT_NEAR(right.worldToCamTranslation.z, tr.z - v.z, 1e-4f);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(Elements(m.leftRectifyMatrix)[i], leftH[i]);
        EXPECT_EQ(Elements(m.rightRectifyMatrix)[i], rightH[i]);
    }
    EXPECT_EQ(m.imageWidth, 40);
    EXPECT_EQ(m.imageHeight, 30);

    // Keeping the file's poses gives the same fundamentals.
    CStereoCameraModel kept;
    ASSERT_TRUE(kept.ReadFromFile("posed.txt", false));
    ExpectMatrixNear(kept.leftCamera->worldToCamRotation, rl, 1e-7f);
    EXPECT_NEAR(kept.rightCamera->worldToCamTranslation.x, tr.x, 1e-5f);
    // The fundamentals depend only on the relative pose and the intrinsics, which are the same in
    // both modes. Exact equality also requires that the choice of frame does not add rounding.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Elements(kept.fundamentalLR)[i], Elements(m.fundamentalLR)[i]);

    // A second application changes nothing further.
    const Matrix3 before = m.rightCamera->worldToCamRotation;
    // The left pose is already the identity, so applying its inverse again must leave the right
    // pose as it is.
    m.MakeLeftCameraOrigin();
    ExpectMatrixNear(m.rightCamera->worldToCamRotation, before, 1e-6f);
}

TEST(StereoCameraModel, EpipolarConstraintHoldsForRandomRigs)
{
    // The fixed seed makes a failing rig and point come up again on the next run with the same
    // library.
    std::mt19937 rng(20261220);
    std::uniform_real_distribution<double> angle(-0.3, 0.3), unit(-1, 1), depth(400, 3000);
    for (int rig = 0; rig < 20; ++rig)
    {
        const Matrix3 rl = Rotation(angle(rng), angle(rng), angle(rng));
        const Matrix3 rr = Rotation(angle(rng), angle(rng), angle(rng));
        const Vector3 tl = {float(50 * unit(rng)), float(50 * unit(rng)), float(50 * unit(rng))};
        // Keeps the right translation 100 to 140 below the left one in x, so the rigs resemble a
        // side-by-side pair.
        const Vector3 tr = {float(tl.x - 120 + 20 * unit(rng)), float(tl.y + 10 * unit(rng)),
                            float(tl.z + 10 * unit(rng))};
        CStereoCameraModel m;
        m.leftCamera->focalPx = {float(500 + 100 * unit(rng)), float(500 + 100 * unit(rng))};
        m.leftCamera->centerPx = {float(320 + 20 * unit(rng)), float(240 + 20 * unit(rng))};
        m.rightCamera->focalPx = {float(500 + 100 * unit(rng)), float(500 + 100 * unit(rng))};
        m.rightCamera->centerPx = {float(320 + 20 * unit(rng)), float(240 + 20 * unit(rng))};
        // Has to come after the intrinsics are set: no later call updates the fundamentals, and
        // they depend on focal lengths and centers.
        m.AssignExtrinsics(rl, tl, rr, tr, false);
        ExpectTransposes(m.fundamentalLR, m.fundamentalRL);

        for (int p = 0; p < 20; ++p)
        {
            // A point in front of the left camera, taken to world coordinates.
            const double z = depth(rng);
            // Limits the slopes to 0.5 across and 0.4 down; with focal lengths of at most 600 the
            // left pixel stays within 300 and 240 pixels of the center.
            const Vector3 xl = {float(0.5 * z * unit(rng)), float(0.4 * z * unit(rng)), float(z)};
            Vector3 d, world, xr;
            SubtractVector3(xl, tl, d);
            Matrix3 rlT;
            TransposeMatrix3(rl, rlT);
            MatrixTimesVector(rlT, d, world);
            MatrixTimesVector(rr, world, xr);
            xr = {xr.x + tr.x, xr.y + tr.y, xr.z + tr.z};
            // A point at or behind the right camera has no valid image there, and the projection
            // divides by z.
            if (xr.z <= 0) continue;
            // Plain pinhole projection without lens distortion. The third component is 1 so that
            // the pixel can be multiplied by a 3 x 3 matrix.
            auto project = [](const CCameraModel& c, const Vector3& x) {
                return Vector3{c.focalPx.x * x.x / x.z + c.centerPx.x,
                               c.focalPx.y * x.y / x.z + c.centerPx.y, 1};
            };
            const Vector3 pl = project(*m.leftCamera, xl), pr = project(*m.rightCamera, xr);
            Vector3 line;
            // The product (a, b, c) stands for the line a * x + b * y + c = 0 in the right image.
            // Dividing by the length of (a, b) below turns the residue into pixels, so the limit
            // does not depend on the scale of the matrix.
            MatrixTimesVector(m.fundamentalLR, pl, line);
            // Distance of the right point from the epipolar line, in pixels.
            const double distance = std::fabs(double(pr.x) * line.x + double(pr.y) * line.y + line.z) /
                                    std::hypot(double(line.x), double(line.y));
            EXPECT_LT(distance, 0.05) << "rig " << rig << " point " << p;
        }
    }
}

TEST(StereoCameraModel, FileFailures)
{
    const std::string a = BlockText(CameraBlock()), b = BlockText(CameraBlock());
    const float h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::string trailer = TrailerText(h, h);
    std::string shortTrailer;
    {
        std::istringstream tokens(trailer);
        std::string token;
        // Cuts the trailer after 33 numbers, which must not be enough for a successful read.
        for (int i = 0; i < 33 && tokens >> token; ++i) shortTrailer += token + " ";
    }
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"one camera", "1\n" + a + trailer},
        {"three cameras", "3\n" + a + b + trailer},
        {"no trailer", "2\n" + a + b},
        {"33 trailer numbers", "2\n" + a + b + shortTrailer},
        {"word in trailer", "2\n" + a + b + "rectification " + trailer},
    };
    // The first two cases show that the count must be exactly 2; the others keep a valid count and
    // two good blocks and spoil only the trailer.
    for (const auto& c : cases)
    {
        WriteTextFile("stereo_bad.txt", c.text);
        CStereoCameraModel m;
        // The value 7 is neither the default 640 nor the 40 of the file, so both a reset and an
        // early store would be seen.
        m.imageWidth = 7;
        testsupport::BeginCapture();
        EXPECT_FALSE(m.ReadFromFile("stereo_bad.txt", true)) << c.name;
        EXPECT_EQ(testsupport::EndCapture(), "");
        EXPECT_EQ(m.imageWidth, 7) << c.name;  // only a full read sets the size
    }
    // Reading stops once the trailer is complete, so the words behind it do no harm, unlike the
    // word in front of it above.
    WriteTextFile("stereo_good.txt", "2\n" + a + b + trailer + "anything after the trailer");
    CStereoCameraModel m;
    EXPECT_TRUE(m.ReadFromFile("stereo_good.txt", true));
    EXPECT_FALSE(m.ReadFromFile("missing stereo file.txt", true));
}

}  // namespace
