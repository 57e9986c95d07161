#include "mapping/StereoMapper.h"

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "mapping/LensMapper.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"
#include "tests/support/LensFixture.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using testsupport::BeginCapture;
using testsupport::Bytes;
using testsupport::EndCapture;
using testsupport::FillPattern;
using testsupport::LensFixture;
using testsupport::LensRigs;
using testsupport::LoadLensFixture;

namespace {

using Mode = CStereoMapper::Mode;

std::string TempPath(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "stereomapper_" + info->name() + "_" + name;
}

const CLensMapper& LensMapperOf(const CStereoMapper& m, int camera)
{
    const CLensMapper* lens = dynamic_cast<const CLensMapper*>(m.Mapper(camera));
    EXPECT_NE(lens, nullptr);
    return *lens;
}

// A pair of pattern images of the rig's size, and outputs for them.
struct Pair
{
    Pair(int W, int H, ImageType type)
        : in0(W, H, type), in1(W, H, type), out0(W, H, type), out1(W, H, type)
    {
        FillPattern(in0);
        FillPattern(in1);
        const size_t n = static_cast<size_t>(W) * H * in1.bytesPerPixel;
        for (size_t i = 0; i < n; ++i) in1.pixels[i] ^= 0x5a;
    }
    CPixelImage in0, in1, out0, out1;
    CPixelImage* inputs[2] = {&in0, &in1};
    CPixelImage* outputs[2] = {&out0, &out1};
};

// The target pixel whose map source is the raw position (u, v): Newton on
// the mapper's own source positions, from start. False if it does not settle.
bool TargetOf(const CLensMapper& m, double u, double v, double& x, double& y)
{
    for (int iteration = 0; iteration < 40; ++iteration)
    {
        Vector2 s, sx, sy;
        m.Source(x, y, s);
        m.Source(x + 1, y, sx);
        m.Source(x, y + 1, sy);
        const double a = sx.x - s.x, b = sy.x - s.x, c = sx.y - s.y, d = sy.y - s.y;
        const double ex = u - s.x, ey = v - s.y;
        if (std::fabs(ex) < 1e-4 && std::fabs(ey) < 1e-4) return true;
        const double det = a * d - b * c;
        if (!std::isfinite(det) || det == 0) return false;
        x += (d * ex - b * ey) / det;
        y += (a * ey - c * ex) / det;
    }
    return false;
}

// Scene points in front of the rig seen through each real lens, at 8, 40
// and 1000 baselines: the largest difference of their rows in the two
// rectified maps, and how many both maps hold.
double SceneRowError(const CStereoRig& rig, const CStereoMapper& mapper, int& seen)
{
    const int W = rig.cameras[0].width, H = rig.cameras[0].height;
    double rowError = 0;
    const double baseline = std::sqrt(rig.T[0] * rig.T[0] + rig.T[1] * rig.T[1] + rig.T[2] * rig.T[2]);
    seen = 0;
    for (double depth : {8.0, 40.0, 1000.0})
        for (int gy = 1; gy < 8; ++gy)
            for (int gx = 1; gx < 8; ++gx)
            {
                const double X0[3] = {(gx - 4) * 0.12 * depth * baseline, (gy - 4) * 0.1 * depth * baseline,
                                      depth * baseline};
                double X[2][3];
                for (int i = 0; i < 3; ++i)
                    X[0][i] = X0[i], X[1][i] = rig.R[3 * i] * X0[0] + rig.R[3 * i + 1] * X0[1] +
                                               rig.R[3 * i + 2] * X0[2] + rig.T[i];
                double rows[2];
                bool found = true;
                for (int k = 0; k < 2 && found; ++k)
                {
                    double u, v, x = W / 2.0, y = H / 2.0;
                    rig.cameras[k].Distort(X[k][0] / X[k][2], X[k][1] / X[k][2], u, v);
                    found = u >= 0 && u <= W - 1 && v >= 0 && v <= H - 1 &&
                            TargetOf(LensMapperOf(mapper, k), u, v, x, y) && x >= 0 && x <= W - 1 && y >= 0 &&
                            y <= H - 1;
                    rows[k] = y;
                }
                if (!found) continue;
                ++seen;
                rowError = std::fmax(rowError, std::fabs(rows[0] - rows[1]));
            }
    return rowError;
}

}  // namespace

// The toolkit's rectification of each rig: with alpha 0 no target pixel of
// either map is black and the view cannot widen (some source lies within a
// twentieth of a pixel of the edge), with alpha 1 every raw border pixel
// lands inside the rectified image, some on its edge. Scene points seen
// through the lens land on one row of both maps within 0.01 px.
TEST(StereoMapperTest, ToolkitRectificationThroughTheMaps)
{
    for (const std::string& rigName : LensRigs())
    {
        const LensFixture f = LoadLensFixture(rigName);
        const bool wideAngle = rigName == "fisheye";
        for (double alpha : {0.0, 1.0})
        {
            SCOPED_TRACE(rigName + " alpha " + std::to_string(alpha));
            CStereoRig rig = f.rig;
            ASSERT_TRUE(rig.ComputeRectification(alpha));
            CStereoMapper mapper(Mode::Rectify, true);
            ASSERT_TRUE(mapper.Build(rig));
            const int W = rig.cameras[0].width, H = rig.cameras[0].height;
            // How close either map comes to the edge of what it may sample
            // (alpha 0) or of the rectified image (alpha 1).
            double slack = HUGE_VAL;
            for (int k = 0; k < 2; ++k)
            {
                const CLensMapper& lens = LensMapperOf(mapper, k);
                if (alpha == 0)
                {
                    EXPECT_TRUE(lens.Outside().empty()) << "camera " << k;
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x)
                        {
                            Vector2 s;
                            lens.Source(x, y, s);
                            slack = std::fmin(slack, std::fmin(std::fmin(s.x, W - 1 - s.x),
                                                               std::fmin(s.y, H - 1 - s.y)));
                        }
                }
                else if (!wideAngle)
                {
                    // The fisheye sees beyond 80 degrees, which no rectified
                    // image keeps.
                    double x = W / 2.0, y = H / 2.0;
                    for (int i = 0; i < 2 * (W + H); i += 4)
                    {
                        const double u = i < W ? i : i < W + H ? W - 1 : i < 2 * W + H ? 2 * W + H - 1 - i : 0;
                        const double v = i < W ? 0 : i < W + H ? i - W : i < 2 * W + H ? H - 1 : 2 * (W + H) - 1 - i;
                        ASSERT_TRUE(TargetOf(lens, std::fmin(u, W - 1), std::fmin(v, H - 1), x, y)) << u << " " << v;
                        const double margin = std::fmin(std::fmin(x, W - 1 - x), std::fmin(y, H - 1 - y));
                        EXPECT_GT(margin, -0.01) << "camera " << k << " raw " << u << ", " << v;
                        slack = std::fmin(slack, margin);
                    }
                }
            }
            if (alpha == 0 || !wideAngle)
            {
                EXPECT_LT(slack, 0.05);
            }

            int seen = 0;
            const double rowError = SceneRowError(rig, mapper, seen);
            EXPECT_GT(seen, 50);
            EXPECT_LT(rowError, 0.01);
            std::printf("%s alpha %g: %d scene points through both maps, rows differ by %.2g px at most\n",
                        rigName.c_str(), alpha, seen, rowError);
        }
    }
}

// A rig read from the toolkit's own file is mapped from the demo's own
// sources: every map entry is the exact entry of the position the demo's
// mapper gives, in every mode and both samplings.
TEST(StereoMapperTest, ToolkitFileTakesTheDemosSources)
{
    const std::string path = TempPath("calibration.txt");
    const CStereoRig rig = testsupport::SampleRigFromFile(path);
    for (bool interpolate : {false, true})
        for (Mode mode : {Mode::Undistort, Mode::Rectify, Mode::RectifyOnly})
        {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + " interpolate " +
                         std::to_string(interpolate));
            CStereoMapper mapper(mode, interpolate);
            ASSERT_TRUE(mapper.Build(rig));
            CUndistortion undistortion(interpolate);
            CRectification rectification(interpolate, mode == Mode::Rectify);
            CImageMapper* demo[2];
            if (mode == Mode::Undistort)
            {
                ASSERT_EQ(undistortion.LoadCalibration(path.c_str()), 2);
                demo[0] = undistortion.firstMapper, demo[1] = undistortion.secondMapper;
            }
            else
            {
                ASSERT_TRUE(rectification.LoadCalibration(path.c_str()));
                demo[0] = rectification.leftMapper, demo[1] = rectification.rightMapper;
            }
            for (int k = 0; k < 2; ++k)
            {
                const CExactMapper& m = *mapper.Mapper(k);
                ASSERT_EQ(m.Width(), 640);
                ASSERT_EQ(m.Height(), 480);
                std::vector<Vector2> sources(640);
                std::vector<int32_t> offsets(640);
                std::vector<uint32_t> fractions(640);
                std::vector<int32_t> mapOffsets(640);
                std::vector<uint32_t> mapFractions(640);
                bool inside[640];
                for (int y = 0; y < 480; ++y)
                {
                    for (int x = 0; x < 640; ++x)
                        demo[k]->MapToSource({static_cast<float>(x), static_cast<float>(y)}, sources[x]);
                    CExactMapper::MapRow(sources.data(), 640, 640, 480, interpolate, offsets.data(),
                                         fractions.data(), inside);
                    m.Entries(640 * y, 640, mapOffsets.data(), mapFractions.data());
                    ASSERT_EQ(mapOffsets, offsets) << "row " << y;
                    if (interpolate)
                    {
                        ASSERT_EQ(mapFractions, fractions) << "row " << y;
                    }
                }
            }
        }
}

// One mapper, many threads, each with images of its own: every result is
// the one a single thread gets, and no input is written.
TEST(StereoMapperTest, ApplyFromManyThreadsAtOnce)
{
    CStereoRig rig = LoadLensFixture("radtan5").rig;
    ASSERT_TRUE(rig.ComputeRectification(0.5));
    CStereoMapper mapper(Mode::Rectify, true);
    ASSERT_TRUE(mapper.Build(rig));
    const int W = rig.cameras[0].width, H = rig.cameras[0].height;
    Pair reference(W, H, Rgb24);
    mapper.Apply(reference.inputs, reference.outputs);

    const int kThreads = 8;
    std::vector<Pair*> pairs;
    for (int t = 0; t < kThreads; ++t) pairs.push_back(new Pair(W, H, Rgb24));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&mapper, &pairs, t] {
            for (int round = 0; round < 10; ++round)
            {
                mapper.Apply(pairs[t]->inputs, pairs[t]->outputs);
                mapper.ApplyOne(1, pairs[t]->inputs[1], pairs[t]->outputs[1]);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (Pair* p : pairs)
    {
        EXPECT_EQ(Bytes(p->out0), Bytes(reference.out0));
        EXPECT_EQ(Bytes(p->out1), Bytes(reference.out1));
        EXPECT_EQ(Bytes(p->in0), Bytes(reference.in0));
        delete p;
    }
}

TEST(StereoMapperTest, RefusalsKeepTheMapsThatWereBuilt)
{
    const CStereoRig plain = LoadLensFixture("sample").rig;  // not rectified
    Pair images(640, 480, GrayScale);

    CStereoMapper mapper(Mode::Rectify, false);
    BeginCapture();
    mapper.Apply(images.inputs, images.outputs);
    const std::string missing = "error: map has not been computed yet for CExactMapper::Apply\n";
    EXPECT_EQ(EndCapture(), missing + missing);

    struct Case
    {
        const char* what;
        void (*spoil)(CStereoRig&);
        const char* message;
    };
    const Case cases[] = {
        {"no rectification", [](CStereoRig& r) { r.rectified = false; },
         "error: rig has no rectification for CStereoMapper::Build\n"},
        {"empty camera", [](CStereoRig& r) { r.cameras[1].height = 0; },
         "error: camera 1 has an invalid image size for CStereoMapper::Build\n"},
        {"camera too large for a map", [](CStereoRig& r) { r.cameras[0].width = r.cameras[0].height = 40000; },
         "error: camera 0 has an invalid image size for CStereoMapper::Build\n"},
        {"camera wider than a map", [](CStereoRig& r) { r.cameras[0].width = 40000, r.cameras[0].height = 10; },
         "error: invalid map size for CExactMapper::ComputeMap\n"
         "error: camera 0 has no map for CStereoMapper::Build\n"},
        {"singular projection", [](CStereoRig& r) { std::fill(r.P2, r.P2 + 12, 0.0); },
         "error: camera 1 has a singular projection for CStereoMapper::Build\n"},
        {"toolkit file gone", [](CStereoRig& r) { r.maps = CStereoRig::MapSource::VelmoraFile, r.path = "/nonexistent/rig.txt"; },
         "error: could not load the stereo calibration /nonexistent/rig.txt for CStereoMapper::Build\n"},
    };
    CStereoRig good = plain;
    ASSERT_TRUE(good.ComputeRectification(0));
    ASSERT_TRUE(mapper.Build(good));
    mapper.Apply(images.inputs, images.outputs);
    const std::vector<uint8_t> before = Bytes(images.out0);
    for (const Case& c : cases)
    {
        CStereoRig rig = good;
        c.spoil(rig);
        BeginCapture();
        EXPECT_FALSE(mapper.Build(rig)) << c.what;
        EXPECT_EQ(EndCapture(), c.message) << c.what;
        std::fill(images.out0.pixels, images.out0.pixels + 640 * 480, 0);
        mapper.Apply(images.inputs, images.outputs);
        EXPECT_EQ(Bytes(images.out0), before) << c.what;
    }

    // Undistortion needs no rectification.
    CStereoMapper undistort(Mode::Undistort, false);
    EXPECT_TRUE(undistort.Build(plain));

    BeginCapture();
    mapper.ApplyOne(2, images.inputs[0], images.outputs[0]);
    EXPECT_EQ(EndCapture(), "error: camera must be 0 or 1 for CStereoMapper::ApplyOne\n");
    EXPECT_EQ(mapper.Mapper(2), nullptr);
    EXPECT_EQ(mapper.Mapper(-1), nullptr);
}

// Cameras turned 70 degrees from a rectified view 145 degrees wide: the
// rays of the rectified pixels in columns 0 to 283 lie behind them. By hand,
// camera ray = R^T P^-1 (x, y, 1), whose z is sin 70 (x - cx) / f + cos 70;
// every pixel with z <= 0 is black, whatever the lens (a lens or a plane
// would image such a ray mirrored, inside the picture), and the rest of a
// white picture stays white where the lens sees it.
TEST(StereoMapperTest, RaysBehindTheCameraAreBlack)
{
    const int W = 640, H = 480;
    const double angle = 70 * 3.14159265358979323846 / 180, s = std::sin(angle), c = std::cos(angle);
    const double f = 100, cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    CStereoRig rig;
    for (CStereoRig::Camera& camera : rig.cameras)
    {
        camera.width = W, camera.height = H;
        const double K[9] = {150, 0, cx, 0, 150, cy, 0, 0, 1};
        std::copy(K, K + 9, camera.K);
    }
    rig.T[0] = -100;
    const double turned[9] = {c, 0, s, 0, 1, 0, -s, 0, c};  // about y: camera -> rectified
    const double P[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    std::copy(turned, turned + 9, rig.R1);
    std::copy(turned, turned + 9, rig.R2);
    std::copy(P, P + 12, rig.P1);
    std::copy(P, P + 12, rig.P2);
    rig.P2[3] = -100 * f;
    rig.rectified = true;

    CPixelImage white(W, H, GrayScale), out(W, H, GrayScale);
    std::fill(white.pixels, white.pixels + W * H, 255);
    for (int m = 0; m < CLensModel::Count(); ++m)
        for (Mode mode : {Mode::Rectify, Mode::RectifyOnly})
        {
            SCOPED_TRACE(std::string(CLensModel::All()[m]->name) +
                         (mode == Mode::Rectify ? " rectify" : " rectify-only"));
            for (CStereoRig::Camera& camera : rig.cameras) camera.model = CLensModel::All()[m]->id;
            CStereoMapper mapper(mode, true);
            ASSERT_TRUE(mapper.Build(rig));
            mapper.ApplyOne(0, &white, &out);
            int behind = 0, seen = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                {
                    const uint8_t v = out.pixels[y * W + x];
                    if (s * (x - cx) / f + c <= 0)
                    {
                        ++behind;
                        ASSERT_EQ(v, 0) << "(" << x << ", " << y << ")";
                    }
                    seen += v == 255;
                }
            EXPECT_EQ(behind, 284 * H);
            EXPECT_GT(seen, 2000);
        }
}

namespace {

// Two cameras of one lens, 640 x 480, 65 mm apart and slightly turned.
CStereoRig TwoOf(CStereoRig::LensModel model, double f, const double* coeffs)
{
    CStereoRig rig;
    for (int k = 0; k < 2; ++k)
    {
        CStereoRig::Camera& c = rig.cameras[k];
        c.width = 640, c.height = 480;
        const double K[9] = {f, 0, 319.5 + 2 * k, 0, f * 1.002, 239.5 - k, 0, 0, 1};
        std::copy(K, K + 9, c.K);
        c.SetLens(model, coeffs, CLensModel::kMaxCoefficients);
    }
    const double turn[9] = {0.99995, -0.0021, 0.0098, 0.0020, 0.99999, 0.0031, -0.0098, -0.0031, 0.99995};
    double R[9];
    Matrix3d::Orthonormalize(turn, R);
    std::copy(R, R + 9, rig.R);
    const double T[3] = {-65, 0.4, -0.8};
    std::copy(T, T + 3, rig.T);
    return rig;
}

}  // namespace

// Rigs that a rectification over the whole image cannot take: a rational
// fit whose distorted radius peaks (0.665) inside the image corner (0.692)
// and a fisheye whose corners see 120 degrees from the axis. Rectified over
// the part each lens images one to one, within 80 degrees of the rectified
// axis, or to a field of view given: no black pixel at alpha 0, and scene
// points land on one row of both maps within 0.01 px.
TEST(StereoMapperTest, FoldingAndWideLensesRectifyWithRowsAligned)
{
    const double fold[8] = {-0.335, 0, 0, 0, 0, 0, 0, 0};
    const double wide[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const struct
    {
        const char* name;
        CStereoRig rig;
        double fov;
        const char* limit;
    } cases[] = {
        {"folding rational", TwoOf(CStereoRig::LensModel::Rational, 578, fold), 0,
         "the lens folds back beyond 44.9 degrees from the axis, inside the image"},
        {"wide fisheye", TwoOf(CStereoRig::LensModel::Equidistant, 192.6, wide), 0,
         "the image reaches 118.7 degrees from the axis; a rectified image holds 80"},
        {"wide fisheye, 100 degrees across", TwoOf(CStereoRig::LensModel::Equidistant, 192.6, wide), 100, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStereoRig rig = c.rig;
        rig.path = "rig.yml";
        if (c.limit != nullptr)
        {
            EXPECT_EQ(rig.RectificationLimit(0), c.limit);
        }
        std::string reason;
        ASSERT_TRUE(rig.ComputeRectification(0, reason, c.fov)) << reason;
        if (c.fov > 0)
        {
            EXPECT_NEAR(rig.P1[0], 319.5 / std::tan(50 * 3.14159265358979323846 / 180), 1e-9);
        }
        CStereoMapper mapper(Mode::Rectify, true);
        ASSERT_TRUE(mapper.Build(rig));
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_TRUE(mapper.Mapper(k)->Outside().empty()) << "camera " << k;
        }
        int seen = 0;
        const double rowError = SceneRowError(rig, mapper, seen);
        EXPECT_GT(seen, 50);
        EXPECT_LT(rowError, 0.01);
        std::printf("%s: f %.1f, %d scene points through both maps, rows differ by %.2g px at most\n", c.name,
                    rig.P1[0], seen, rowError);
    }
}
