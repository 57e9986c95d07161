// Every lens model through the same checks: its descriptor is whole, its
// projection and the inverse undo each other over the images of the
// reference rigs, each calibration format that names the model gives the
// lens back, and its maps match the independent reference values of
// tests/data/lens/ (written with OpenCV by
// tests/calibration/make_lens_fixtures.py).

#include "calibration/LensModel.h"
#include "calibration/StereoRig.h"
#include "mapping/LensMapper.h"
#include "mapping/StereoMapper.h"
#include "tests/support/LensFixture.h"
#ifdef VELMORA_LENS_FORMATS
#include "io/RigFiles.h"
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using testsupport::LensFixture;

namespace {

const double kPi = 3.14159265358979323846;

// Takes a position in the model table and returns the table's own entry, not a copy, so callers
// may compare addresses to tell models apart. The index must lie in [0, CLensModel::Count()).
const CLensModel& Model(int index)
{
    return *CLensModel::All()[index];
}

// A grid of about 13 x 13 pixels over the image, borders included.
template <typename F>
void ForGrid(const CStereoRig::Camera& c, F visit)
{
    // The integer product comes before the division, so step 12 lands exactly on width - 1 and
    // height - 1. A width of 641 gives columns 0, 53.33, 106.67, ..., 640: most positions are
    // fractional, 169 visits in all.
    for (int j = 0; j <= 12; ++j)
        for (int i = 0; i <= 12; ++i) visit((c.width - 1) * i / 12.0, (c.height - 1) * j / 12.0);
}

// Length of the cross product over the product of the lengths, so the vectors need not be
// normalised but must not be zero. Near zero the sine equals the angle and keeps its precision,
// where the arc cosine of a dot product would not resolve the 1e-9 asked for below. Opposite
// vectors also give 0.
double SineBetween(const double a[3], const double b[3])
{
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) /
           std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
}

// The parameter is an index into the model table, so each test below runs once per model.
class LensModelCheck : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        for (const std::string& name : testsupport::LensRigs())
        {
            // One matching camera is enough to keep the rig, so its other camera may have a
            // different lens. Tests that look at single cameras therefore check the model again.
            LensFixture f = testsupport::LoadLensFixture(name);
            if (f.rig.cameras[0].model == model.id || f.rig.cameras[1].model == model.id)
                fixtures.emplace_back(name, std::move(f));
        }
    }

    const CLensModel& model = Model(GetParam());
    // The reference rigs with a camera of the model, by name.
    std::vector<std::pair<std::string, LensFixture>> fixtures;
};

// What the readers and writers rely on: ids in table order, names that
// tell the models apart in every format, spellings that fit the
// coefficients, and reference values to check the model against.
TEST_P(LensModelCheck, DescriptorIsWhole)
{
    EXPECT_EQ(static_cast<int>(model.id), GetParam());
    EXPECT_EQ(&CLensModel::Of(model.id), &model);
    EXPECT_STRNE(model.name, "");
    EXPECT_STRNE(model.title, "");
    const int n = model.CoefficientCount();
    EXPECT_GT(n, 0);
    // The set drops duplicates, so its size equals n only if all names differ.
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) names.insert(model.coefficientNames[i]);
    EXPECT_EQ(static_cast<int>(names.size()), n);
    // Slots past the model's own coefficients must stay zero; Truncated and the comparison in
    // ExpectSameLenses work over all kMaxCoefficients.
    for (int i = n; i < CLensModel::kMaxCoefficients; ++i) EXPECT_EQ(model.example.coeffs[i], 0) << i;
    EXPECT_GT(model.example.focal, 0);

    // Counts the names before the first null. The bound is tested first, so a full table of 6 is
    // not read past its end.
    int zeroTerms = 0;
    while (zeroTerms < 6 && model.opencv.zeroTerms[zeroTerms] != nullptr) ++zeroTerms;
    // An OpenCV vector may be longer than the model's coefficients by the terms listed as zero:
    // with 5 coefficients and 3 such terms, a count of 8 passes and 9 fails. The other formats
    // have no such allowance.
    for (int count : model.opencv.counts) EXPECT_LE(count, n + zeroTerms);
    for (int count : model.ros.counts) EXPECT_LE(count, n);
    EXPECT_LE(model.toolkitFileCount, n);
    // A null cameraModel marks an unused slot. In a used one both groups are taken from the same
    // coefficient array, projection first, so their sum is what must fit.
    for (const CLensModel::KalibrSpelling& k : model.kalibr)
        if (k.cameraModel != nullptr)
        {
            EXPECT_LE(k.projectionCount + k.distortionCount, n) << k.distortionModel;
        }

    for (int m = 0; m < CLensModel::Count(); ++m)
    {
        const CLensModel& other = Model(m);
        if (&other == &model) continue;
        SCOPED_TRACE(other.name);
        EXPECT_STRNE(other.name, model.name);
        // A count of 0 is an empty slot. Two models may share a length only if their fisheye flags
        // differ, so flag and length together point to one model.
        for (int count : model.opencv.counts)
            EXPECT_TRUE(count == 0 || other.opencv.fisheye != model.opencv.fisheye ||
                        !CLensModel::Lists(other.opencv.counts, count))
                << count;
        EXPECT_TRUE(other.ros.name == nullptr || model.ros.name == nullptr ||
                    std::string(other.ros.name) != model.ros.name);
        // Models may share a camera name, but then the distortion name must tell them apart, and
        // the projection counts must agree so that the camera name alone settles how many
        // intrinsics come before the focal lengths.
        for (const CLensModel::KalibrSpelling& a : model.kalibr)
            for (const CLensModel::KalibrSpelling& b : other.kalibr)
                if (a.cameraModel != nullptr && b.cameraModel != nullptr &&
                    std::string(a.cameraModel) == b.cameraModel)
                {
                    EXPECT_EQ(a.projectionCount, b.projectionCount) << a.cameraModel;
                    EXPECT_STRNE(a.distortionModel, b.distortionModel) << a.cameraModel;
                }
    }
    // The other tests loop over the fixtures and would pass without checking anything if there
    // were none.
    EXPECT_FALSE(fixtures.empty()) << "no rig in tests/data/lens has a " << model.name
                                   << " lens: add one to tests/calibration/make_lens_fixtures.py";
}

// Every pixel of the reference cameras' images has a ray, which projects
// back onto the pixel where it lies in the domain; rays over the field of
// view that land in the image come back from their pixel.
TEST_P(LensModelCheck, ProjectionAndItsInverseUndoEachOther)
{
    for (const auto& [name, f] : fixtures)
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& c = f.rig.cameras[k];
            if (c.model != model.id) continue;
            SCOPED_TRACE(name + " camera " + std::to_string(k));
            double worstPixel = 0, widest = 0;
            int pixels = 0, inDomain = 0;
            ForGrid(c, [&](double x, double y) {
                double ray[3], u, v;
                ++pixels;
                // Inside the lambda a failed ASSERT leaves only this visit; the grid goes on with
                // the next pixel.
                ASSERT_TRUE(c.Unproject(x, y, ray)) << x << ", " << y;
                const double axis[3] = {0, 0, 1};
                // With the z component as second argument, a ray pointing backwards gives an angle
                // above 90 degrees, which the sine alone would fold back. The widest angle sets
                // the range of the ray sweep below.
                widest = std::fmax(widest, std::atan2(SineBetween(ray, axis), ray[2]));
                if (!c.Project(ray, u, v))
                {
                    // A refused projection is accepted only when the model's own domain test
                    // rejects the ray too.
                    EXPECT_FALSE(model.inDomain(c.coeffs, ray)) << x << ", " << y;
                    return;
                }
                ++inDomain;
                worstPixel = std::fmax(worstPixel, std::fmax(std::fabs(u - x), std::fabs(v - y)));
            });
            EXPECT_LT(worstPixel, 1e-8);
            // Keeps the pixel bound from holding merely because few pixels were compared: of 169
            // at least 85 must project.
            EXPECT_GT(inDomain, pixels / 2);

            double worstSine = 0;
            int rays = 0;
            for (int t = 0; t < 24; ++t)
                for (int a = 0; a < 32; ++a)
                {
                    // Theta runs from the axis to 23/24 of the widest angle, leaving out the edge
                    // itself: for 1.2 rad the steps are 0.05 and the last is 1.15. At t = 0 all 32
                    // values of phi give the axis.
                    const double theta = widest * t / 24, phi = 2 * kPi * a / 32;
                    const double ray[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                           std::cos(theta)};
                    double u, v, back[3];
                    // Written as a negated conjunction so that a NaN position is skipped as well.
                    if (!c.Project(ray, u, v) || !(u >= 0 && v >= 0 && u <= c.width - 1 && v <= c.height - 1))
                        continue;
                    ++rays;
                    ASSERT_TRUE(c.Unproject(u, v, back)) << theta << ", " << phi;
                    worstSine = std::fmax(worstSine, SineBetween(ray, back));
                }
            EXPECT_LT(worstSine, 1e-9);
            // More than 192 of the 768 rays must land in the image, or the bound on the sine says
            // little.
            EXPECT_GT(rays, 24 * 32 / 4);
            std::printf("%s camera %d: %d of %d pixels back within %.2g px, %d rays within %.2g rad\n",
                        name.c_str(), k, inDomain, pixels, worstPixel, rays, worstSine);
        }
}

// The maps of the model in every mode against OpenCV's
// initUndistortRectifyMap (fisheye::initUndistortRectifyMap) on the
// reference grids: within a thousandth of a pixel wherever OpenCV's source
// lies in the image, and the built map holds exactly those positions.
TEST_P(LensModelCheck, MapsMatchTheReferenceValues)
{
    using Mode = CStereoMapper::Mode;
    const struct
    {
        // Compared with the mode string stored in the fixture's maps, so the spelling must match
        // exactly.
        const char* name;
        Mode mode;
    } modes[] = {{"undistort", Mode::Undistort}, {"rectify", Mode::Rectify},
                 {"rectify-only", Mode::RectifyOnly}};
    for (const auto& [rigName, f] : fixtures)
    {
        const CStereoRig rig = f.RectifiedBy(0.0);
        for (const auto& mode : modes)
        {
            CStereoMapper mapper(mode.mode, true);
            ASSERT_TRUE(mapper.Build(rig));
            double worst = 0;
            int compared = 0, total = 0;
            for (const LensFixture::Map& map : f.maps)
            {
                if (map.mode != mode.name || rig.cameras[map.camera].model != model.id) continue;
                // Source and Entries are reached through CLensMapper, so the mapper built for this
                // camera has to be one.
                const CLensMapper* lens = dynamic_cast<const CLensMapper*>(mapper.Mapper(map.camera));
                ASSERT_NE(lens, nullptr);
                const int W = rig.cameras[map.camera].width, H = rig.cameras[map.camera].height;
                for (const LensFixture::Sample& p : map.samples)
                {
                    SCOPED_TRACE(rigName + " " + mode.name + " camera " + std::to_string(map.camera) + " at " +
                                 std::to_string(p.x) + ", " + std::to_string(p.y));
                    Vector2 source;
                    lens->Source(p.x, p.y, source);
                    int32_t offset;
                    uint32_t fraction;
                    bool inside;
                    // Quantises the single position for comparison with the built entry. In a 40 x
                    // 30 image, (39, 29) gives offset 28 * 40 + 38 = 1158 with both weights 2048:
                    // the 2 x 2 block stays inside and its last pixel takes the whole weight.
                    CExactMapper::MapRow(&source, 1, W, H, true, &offset, &fraction, &inside);
                    // Entries are indexed row by row: x = 5, y = 2 at width 640 is entry 1285.
                    const size_t i = static_cast<size_t>(p.y) * W + p.x;
                    int32_t mapOffset;
                    uint32_t mapFraction;
                    lens->Entries(i, 1, &mapOffset, &mapFraction);
                    ASSERT_EQ(mapOffset, offset);
                    ASSERT_EQ(mapFraction, fraction);
                    ++total;
                    // The entry was compared above even for these samples; only the distance to
                    // the reference is limited to positions in the image, borders included. NaN
                    // references are dropped too.
                    if (!(p.u >= 0 && p.u <= W - 1 && p.v >= 0 && p.v <= H - 1)) continue;
                    ++compared;
                    const double error = std::fmax(std::fabs(source.x - p.u), std::fabs(source.y - p.v));
                    EXPECT_LT(error, 1e-3);
                    worst = std::fmax(worst, error);
                }
            }
            // The comparison is strict, so a mode for which the fixture has no samples fails as 0
            // > 0 instead of passing unnoticed.
            EXPECT_GT(compared, total / 4) << rigName << " " << mode.name;
            std::printf("%s %s: largest difference from the reference %.2g px over %d of %d samples\n",
                        rigName.c_str(), mode.name, worst, compared, total);
        }
    }
}

#ifdef VELMORA_LENS_FORMATS

std::string TempPath(const std::string& name)
{
    // Names of parameterised tests hold a '/' before the model's name, which would be read as a
    // directory. Keeping the model in the file name separates the files of different models. Works
    // only while a test is running.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info->name();
    for (char& c : test)
        if (c == '/') c = '_';
    return ::testing::TempDir() + "lensmodel_" + test + "_" + name;
}

std::string Number(double value)
{
    char text[32];
    // 17 significant digits bring any finite double back unchanged, which the exact comparisons
    // need. The longest such text has 24 characters, so 32 suffice.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The rig as a camchain, the lens as the spelling has it.
std::string Camchain(const CStereoRig& rig, const CLensModel::KalibrSpelling& k)
{
    std::string text;
    for (int i = 0; i < 2; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        text += "cam" + std::to_string(i) + ":\n";
        if (i == 1)
        {
            // Only the second camera carries the pose: each row of R followed by its element of T,
            // then the fixed last row of a 4 x 4 matrix.
            text += "  T_cn_cnm1:\n";
            for (int r = 0; r < 3; ++r)
                text += "  - [" + Number(rig.R[3 * r]) + ", " + Number(rig.R[3 * r + 1]) + ", " +
                        Number(rig.R[3 * r + 2]) + ", " + Number(rig.T[r]) + "]\n";
            text += "  - [0.0, 0.0, 0.0, 1.0]\n";
        }
        text += std::string("  camera_model: ") + k.cameraModel + "\n  intrinsics: [";
        // Projection coefficients go first, then both focal lengths and the principal point,
        // picked from the row-major K. With one projection coefficient the list is coeffs[0],
        // K[0], K[4], K[2], K[5].
        for (int p = 0; p < k.projectionCount; ++p) text += Number(c.coeffs[p]) + ", ";
        text += Number(c.K[0]) + ", " + Number(c.K[4]) + ", " + Number(c.K[2]) + ", " + Number(c.K[5]) + "]\n";
        text += std::string("  distortion_model: ") + k.distortionModel + "\n  distortion_coeffs: [";
        // Distortion continues where projection stopped: with counts 1 and 4 it writes coeffs[1]
        // to coeffs[4]. A count of 0 leaves an empty list.
        for (int d = 0; d < k.distortionCount; ++d)
            text += (d > 0 ? ", " : "") + Number(c.coeffs[k.projectionCount + d]);
        text += "]\n  resolution: [" + std::to_string(c.width) + ", " + std::to_string(c.height) + "]\n";
    }
    return text;
}

// The rig with its lenses' coefficients from the count-th on zero.
CStereoRig Truncated(CStereoRig rig, int count)
{
    // Works on the by-value copy, so the caller's rig keeps its coefficients. A format that stores
    // fewer terms can then be compared with what it was able to hold.
    for (CStereoRig::Camera& c : rig.cameras)
        for (int i = count; i < CLensModel::kMaxCoefficients; ++i) c.coeffs[i] = 0;
    return rig;
}

// The lens images the rays of written's pixels where written does, within
// tolerance pixels; with exact, the same model and coefficients.
void ExpectSameLenses(const CStereoRig& read, const CStereoRig& written, double tolerance, bool exact)
{
    for (int k = 0; k < 2; ++k)
    {
        const CStereoRig::Camera &a = read.cameras[k], &b = written.cameras[k];
        SCOPED_TRACE("camera " + std::to_string(k));
        if (exact)
        {
            EXPECT_EQ(a.model, b.model);
            for (int i = 0; i < CLensModel::kMaxCoefficients; ++i) EXPECT_EQ(a.coeffs[i], b.coeffs[i]) << i;
        }
        double worst = 0;
        ForGrid(b, [&](double x, double y) {
            double ray[3], u, v;
            // Pixels that the written lens cannot take to a ray and back are left out. The call
            // checks only for success; u and v are overwritten by the read lens below and compared
            // with the original pixel.
            if (!b.Unproject(x, y, ray) || !b.Project(ray, u, v)) return;
            ASSERT_TRUE(a.Project(ray, u, v));
            worst = std::fmax(worst, std::fmax(std::fabs(u - x), std::fabs(v - y)));
        });
        EXPECT_LE(worst, tolerance);
    }
}

// Written to each format that names the model and read back, the lens is
// the same (to the float precision of the toolkit's own file); a format
// that cannot hold it refuses it by name. Camchains written by hand in each
// spelling read back the same too.
TEST_P(LensModelCheck, EachFormatGivesTheLensBack)
{
    for (const auto& [name, f] : fixtures)
    {
        SCOPED_TRACE(name);
        const CStereoRig rig = f.RectifiedBy(0.0);
        const struct
        {
            const char* format;
            bool names;
            CStereoRig written;
        } writes[] = {
            {"opencv", model.opencv.counts[0] != 0, rig},
            {"ros", model.ros.name != nullptr, rig},
            {"velmora", model.toolkitFileCount > 0, Truncated(rig, model.toolkitFileCount)},
            {"kalibr", model.kalibr[0].cameraModel != nullptr,
             Truncated(rig, model.kalibr[0].projectionCount + model.kalibr[0].distortionCount)},
        };
        for (const auto& w : writes)
        {
            SCOPED_TRACE(w.format);
            const std::string path = TempPath(name + "_" + w.format + ".yaml");
            std::string error;
            if (!w.names)
            {
                // A format that cannot name the lens must fail with a message that holds the
                // model's title; there is then no file to read back.
                EXPECT_FALSE(RigFiles::Save(w.written, path, w.format, error));
                EXPECT_NE(error.find(std::string(" lens")), std::string::npos) << error;
                EXPECT_NE(error.find(model.title), std::string::npos) << error;
                continue;
            }
            ASSERT_TRUE(RigFiles::Save(w.written, path, w.format, error)) << error;
            // A rig in the ros format is loaded from the list RosPaths derives from the saved
            // path, the others from the one file.
            const std::vector<std::string> paths =
                std::string(w.format) == "ros" ? RigFiles::RosPaths(path) : std::vector<std::string>{path};
            CStereoRig back;
            ASSERT_TRUE(RigFiles::Load(paths, back, error)) << error;
            // The toolkit's own file is held only to a thousandth of a pixel; the other formats
            // must return the model and each coefficient unchanged.
            const bool exact = std::string(w.format) != "velmora";
            ExpectSameLenses(back, w.written, exact ? 1e-8 : 1e-3, exact);
        }
        for (const CLensModel::KalibrSpelling& k : model.kalibr)
        {
            if (k.cameraModel == nullptr) continue;
            SCOPED_TRACE(std::string("kalibr ") + k.cameraModel + " " + k.distortionModel);
            // Each spelling may hold a different number of coefficients, so the rig is cut anew
            // from the full one.
            const CStereoRig written = Truncated(rig, k.projectionCount + k.distortionCount);
            const std::string path = TempPath(name + "_camchain.yaml");
            // The temporary stream closes at the end of the statement, so the text is on file
            // before Load opens it. Later spellings overwrite the same path.
            std::ofstream(path, std::ios::binary) << Camchain(written, k);
            CStereoRig back;
            std::string error;
            ASSERT_TRUE(RigFiles::Load({path}, back, error)) << error;
            ExpectSameLenses(back, written, 1e-8, true);
        }
    }
}

#endif

std::string ModelName(const ::testing::TestParamInfo<int>& info)
{
    std::string name = Model(info.param).name;
    // GoogleTest accepts only letters, digits and underscores here and needs distinct names, so
    // two models must still differ after the replacement. The cast matters because isalnum is
    // undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The range excludes its end: a count of 3 gives 0, 1 and 2. A model added to the table is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(Every, LensModelCheck, ::testing::Range(0, CLensModel::Count()), ModelName);

}  // namespace
