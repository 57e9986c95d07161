/*
 * Checks the vector and matrix functions of calibration/Math3d.h against results worked out by
 * hand. Several functions are run again with the output aliasing an input, which must give the
 * same numbers as separate storage. Comparison is exact except for the pinhole inverse, where
 * division rounds. Singular input is expected to give non-finite numbers.
 */
#include "calibration/Math3d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const Matrix3 kA = {1, 2, 3, -4, 5, 6.5f, 7, -8, 9};
const Matrix3 kB = {0.5f, -1, 2, 3, 0.25f, -6, 1, 7, 8};

void ExpectMatrixEq(const Matrix3& a, const Matrix3& b)
{
    // Walks nine elements from r0, which relies on Matrix3 holding r0 to r8 as adjacent floats in
    // that order.
    const float* pa = &a.r0;
    const float* pb = &b.r0;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pa[i], pb[i]) << "element " << i;
}

void ExpectMatrixNear(const Matrix3& a, const Matrix3& b, float tol)
{
    const float* pa = &a.r0;
    const float* pb = &b.r0;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "element " << i;
}

TEST(Math3d, TransposeInPlaceAndTwice)
{
    Matrix3 m = kA;
    // Input and output are one object here: storing r3 in r1 without saving r1 first would leave
    // -4 in both and lose the 2.
    TransposeMatrix3(m, m);
    ExpectMatrixEq(m, {1, -4, 7, 2, 5, -8, 3, 6.5f, 9});
    TransposeMatrix3(m, m);
    ExpectMatrixEq(m, kA);
}

TEST(Math3d, InvertIdentityAndPinhole)
{
    Matrix3 inv;
    InvertMatrix3(kIdentity, inv);
    ExpectMatrixEq(inv, kIdentity);

    const float fx = 400, fy = 410, cx = 321.5f, cy = 239.25f;
    const Matrix3 k = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    const Matrix3 expected = {1 / fx, 0, -cx / fx, 0, 1 / fy, -cy / fy, 0, 0, 1};
    InvertMatrix3(k, inv);
    ExpectMatrixNear(inv, expected, 1e-6f);
    Matrix3 inPlace = k;
    InvertMatrix3(inPlace, inPlace);
    ExpectMatrixEq(inPlace, inv);
}

TEST(Math3d, InvertSingularIsNonFinite)
{
    const Matrix3 zero = {};
    Matrix3 inv;
    // The determinant is 0, and the result itself has to show it: all nine elements must be
    // infinite or NaN.
    InvertMatrix3(zero, inv);
    const float* p = &inv.r0;
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(std::isfinite(p[i])) << i;
}

TEST(Math3d, ProductsInPlace)
{
    Matrix3 separate;
    MatrixTimesMatrix(kA, kB, separate);
    EXPECT_EQ(separate.r0, 1 * 0.5f + 2 * 3 + 3 * 1);
    EXPECT_EQ(separate.r5, -4 * 2.0f + 5 * -6.0f + 6.5f * 8.0f);
    Matrix3 a = kA;
    MatrixTimesMatrix(a, kB, a);
    ExpectMatrixEq(a, separate);
    Matrix3 b = kB;
    // Overlapping the right operand is a separate case, because its columns are needed again for
    // each row of the result.
    MatrixTimesMatrix(kA, b, b);
    ExpectMatrixEq(b, separate);

    Vector3 v = {1, -2, 0.5f};
    Vector3 out;
    MatrixTimesVector(kA, v, out);
    EXPECT_EQ(out.x, 1 - 4 + 1.5f);
    EXPECT_EQ(out.y, -4 - 10 + 3.25f);
    EXPECT_EQ(out.z, 7 + 16 + 4.5f);
    MatrixTimesVector(kA, v, v);
    EXPECT_EQ(v.x, out.x);
    EXPECT_EQ(v.y, out.y);
    EXPECT_EQ(v.z, out.z);
}

TEST(Math3d, ScaleSubtractCopy)
{
    Vector3 a = {1, 2, 3}, b = {0.5f, -1, 4};
    SubtractVector3(a, b, b);
    EXPECT_EQ(b.x, 0.5f);
    EXPECT_EQ(b.y, 3.0f);
    EXPECT_EQ(b.z, -1.0f);
    ScaleVector3(a, -2, a);
    EXPECT_EQ(a.x, -2.0f);
    EXPECT_EQ(a.z, -6.0f);
    Vector3 c;
    // The destination comes first here, unlike the calls above, where it comes last.
    CopyVector3(c, a);
    EXPECT_EQ(c.y, -4.0f);
    Matrix3 m;
    CopyMatrix3(m, kB);
    ExpectMatrixEq(m, kB);
}

TEST(Math3d, HomographyTransform)
{
    Vector2 p, out;
    SetVector2(p, 12.5f, -3.25f);
    HomographyTransform(kIdentity, p, out);
    EXPECT_EQ(out.x, 12.5f);
    EXPECT_EQ(out.y, -3.25f);
    const Matrix3 twice = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    // W is 2, so 25 / 2 gives back 12.5; without the division the point would double.
    HomographyTransform(twice, p, p);
    EXPECT_EQ(p.x, 12.5f);
    EXPECT_EQ(p.y, -3.25f);
    // Last row (1, 0, -12.5) makes W = 0 at this point.
    const Matrix3 degenerate = {1, 0, 0, 0, 1, 0, 1, 0, -12.5f};
    HomographyTransform(degenerate, p, out);
    EXPECT_FALSE(std::isfinite(out.x));
    EXPECT_FALSE(std::isfinite(out.y));
}

}  // namespace
