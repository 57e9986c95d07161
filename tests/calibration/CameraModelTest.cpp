/*
 * Checks how a camera model is read from a text file, how its inverse pose is derived and how it
 * maps ideal pixels to distorted ones. The reading tests put a camera count in front of one or
 * more blocks of numbers, write the text to a file and read one block back by its zero-based
 * index. Blocks numbered from a base value let one helper predict what the other wrote, so a
 * misplaced number shows up as a wrong field. The pose and lens tests need no file: they set the
 * parameters directly and compare with closed formulas or reference values.
 */
#include "calibration/CameraModel.h"

#include "tests/calibration/LensReference.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

using testsupport::BeginCapture;
using testsupport::BlockText;
using testsupport::CameraBlock;
using testsupport::EndCapture;
using testsupport::WriteTextFile;

namespace {

// Derives the fields from base by different offsets, so that swapped fields or a wrong block are
// noticed. Base 200 gives size 300 x 250, fx 201, cx 202, fy 203, cy 204, rotation 210 to 218 and
// translation 220 to 222; bases 200 apart do not share these values.
CameraBlock NumberedBlock(float base)
{
    CameraBlock b;
    b.width = testsupport::Number(base + 100);
    b.height = testsupport::Number(base + 50);
    b.fx = base + 1;
    b.cx = base + 2;
    b.fy = base + 3;
    b.cy = base + 4;
    for (int i = 0; i < 4; ++i) b.k[i] = base / 1000 + i * 0.01f;
    for (int i = 0; i < 9; ++i) b.rotation[i] = base + 10 + i;
    for (int i = 0; i < 3; ++i) b.translation[i] = base + 20 + i;
    return b;
}

// The offsets here must stay in step with NumberedBlock. Small whole numbers are exact in float
// and are compared exactly; the lens coefficients are decimal fractions and get a rounding
// allowance.
void ExpectBlock(const CCameraModel& c, float base)
{
    EXPECT_EQ(c.imageWidth, static_cast<int>(base) + 100);
    EXPECT_EQ(c.imageHeight, static_cast<int>(base) + 50);
    EXPECT_EQ(c.focalPx.x, base + 1);
    EXPECT_EQ(c.centerPx.x, base + 2);
    EXPECT_EQ(c.focalPx.y, base + 3);
    EXPECT_EQ(c.centerPx.y, base + 4);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.lensCoeffs[i], base / 1000 + i * 0.01f);
    // Indexing from r0 needs the nine floats to lie one after another in row order.
    const float* r = &c.worldToCamRotation.r0;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], base + 10 + i);
    EXPECT_EQ(c.worldToCamTranslation.x, base + 20);
    EXPECT_EQ(c.worldToCamTranslation.z, base + 22);
}

TEST(CameraModel, Defaults)
{
    CCameraModel c;
    EXPECT_EQ(c.imageWidth, 640);
    EXPECT_EQ(c.imageHeight, 480);
    EXPECT_EQ(c.centerPx.x, 320);
    EXPECT_EQ(c.centerPx.y, 240);
    EXPECT_EQ(c.focalPx.x, 580);
    EXPECT_EQ(c.focalPx.y, 580);
    for (float k : c.lensCoeffs) EXPECT_EQ(k, 0);
    EXPECT_EQ(c.camToWorldRotation.r4, 1);
    EXPECT_EQ(c.camToWorldRotation.r1, 0);
    EXPECT_EQ(c.camToWorldTranslation.x, 0);
}

TEST(CameraModel, ReadsTheRequestedBlockOfOneTwoAndThreeCameraFiles)
{
    WriteTextFile("one.txt", "1\n" + BlockText(NumberedBlock(0)));
    WriteTextFile("three.txt", "3\n" + BlockText(NumberedBlock(0)) + BlockText(NumberedBlock(200)) +
                                   BlockText(NumberedBlock(400)));
    CCameraModel c;
    BeginCapture();
    EXPECT_TRUE(c.ReadFromFile("one.txt", 0, false));
    ExpectBlock(c, 0);
    EXPECT_FALSE(c.ReadFromFile("one.txt", 1, false));
    // The same object goes from block 2 back to block 1, so each read has to replace the values of
    // the one before. With a count of 3 the last valid index is 2.
    EXPECT_TRUE(c.ReadFromFile("three.txt", 2, false));
    ExpectBlock(c, 400);
    EXPECT_TRUE(c.ReadFromFile("three.txt", 1, false));
    ExpectBlock(c, 200);
    EXPECT_FALSE(c.ReadFromFile("three.txt", 3, false));
    EXPECT_FALSE(c.ReadFromFile("no such file.txt", 0, false));
    EXPECT_EQ(EndCapture(), "");

    // The derived pose follows the pose just read.
    const Matrix3& r = c.worldToCamRotation;
    const Vector3& t = c.worldToCamTranslation;
    // The numbered matrix is singular and no true rotation, so this pins the formula: transpose,
    // not general inversion. Block 1 (base 200) is still loaded after the failed reads, so r1
    // becomes 213 and the x translation -(210 * 220 + 213 * 221 + 216 * 222) = -141225.
    EXPECT_EQ(c.camToWorldRotation.r1, r.r3);
    EXPECT_EQ(c.camToWorldRotation.r6, r.r2);
    EXPECT_FLOAT_EQ(c.camToWorldTranslation.x, -(r.r0 * t.x + r.r3 * t.y + r.r6 * t.z));
}

TEST(CameraModel, IndexBeyondTheBlocksOrNegativeFails)
{
    // The count allows camera 100000000, whose 27 * index skipped numbers
    // are far more than the file holds (and more than a 32-bit long counts).
    WriteTextFile("huge.txt", "2147483647\n" + BlockText(NumberedBlock(0)));
    CCameraModel c;
    // The index is below the count, so comparing the two does not reject it; the read has to fail
    // by running out of numbers.
    EXPECT_FALSE(c.ReadFromFile("huge.txt", 100000000, false));
    EXPECT_FALSE(c.ReadFromFile("huge.txt", -1, false));
    EXPECT_EQ(c.imageWidth, 640);
    // The count may promise more blocks than the file holds, as long as the requested one is
    // there.
    EXPECT_TRUE(c.ReadFromFile("huge.txt", 0, false));
}

TEST(CameraModel, SizeIsRoundedByAddingOneHalf)
{
    // Sizes no int can hold saturate rather than overflow.
    const struct
    {
        // Sizes are kept as text so that forms such as 639.49 and 1e20 reach the reader exactly as
        // written.
        const char *width, *height;
        // One half is added and the fraction is then cut toward zero: 639.49 becomes 639.99 and
        // gives 639, while -3.7 becomes -3.2 and gives -3, where rounding down would give -4.
        int expectedWidth, expectedHeight;
    } cases[] = {{"639.5", "479.5", 640, 480}, {"639.49", "479.49", 639, 479},
                 {"640", "0.2", 640, 0},       {"-3.7", "-0.2", -3, 0},
                 {"1e20", "-1e20", INT32_MAX, INT32_MIN}};
    for (const auto& c : cases)
    {
        CameraBlock b;
        b.width = c.width;
        b.height = c.height;
        WriteTextFile("size.txt", "1\n" + BlockText(b));
        CCameraModel camera;
        ASSERT_TRUE(camera.ReadFromFile("size.txt", 0, false)) << c.width;
        EXPECT_EQ(camera.imageWidth, c.expectedWidth) << c.width;
        EXPECT_EQ(camera.imageHeight, c.expectedHeight) << c.height;
    }
}

TEST(CameraModel, TruncatedFileFailsLeavingEarlierFieldsRead)
{
    // The count and the first 13 numbers: size, camera matrix, k1, k2.
    std::istringstream tokens("1 " + BlockText(NumberedBlock(0)));
    std::string text, token;
    // Fourteen tokens are 1 count, 2 sizes, 9 matrix elements and 2 coefficients. Joining them
    // with spaces drops the line breaks, so the reader may not depend on lines.
    for (int i = 0; i < 14 && tokens >> token; ++i) text += token + " ";
    WriteTextFile("cut.txt", text);
    CCameraModel c;
    EXPECT_FALSE(c.ReadFromFile("cut.txt", 0, false));
    // Intrinsics are stored as they are read, so a failed read leaves the object with a mixture of
    // new and default values.
    EXPECT_EQ(c.focalPx.x, 1);
    EXPECT_EQ(c.centerPx.y, 4);
    EXPECT_FLOAT_EQ(c.lensCoeffs[0], 0);  // k1 of base 0 happens to be 0
    EXPECT_FLOAT_EQ(c.lensCoeffs[1], 0.01f);
    EXPECT_EQ(c.lensCoeffs[2], 0);
    EXPECT_EQ(c.imageWidth, 640);  // size is stored only when the block is complete
    EXPECT_EQ(c.worldToCamRotation.r1, 0);

    WriteTextFile("empty.txt", "");
    EXPECT_FALSE(c.ReadFromFile("empty.txt", 0, false));
}

TEST(CameraModel, WordsBeforeTheEndOfTheBlockFail)
{
    const std::string block = BlockText(CameraBlock());
    // The words stand in place of the count, between count and block, and within the last few
    // characters of the block, so a bad final number must be noticed too.
    const std::string cases[] = {
        "one\n" + block,
        "1\n# calibration\n" + block,
        "1\n" + block.substr(0, block.size() - 3) + "x 0\n",
    };
    for (const std::string& text : cases)
    {
        WriteTextFile("words.txt", text);
        CCameraModel c;
        EXPECT_FALSE(c.ReadFromFile("words.txt", 0, false)) << text;
    }
    // Past the requested block nothing is read.
    WriteTextFile("words.txt", "2\n" + block + "left camera only\n");
    CCameraModel c;
    EXPECT_TRUE(c.ReadFromFile("words.txt", 0, false));
    // The count of 2 admits index 1, but the second block starts with words instead of numbers.
    EXPECT_FALSE(c.ReadFromFile("words.txt", 1, false));
}

TEST(CameraModel, CountWithFractionShiftsTheBlock)
{
    // "1.0": the count is 1 and ".0" becomes the width, moving every
    // later number one place on.
    CameraBlock b;
    b.width = "40";
    b.height = "30";
    WriteTextFile("shift.txt", "1.0\n" + BlockText(b));
    CCameraModel c;
    ASSERT_TRUE(c.ReadFromFile("shift.txt", 0, false));
    // The numbers read are .0, 40, 30 and so on, hence width 0, height 40 and fx 30. The read
    // still succeeds, because the shift only leaves one surplus number behind the block.
    EXPECT_EQ(c.imageWidth, 0);
    EXPECT_EQ(c.imageHeight, 40);
    EXPECT_EQ(c.focalPx.x, 30);
}

TEST(CameraModel, ResetExtrinsicsDiscardsThePose)
{
    WriteTextFile("pose.txt", "1\n" + BlockText(NumberedBlock(0)));
    CCameraModel c;
    // With true as the last argument the intrinsics still come from the file, but its rotation of
    // 10 to 18 and translation of 20 to 22 give way to the identity pose in both directions.
    ASSERT_TRUE(c.ReadFromFile("pose.txt", 0, true));
    EXPECT_EQ(c.focalPx.x, 1);
    const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float* r = &c.worldToCamRotation.r0;
    const float* d = &c.camToWorldRotation.r0;
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(r[i], (&identity.r0)[i]);
        EXPECT_EQ(d[i], (&identity.r0)[i]);
    }
    EXPECT_EQ(c.worldToCamTranslation.y, 0);
    EXPECT_EQ(c.camToWorldTranslation.x, 0);
}

TEST(CameraModel, InversePoseOfRotationAboutZ)
{
    const float a = 0.3f, cs = std::cos(a), sn = std::sin(a);
    CCameraModel c;
    c.ReplaceRotation({cs, -sn, 0, sn, cs, 0, 0, 0, 1});
    // Set after the rotation, so the inverse has to be derived again from the new translation and
    // the rotation already stored. For 0.3 radians the camera position is about (-9.553, 2.955,
    // 0).
    c.ReplaceTranslation({10, 0, 0});
    // -R^T t = -(10 cos, -10 sin, 0)
    EXPECT_FLOAT_EQ(c.camToWorldTranslation.x, -10 * cs);
    EXPECT_FLOAT_EQ(c.camToWorldTranslation.y, 10 * sn);
    EXPECT_EQ(c.camToWorldTranslation.z, 0);
    EXPECT_EQ(c.camToWorldRotation.r1, sn);
}

// Each coefficient alone and all four together, against OpenCV's
// projectPoints (lens_reference.py, its output LensReference.h).
TEST(CameraModel, LensModelMatchesThePeer)
{
    for (const LensReferenceCase& c : kLensReference)
    {
        const CCameraModel camera = LensReferenceCamera(c);
        Vector2 distorted;
        camera.ApplyLensDistortion({c.ideal[0], c.ideal[1]}, distorted);
        EXPECT_NEAR(distorted.x, c.distorted[0], 1e-3) << c.k1 << " " << c.k2 << " " << c.p1 << " " << c.p2
                                                       << " at " << c.ideal[0] << "," << c.ideal[1];
        EXPECT_NEAR(distorted.y, c.distorted[1], 1e-3) << c.k1 << " " << c.k2 << " " << c.p1 << " " << c.p2
                                                       << " at " << c.ideal[0] << "," << c.ideal[1];
    }
}

TEST(CameraModel, LensModel)
{
    CCameraModel c;
    c.centerPx = {300.5f, 241.25f};
    c.focalPx = {500, 520};
    // Two opposite image corners, one point on each axis through the principal point, and one
    // general point.
    const Vector2 points[] = {{0, 0}, {639, 479}, {300.5f, 10}, {12, 241.25f}, {450, 100}};

    for (const Vector2& p : points)  // no distortion: unchanged
    {
        Vector2 q;
        c.ApplyLensDistortion(p, q);
        // Going to normalized coordinates and back to pixels rounds, so exact equality cannot be
        // expected.
        EXPECT_NEAR(q.x, p.x, 1e-4f);
        EXPECT_NEAR(q.y, p.y, 1e-4f);
    }

    c.lensCoeffs[0] = -0.2f;  // k1 only: radial about the principal point
    // The normalized radius is zero here, so no radial term can move the point. Passing q as both
    // input and output also requires that the input is not overwritten while still needed.
    Vector2 q = c.centerPx;
    c.ApplyLensDistortion(q, q);  // in place
    EXPECT_EQ(q.x, c.centerPx.x);
    EXPECT_EQ(q.y, c.centerPx.y);
    for (const Vector2& p : points)
    {
        c.ApplyLensDistortion(p, q);
        const float ax = (p.x - c.centerPx.x) / c.focalPx.x, ay = (p.y - c.centerPx.y) / c.focalPx.y;
        const float bx = (q.x - c.centerPx.x) / c.focalPx.x, by = (q.y - c.centerPx.y) / c.focalPx.y;
        // The cross product of the ideal and distorted offsets is zero when both lie on one line
        // through the principal point. They must be normalized first, as the two focal lengths
        // differ.
        EXPECT_NEAR(ax * by - ay * bx, 0, 1e-5f);
        // For point (0, 0) the squared radius is about 0.576, so the factor 1 - 0.2 * 0.576 is
        // about 0.885.
        EXPECT_LE(bx * bx + by * by, ax * ax + ay * ay);  // barrel: pulled inward
    }

    c.lensCoeffs[0] = 0;
    c.lensCoeffs[2] = 0.01f;  // p1 only
    // With y = 0 the p1 terms are 2 * p1 * x * y = 0 across and p1 * x * x down. Here x = 149.5 /
    // 500 = 0.299, so the point moves about 0.465 pixels down.
    const float x = (450 - c.centerPx.x) / c.focalPx.x;
    c.ApplyLensDistortion({450, c.centerPx.y}, q);
    EXPECT_FLOAT_EQ(q.x, 450);
    EXPECT_NEAR(q.y - c.centerPx.y, 0.01f * x * x * c.focalPx.y, 1e-4f);
    // With x = 0 the squared radius equals y * y, so r^2 + 2 * y^2 becomes 3 * y^2. Here y is
    // about -0.2716, a shift of about 1.151 pixels.
    const float y = (100 - c.centerPx.y) / c.focalPx.y;
    c.ApplyLensDistortion({c.centerPx.x, 100}, q);
    EXPECT_FLOAT_EQ(q.x, c.centerPx.x);
    EXPECT_NEAR(q.y - 100, 3 * 0.01f * y * y * c.focalPx.y, 1e-4f);
}

}  // namespace
