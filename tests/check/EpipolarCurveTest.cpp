// The epipolar curve of the sample rig in each of the demo's views, against
// the scene itself: a point of the scene, projected by the rig that renders
// it into both cameras (through the lens for the raw view, through the
// rectifying homographies for the rectified ones), must lie on the curve of
// its other image's pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "check/EpipolarCurve.h"
#include "tools/SampleRig.h"

namespace {

using View = CEpipolarCurve::View;

// Where the sample rig shows a world point in a view of camera k.
Vector2 Seen(const CSampleRig& sample, View view, int k, const double world[3])
{
    const Vector2 ideal = sample.ProjectIdeal(k, world);
    Vector2 raw;
    sample.cameras[k].ApplyLensDistortion(ideal, raw);
    if (view == View::Raw) return raw;
    if (view == View::Undistorted) return ideal;
    // The rectified views: the homography (rectified -> ideal) backwards,
    // from the ideal pixel, or from the raw one when the lens is left in.
    Matrix3 inverse;
    InvertMatrix3(sample.rectifyMatrices[k], inverse);
    Vector2 out;
    return HomographyTransform(inverse, view == View::Rectified ? ideal : raw, out);
}

// The distance from p to the nearest segment of the curve.
double Distance(const std::vector<std::vector<Vector2>>& runs, Vector2 p)
{
    double best = std::numeric_limits<double>::infinity();
    for (const std::vector<Vector2>& run : runs)
        for (size_t i = 1; i < run.size(); ++i)
        {
            const double ax = run[i - 1].x, ay = run[i - 1].y, dx = run[i].x - ax, dy = run[i].y - ay;
            const double t = std::max(0.0, std::min(1.0, ((p.x - ax) * dx + (p.y - ay) * dy) / (dx * dx + dy * dy)));
            best = std::min(best, std::hypot(p.x - ax - t * dx, p.y - ay - t * dy));
        }
    return best;
}

TEST(EpipolarCurve, SceneThroughEveryView)
{
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(rig.ReadVelmoraFile(std::string(VELMORA_CHECK_RIG) + "/camera_brenx_640x480_4mm.txt", error)) << error;
    ASSERT_TRUE(rig.rectified);
    const CSampleRig sample;
    const CEpipolarCurve curve(rig);
    // Points of the scene near and far, in the middle and towards the
    // corners (millimetres, camera 0's frame).
    const double points[][3] = {{0, 0, 2800}, {430, 400, 1150}, {-480, 370, 1550}, {-1200, -700, 2800},
                                {1300, 650, 2400}, {900, -800, 2800}};
    const View views[] = {View::Raw, View::Undistorted, View::Rectified, View::RectifiedWithLens};
    for (const View view : views)
        for (const auto& point : points)
            for (int from = 0; from < 2; ++from)
            {
                SCOPED_TRACE(testing::Message() << "view " << int(view) << ", from " << from << ", point " << point[0]
                                                << " " << point[1] << " " << point[2]);
                const Vector2 a = Seen(sample, view, from, point), b = Seen(sample, view, 1 - from, point);
                const auto runs = curve.Curve(view, from, a.x, a.y);
                ASSERT_FALSE(runs.empty());
                EXPECT_LT(Distance(runs, b), 0.05) << "at " << b.x << ", " << b.y;
                for (const auto& run : runs)
                    for (const Vector2& p : run)
                    {
                        EXPECT_TRUE(p.x >= -0.5 && p.y >= -0.5 && p.x <= 639.5 && p.y <= 479.5);
                        // In the rectified view the curve is the row.
                        if (view == View::Rectified)
                        {
                            EXPECT_NEAR(p.y, a.y, 0.01);
                        }
                    }
            }
    // Across the whole width in the rectified view; nothing for no camera.
    const auto row = curve.Curve(View::Rectified, 0, 320, 200);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_LT(std::min(row[0].front().x, row[0].back().x), 1);
    EXPECT_GT(std::max(row[0].front().x, row[0].back().x), 638);
    EXPECT_TRUE(curve.Curve(View::Rectified, 2, 320, 200).empty());
}

}  // namespace
