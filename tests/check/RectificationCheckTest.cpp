// The whole check on the sample rig's scene, ray-traced through its true
// calibration: checked against that calibration and against ones whose right
// camera is turned a little about each of its axes, the offsets it reports
// must be those the turn makes, and the turn it estimates must undo it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "check/RectificationCheck.h"
#include "image/PixelImage.h"

namespace {

const std::string kRig = VELMORA_CHECK_RIG;
const double kDegree = 3.14159265358979323846 / 180;

struct SampleScene
{
    CStereoRig truth;
    CPixelImage images[2];
    bool complete = false;

    SampleScene()
    {
        std::string error;
        complete = truth.ReadVelmoraFile(kRig + "/camera_brenx_640x480_4mm.txt", error) &&
                   images[0].ReadBmpFile((kRig + "/distorted_left.bmp").c_str()) &&
                   images[1].ReadBmpFile((kRig + "/distorted_right.bmp").c_str());
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the geometry says the offset at a match is, when the rig's right
// camera is in truth R and the calibration believes it turned by D about
// its own centre (R' = D R, T' = D T). The check rectifies the right image
// with R2' = R1' R'^T, so a point's rectified right ray is
// N = R1' R^T D^T R R1'^T applied to the ray it would have under the true
// turn, which lies on the left point's row. So the offset at the right
// point p is p's row minus the row of N^T p.
double PredictedDy(const CRowMatcher::Match& m, const CStereoRig& checked, const double R[9], const double D[9])
{
    double Rt[9], Dt[9], R1t[9], N[9], Nt[9];
    Matrix3d::Transpose(R, Rt);
    Matrix3d::Transpose(D, Dt);
    Matrix3d::Transpose(checked.R1, R1t);
    Matrix3d::Multiply(checked.R1, Rt, N);
    Matrix3d::Multiply(N, Dt, N);
    Matrix3d::Multiply(N, R, N);
    Matrix3d::Multiply(N, R1t, N);
    Matrix3d::Transpose(N, Nt);
    const double f = checked.P2[5], cx = checked.P2[2], cy = checked.P2[6];
    const double ray[3] = {(m.rightX - cx) / checked.P2[0], (m.rightY - cy) / f, 1};
    double unturned[3];
    Matrix3d::Apply(Nt, ray, unturned);
    return m.rightY - (f * unturned[1] / unturned[2] + cy);
}

TEST(RectificationCheck, SampleRigTurnedAboutEachAxis)
{
    const SampleScene scene;
    ASSERT_TRUE(scene.complete) << "run make_sample_rig " << kRig;
    // One pair of a scene whose wall repeats along the rows leaves few
    // matches at the default density; the command gathers its matches from
    // many pairs.
    CRowMatcher::Options dense;
    dense.maxPoints = 1500;

    struct Row
    {
        int axis;  // -1: the true calibration
        double degrees;
    };
    std::vector<Row> table = {{-1, 0}};
    for (int axis = 0; axis < 3; ++axis)
        for (double degrees : {0.05, 0.1, 0.3}) table.push_back({axis, degrees});
    std::printf("axis  turn   matches  median|dy|  median|dy-predicted|  correction (x, y, z degrees)\n");
    for (const Row& row : table)
    {
        SCOPED_TRACE(testing::Message() << "axis " << row.axis << ", " << row.degrees << " degrees");
        double turn[3] = {0, 0, 0}, D[9];
        if (row.axis >= 0) turn[row.axis] = row.degrees * kDegree;
        Matrix3d::RotationFromVector(turn, D);
        CStereoRig rig = scene.truth;
        Matrix3d::Multiply(D, scene.truth.R, rig.R);
        Matrix3d::Apply(D, scene.truth.T, rig.T);
        // Rectified from R and T, not through the file's own maps.
        rig.maps = CStereoRig::MapSource::Record;
        rig.rectified = false;

        CRectificationCheck check;
        std::string error;
        ASSERT_TRUE(check.Prepare(rig, dense, error)) << error;
        auto space = check.MakeWorkspace();
        std::vector<CRowMatcher::Match> matches;
        ASSERT_TRUE(check.MatchPair(scene.images[0], scene.images[1], *space, matches));
        ASSERT_GE(matches.size(), 150u);
        std::vector<double> departures, magnitudes;
        for (const CRowMatcher::Match& m : matches)
        {
            departures.push_back(std::fabs(m.Dy() - PredictedDy(m, check.Rig(), scene.truth.R, D)));
            magnitudes.push_back(std::fabs(m.Dy()));
        }
        const CheckResult result = check.Summarize(matches, 1, 0.5);
        ASSERT_TRUE(result.correctionFound);
        std::printf("%4d  %4.2f  %8d  %10.3f  %20.3f  %+.4f %+.4f %+.4f\n", row.axis, row.degrees, result.matches,
                    result.medianError, Median(departures), result.correctionDegrees[0], result.correctionDegrees[1],
                    result.correctionDegrees[2]);
        EXPECT_LT(Median(departures), 0.05);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(result.correctionDegrees[k], -turn[k] / kDegree, row.axis < 0 ? 0.005 : 0.1 * row.degrees);
        if (row.axis < 0)
        {
            EXPECT_LT(result.medianError, 0.05);
        }
    }
}

TEST(RectificationCheck, SampleRigThroughItsOwnMaps)
{
    // The demo's own rectification of the file, as velmora-calib check
    // uses it for the toolkit's file.
    const SampleScene scene;
    ASSERT_TRUE(scene.complete) << "run make_sample_rig " << kRig;
    ASSERT_TRUE(scene.truth.rectified);
    CRectificationCheck check;
    std::string error;
    ASSERT_TRUE(check.Prepare(scene.truth, CRowMatcher::Options(), error)) << error;
    auto space = check.MakeWorkspace();
    std::vector<CRowMatcher::Match> matches;
    ASSERT_TRUE(check.MatchPair(scene.images[0], scene.images[1], *space, matches));
    const CheckResult result = check.Summarize(matches, 1, 0.5);
    EXPECT_GE(result.matches, 80);
    EXPECT_LT(result.medianError, 0.05);
    EXPECT_TRUE(result.passed);
    // A pair of another size is not matched.
    CPixelImage small(320, 240, Rgb24);
    EXPECT_FALSE(check.MatchPair(small, small, *space, matches));
}

TEST(RectificationCheck, SummaryOfKnownOffsets)
{
    CStereoRig rig;
    for (CStereoRig::Camera& c : rig.cameras)
    {
        c.width = 400, c.height = 300;
        const double K[9] = {300, 0, 199.5, 0, 300, 149.5, 0, 0, 1};
        std::copy(K, K + 9, c.K);
    }
    rig.T[0] = -0.1;
    CRectificationCheck check;
    std::string error;
    ASSERT_TRUE(check.Prepare(rig, CRowMatcher::Options(), error)) << error;

    // Twenty matches: ten of dy 0.1 in the left half (five in each of its
    // regions), nine of -0.3 and one of 1.0 in the bottom right region.
    std::vector<CRowMatcher::Match> matches;
    for (int i = 0; i < 20; ++i)
    {
        const float x = i < 10 ? 50.0f + 10 * i : 250.0f + 10 * (i - 10);
        const float y = i < 5 ? 50.0f + i : 200.0f + i;
        const float dy = i < 10 ? 0.1f : (i < 19 ? -0.3f : 1.0f);
        matches.push_back({x, y, x - 10, y + dy, 0.99f});
    }
    const CheckResult result = check.Summarize(matches, 2, 0.5, 2, 2);
    EXPECT_EQ(result.pairs, 2);
    EXPECT_EQ(result.matches, 20);
    // |dy| sorted: ten 0.1, nine 0.3, one 1.0. The median of an even count
    // is the mean of the middle two; the 95th percentile (nearest rank) is
    // the 19th value.
    const double tolerance = 1e-5;  // dy in single precision
    EXPECT_NEAR(result.medianError, 0.2, tolerance);
    EXPECT_NEAR(result.p95Error, 0.3, tolerance);
    EXPECT_NEAR(result.meanDy, (10 * 0.1 - 9 * 0.3 + 1.0) / 20, tolerance);
    EXPECT_TRUE(result.passed);
    EXPECT_FALSE(check.Summarize(matches, 2, 0.29, 2, 2).passed);
    // Regions, row by row: top left, top right (none), bottom left, bottom right.
    ASSERT_EQ(result.gridDy.size(), 4u);
    EXPECT_EQ(result.gridCounts, (std::vector<int>{5, 0, 5, 10}));
    EXPECT_NEAR(result.gridDy[0], 0.1, tolerance);
    EXPECT_NEAR(result.gridDy[2], 0.1, tolerance);
    EXPECT_NEAR(result.gridDy[3], -0.3, tolerance);
    EXPECT_FALSE(CheckResult::HasValue(result, 1));
}

TEST(RectificationCheck, RigsItCannotCheck)
{
    CStereoRig rig;
    for (CStereoRig::Camera& c : rig.cameras)
    {
        const double K[9] = {300, 0, 199.5, 0, 300, 149.5, 0, 0, 1};
        std::copy(K, K + 9, c.K);
    }
    rig.T[0] = -0.1;
    CRectificationCheck check;
    std::string error;
    EXPECT_FALSE(check.Prepare(rig, CRowMatcher::Options(), error));
    EXPECT_EQ(error, CStereoRig::kNoImageSize);
    for (CStereoRig::Camera& c : rig.cameras) c.width = 400, c.height = 300;
    rig.T[0] = 0, rig.T[1] = -0.1;
    EXPECT_FALSE(check.Prepare(rig, CRowMatcher::Options(), error));
    EXPECT_EQ(error, "the cameras are stacked one above the other: their rectified images share columns, not rows");
}

}  // namespace
