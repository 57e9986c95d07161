// The turn estimate on offsets made from a known turn of the right camera:
// matches of a rectified pair at zero offset, the right points then moved
// as the turned camera would see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/Matrix3d.h"
#include "check/RotationEstimate.h"

namespace {

const double kDegree = 3.14159265358979323846 / 180;
const double K[9] = {400, 0, 319.5, 0, 400, 239.5, 0, 0, 1};

// Points over the whole image at disparities from 5 to 60; those of
// `rows` rows only when it is not empty.
std::vector<CRowMatcher::Match> Matches(const double toRectified[9], const double turn[3],
                                        const std::vector<int>& rows = {})
{
    // A turn D of the right camera turns its rectified rays by R2 D^T R2^T.
    double D[9], Dt[9], R2t[9], G[9];
    Matrix3d::RotationFromVector(turn, D);
    Matrix3d::Transpose(D, Dt);
    Matrix3d::Transpose(toRectified, R2t);
    Matrix3d::Multiply(toRectified, Dt, G);
    Matrix3d::Multiply(G, R2t, G);
    std::vector<CRowMatcher::Match> matches;
    for (int y = 0; y < 480; y += 40)
    {
        if (!rows.empty() && std::find(rows.begin(), rows.end(), y) == rows.end()) continue;
        for (int x = 80; x < 640; x += 40)
        {
            const double disparity = 5 + (x * 7 + y * 3) % 56;
            const double ray[3] = {(x - disparity - K[2]) / K[0], (y - K[5]) / K[4], 1};
            double q[3];
            Matrix3d::Apply(G, ray, q);
            matches.push_back({float(x), float(y), float(K[0] * q[0] / q[2] + K[2]), float(K[4] * q[1] / q[2] + K[5]), 1});
        }
    }
    return matches;
}

TEST(RotationEstimate, RecoversTheTurnAboutEachAxis)
{
    double R2[9];
    const double tilt[3] = {0.01, -0.03, 0.02};
    Matrix3d::RotationFromVector(tilt, R2);
    for (int axis = 0; axis < 3; ++axis)
        for (double degrees : {0.05, 0.3, -1.0})
        {
            SCOPED_TRACE(testing::Message() << "axis " << axis << ", " << degrees << " degrees");
            double turn[3] = {0, 0, 0};
            turn[axis] = degrees * kDegree;
            CRotationEstimate estimate;
            const std::vector<CRowMatcher::Match> matches = Matches(R2, turn);
            ASSERT_TRUE(estimate.Solve(matches, K, R2));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(estimate.correction[k], -turn[k], 0.002 * std::fabs(turn[axis]));
            ASSERT_EQ(estimate.residuals.size(), matches.size());
            for (double r : estimate.residuals) EXPECT_LT(std::fabs(r), 1e-3);
        }
}

TEST(RotationEstimate, MismatchesDoNotMoveIt)
{
    const double R2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double turn[3] = {0.2 * kDegree, -0.1 * kDegree, 0.15 * kDegree};
    std::vector<CRowMatcher::Match> matches = Matches(R2, turn);
    for (size_t i = 0; i < matches.size(); i += 10) matches[i].rightY += i % 20 == 0 ? 6.0f : -4.0f;
    CRotationEstimate estimate;
    ASSERT_TRUE(estimate.Solve(matches, K, R2));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(estimate.correction[k], -turn[k], 0.02 * 0.2 * kDegree);
    EXPECT_NEAR(std::fabs(estimate.residuals[0]), 6.0, 0.05);
}

TEST(RotationEstimate, KeepsWhatTheMatchesDoNotShowAtZero)
{
    // Matches on the middle row only: a turn about the rectified y axis
    // moves no point of that row up or down, so the smallest turn that
    // explains the offsets has none.
    const double R2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double turn[3] = {0.3 * kDegree, 0.5 * kDegree, 0.2 * kDegree};
    CRotationEstimate estimate;
    ASSERT_TRUE(estimate.Solve(Matches(R2, turn, {240}), K, R2));
    EXPECT_NEAR(estimate.correction[0], -turn[0], 0.01 * turn[0]);
    EXPECT_NEAR(estimate.correction[1], 0, 0.01 * turn[0]);
    EXPECT_NEAR(estimate.correction[2], -turn[2], 0.01 * turn[0]);

    const std::vector<CRowMatcher::Match> two(2, CRowMatcher::Match{10, 10, 5, 10, 1});
    EXPECT_FALSE(estimate.Solve(two, K, R2));
}

}  // namespace
