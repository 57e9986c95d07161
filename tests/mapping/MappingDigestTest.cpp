// Maps built from one fixed calibration, and one fixed image mapped through
// them, must come out bit for bit the same in every build: the digests below
// are checked unchanged natively and in the Windows i386 build.

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/StereoMapper.h"
#include "mapping/Undistortion.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Two 320 x 240 cameras with realistic lens coefficients and rectification
// homographies, written as a calibration tool would.
const char kCalibration[] =
    "2\n"
    "320 240\n"
    "291.4527 0 161.3382\n0 290.8814 118.9067\n0 0 1\n"
    "-0.3812547 0.1523871 0.0012845 -0.0007316\n"
    "1 0 0\n0 1 0\n0 0 1\n"
    "0 0 0\n"
    "320 240\n"
    "289.9163 0 158.7241\n0 289.5532 121.4409\n0 0 1\n"
    "-0.3721906 0.1419533 -0.0009218 0.0004471\n"
    "0.99985 -0.00231 0.01714\n0.00245 0.99998 -0.00617\n-0.01712 0.00621 0.99983\n"
    "-119.8723 0.4418 1.2275\n"
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1.0021834 0.0123577 -3.7180291\n-0.0118242 1.0009143 2.3519726\n"
    "0.0000125 -0.0000034 0.9987312\n"
    "0.9979615 -0.0131442 4.1256638\n0.0127305 0.9994718 -1.9933471\n"
    "-0.0000141 0.0000029 1.0013584\n";

// 64-bit FNV-1a: each byte is xored into the state before the multiplication, which wraps modulo
// 2^64. The result depends on the order of the bytes, and a digest fed nothing keeps its starting
// value.
struct Fnv1a
{
    uint64_t h = 14695981039346656037ull;
    void Byte(uint8_t b)
    {
        h = (h ^ b) * 1099511628211ull;
    }
    // Little-endian bytes of each value, whatever the host order.
    void Ints(const int32_t* values, size_t n)
    {
        // The conversion to uint32_t comes before the shift, so negative values are split the same
        // way by every compiler. The value 0x01020304 is fed as 04, 03, 02, 01.
        for (size_t i = 0; i < n; ++i)
            for (int s = 0; s < 32; s += 8) Byte(uint8_t(uint32_t(values[i]) >> s));
    }
    void Bytes(const uint8_t* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) Byte(data[i]);
    }
};

// Kept apart so that a mismatch tells which stage moved: the source pixel, the interpolation
// shares, or the mapped image. For exact maps the weights slot holds the digest of the fractions.
struct Digests
{
    uint64_t offsets, weights, image;
};

// Digests the stored map of a mapper that already has one, then the picture it makes of a
// patterned image. The images are created at the map's own size, since PerformMapping refuses
// others.
Digests DigestOf(CImageMapper& mapper, ImageType type)
{
    const size_t n = size_t(mapper.mapWidth) * mapper.mapHeight;
    Fnv1a o, w, im;
    o.Ints(mapper.sourceOffsets, n);
    size_t inside = 0;
    // A non-zero offset counts as inside, because 0 marks an outside source. At 320 x 240 more
    // than 69120 of the 76800 pixels must pass, which keeps a nearly empty map from being accepted
    // as a stable digest.
    for (size_t i = 0; i < n; ++i) inside += mapper.sourceOffsets[i] != 0;
    EXPECT_GT(inside, n * 9 / 10);  // a realistic map samples nearly everywhere
    // A nearest mapper has no weights array to read, so its weights digest stays at the FNV
    // starting value.
    if (mapper.interpolate) w.Ints(mapper.sourceWeights, 4 * n);
    CPixelImage in(mapper.mapWidth, mapper.mapHeight, type);
    CPixelImage out(mapper.mapWidth, mapper.mapHeight, type);
    testsupport::FillPattern(in);
    mapper.PerformMapping(&in, &out);
    im.Bytes(out.pixels, n * out.bytesPerPixel);
    return {o.h, w.h, im.h};
}

void ExpectDigests(const char* name, const Digests& got, const Digests& expected)
{
    // Printed before the checks and in the form of the initializers below, so the values of two
    // builds can be compared directly. The casts match %llx where uint64_t is a different type
    // from unsigned long long.
    std::printf("%s: {0x%016llxull, 0x%016llxull, 0x%016llxull}\n", name,
                (unsigned long long)got.offsets, (unsigned long long)got.weights,
                (unsigned long long)got.image);
    EXPECT_EQ(got.offsets, expected.offsets) << name;
    EXPECT_EQ(got.weights, expected.weights) << name;
    EXPECT_EQ(got.image, expected.image) << name;
}

TEST(MappingDigest, MapsAndImagesAreTheSameInEveryBuild)
{
    testsupport::WriteTextFile("digest_calibration.txt", kCalibration);

    CUndistortion undistortion(true);
    // Fatal assertions, because the mappers are dereferenced below and have maps only after a
    // successful load.
    ASSERT_EQ(undistortion.LoadCalibration("digest_calibration.txt"), 2);
    // The first flag selects interpolation, the second folds the lens correction into the
    // rectification. Together with the nearest object below, both the combined and the plain
    // homography path get a digest.
    CRectification folded(true, true);
    ASSERT_TRUE(folded.LoadCalibration("digest_calibration.txt"));
    CRectification nearest(false, false);
    ASSERT_TRUE(nearest.LoadCalibration("digest_calibration.txt"));

    ExpectDigests("undistort left rgb", DigestOf(*undistortion.firstMapper, Rgb24),
                  {0x75e05297a48c802dull, 0x7cc069f1d936a73cull, 0xa36b8bf3e418684aull});
    ExpectDigests("undistort right grey", DigestOf(*undistortion.secondMapper, GrayScale),
                  {0xa8a53e26afc0e34bull, 0x702ad87f2845d34dull, 0x0e1e87a6b5c050e5ull});
    ExpectDigests("rectify+undistort left rgb", DigestOf(*folded.leftMapper, Rgb24),
                  {0x141870101682c643ull, 0x5ca6d75f127cd186ull, 0xb3145298cb0ee264ull});
    ExpectDigests("rectify+undistort right rgb", DigestOf(*folded.rightMapper, Rgb24),
                  {0xf7709a71582066feull, 0x299e30304d1819e2ull, 0xbf439d21655696e4ull});
    // The second number is the FNV starting value, as expected of a nearest map without weights.
    ExpectDigests("rectify nearest left grey", DigestOf(*nearest.leftMapper, GrayScale),
                  {0xe0808653e8bf8061ull, 0xcbf29ce484222325ull, 0x5766aa0cb49335dfull});
}

// The exact maps of the toolkit's tools from the same file (the demo's float
// geometry) and the images through them, in every build the same.
Digests ExactDigestOf(const CExactMapper& mapper, ImageType type)
{
    // Does for an exact mapper what DigestOf does for CImageMapper, but the map is copied out
    // through Entries, pixels 0 to n, instead of being read from member arrays. Each pixel has a
    // single 32-bit fraction word here, not four weights.
    const size_t n = size_t(mapper.Width()) * mapper.Height();
    Fnv1a o, f, im;
    std::vector<int32_t> offsets(n);
    std::vector<uint32_t> fractions(n);
    mapper.Entries(0, n, offsets.data(), fractions.data());
    o.Ints(offsets.data(), n);
    // Viewing uint32_t values as int32_t is allowed by the aliasing rules, and Ints converts them
    // back before shifting, so no bit changes. Without interpolation the fractions are left out
    // and the digest keeps its starting value.
    if (mapper.Interpolate()) f.Ints(reinterpret_cast<const int32_t*>(fractions.data()), n);
    CPixelImage in(mapper.Width(), mapper.Height(), type);
    CPixelImage out(mapper.Width(), mapper.Height(), type);
    testsupport::FillPattern(in);
    mapper.Apply(&in, &out);
    im.Bytes(out.pixels, n * out.bytesPerPixel);
    return {o.h, f.h, im.h};
}

TEST(MappingDigest, ExactMapsAndImagesAreTheSameInEveryBuild)
{
    testsupport::WriteTextFile("digest_exact_calibration.txt", kCalibration);
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(rig.ReadVelmoraFile("digest_exact_calibration.txt", error)) << error;
    CStereoMapper undistort(CStereoMapper::Mode::Undistort, true);
    CStereoMapper folded(CStereoMapper::Mode::Rectify, true);
    CStereoMapper nearest(CStereoMapper::Mode::RectifyOnly, false);
    // All three must be built before Mapper is dereferenced; the && stops at the first failure.
    ASSERT_TRUE(undistort.Build(rig) && folded.Build(rig) && nearest.Build(rig));
    ExpectDigests("exact undistort left rgb", ExactDigestOf(*undistort.Mapper(0), Rgb24),
                  {0x492f9f98946e35f3ull, 0xa364af2225a65fbeull, 0xde31e194f2603c2bull});
    ExpectDigests("exact undistort right grey", ExactDigestOf(*undistort.Mapper(1), GrayScale),
                  {0x0cb3b1a873c095a4ull, 0xf936b490048b4f02ull, 0x697230e7bb709363ull});
    ExpectDigests("exact rectify+undistort right rgb", ExactDigestOf(*folded.Mapper(1), Rgb24),
                  {0x1588982f032b8cd5ull, 0x550edb5b2b732abcull, 0xf085260bcf1744c3ull});
    ExpectDigests("exact rectify nearest left grey", ExactDigestOf(*nearest.Mapper(0), GrayScale),
                  {0xda1e6a4cf40181aeull, 0xcbf29ce484222325ull, 0x609cb30a46f7b35cull});
}

// Each lens model's example rig at 320 x 240, from numbers given here.
CStereoRig ExampleRig(const CLensModel& lens)
{
    CStereoRig rig;
    for (int k = 0; k < 2; ++k)
    {
        CStereoRig::Camera& c = rig.cameras[k];
        c.width = 320, c.height = 240;
        const double f = lens.example.focal / 2;
        // The cameras differ slightly so that mixing them up changes the digest: camera 0 has
        // focal lengths f and f with centre (159.5, 119.5), camera 1 has f + 1 and f - 1 with
        // centre (160.5, 118.5).
        const double K[9] = {f + k, 0, 159.5 + k, 0, f - k, 119.5 - k, 0, 0, 1};
        std::copy(K, K + 9, c.K);
        // The length passed is the maximum for every model, so an example's coefficient array must
        // have that many entries even if its model uses fewer.
        c.SetLens(lens.id, lens.example.coeffs, CLensModel::kMaxCoefficients);
    }
    return rig;
}

// A digest of both cameras' undistortion and rectification maps.
uint64_t MapsDigest(const CStereoRig& rig)
{
    // One running digest takes in four maps, in the order undistort camera 0 and 1, then rectify
    // camera 0 and 1. Changing either loop's order changes the result even when the maps are
    // equal.
    Fnv1a digest;
    for (CStereoMapper::Mode mode : {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify})
    {
        CStereoMapper mapper(mode, true);
        // No expected digest is 0, so a failed build shows up as a mismatch in the caller.
        if (!mapper.Build(rig)) return 0;
        for (int k = 0; k < 2; ++k)
        {
            const CExactMapper& m = *mapper.Mapper(k);
            const size_t n = size_t(m.Width()) * m.Height();
            std::vector<int32_t> offsets(n);
            std::vector<uint32_t> fractions(n);
            m.Entries(0, n, offsets.data(), fractions.data());
            digest.Ints(offsets.data(), n);
            digest.Ints(reinterpret_cast<const int32_t*>(fractions.data()), n);
        }
    }
    return digest.h;
}

// The maps of each lens model in every build the same: the lens path and
// the rectification use no function whose last bits differ between C
// libraries. Through a fixed rotation and projection, and through the
// rectification computed from a pose given as a rotation vector.
TEST(MappingDigest, LensMapsAreTheSameInEveryBuild)
{
    // Both tables are indexed by a model's position in CLensModel::All(). Adding, removing or
    // reordering models means changing the two of them together.
    const uint64_t fixed[] = {0xdcad233e05aeb04dull, 0x72cb41bfae0d451dull, 0x8a7e51e13b3b590aull,
                              0x2e0e6066f11c2dcbull, 0xc7aea4a5853ad43dull, 0xc4671e3f3b03e529ull,
                              0x97992b4779f72741ull};
    const uint64_t computed[] = {0x0a5a8dcced7ae5f6ull, 0x3d1a028c547456a0ull, 0x698c41e84b43f714ull,
                                 0x337859b20b33f386ull, 0xc33095c876b621a5ull, 0x55b423c41ac2294aull,
                                 0x3fd46977f1d3a81dull};
    // Fatal, since a model without an entry would make the loop read past the end of the tables.
    ASSERT_EQ(sizeof fixed / sizeof fixed[0], size_t(CLensModel::Count()));
    for (int model = 0; model < CLensModel::Count(); ++model)
    {
        const CLensModel& lens = *CLensModel::All()[model];
        CStereoRig rig = ExampleRig(lens);
        const double R1[9] = {0.99993, -0.0036, 0.0112, 0.0035, 0.99999, 0.0043, -0.0112, -0.0042, 0.99993};
        const double R2[9] = {0.99995, 0.0041, -0.0093, -0.0040, 0.99998, 0.0038, 0.0093, -0.0037, 0.99995};
        // The common projection has 0.8 times the focal length of the cameras (1/2.5 against 1/2
        // of the example's), so the rectified view is wider than the originals.
        const double f = lens.example.focal / 2.5;
        const double P[12] = {f, 0, 160, 0, 0, f, 120, 0, 0, 0, 1, 0};
        std::copy(R1, R1 + 9, rig.R1), std::copy(R2, R2 + 9, rig.R2);
        std::copy(P, P + 12, rig.P1), std::copy(P, P + 12, rig.P2);
        // The rotations and projections were copied in rather than computed, so the flag is set by
        // hand; the second rig below goes through ComputeRectification instead.
        rig.rectified = true;
        const uint64_t given = MapsDigest(rig);
        std::printf("%s given: 0x%016llxull\n", lens.name, (unsigned long long)given);
        EXPECT_EQ(given, fixed[model]) << lens.name;

        // A fresh rig, so that none of the matrices given above can reach the computed
        // rectification.
        CStereoRig posed = ExampleRig(lens);
        const double turn[3] = {0.011, -0.023, 0.006}, T[3] = {-0.12, 0.003, -0.002};
        // The vector's length is the angle in radians: about 0.026, or 1.5 degrees.
        Matrix3d::RotationFromVector(turn, posed.R);
        std::copy(T, T + 3, posed.T);
        ASSERT_TRUE(posed.ComputeRectification(0.0)) << lens.name;
        const uint64_t rectified = MapsDigest(posed);
        std::printf("%s rectified: 0x%016llxull\n", lens.name, (unsigned long long)rectified);
        EXPECT_EQ(rectified, computed[model]) << lens.name;
    }
}

}  // namespace
