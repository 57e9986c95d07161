#include "calibration/CameraModel.h"
#include "image/PixelImage.h"
#include "mapping/ExactKernels.h"
#include "mapping/ExactMapper.h"
#include "mapping/ImageMapper.h"
#include "mapping/MappingKernels.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"
#include "tests/calibration/LensReference.h"
#include "tests/mapping_simd/SyntheticLens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef __x86_64__
#include <cpuid.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

const MappingIsa kVectorIsas[] = {MappingIsa::Sse2, MappingIsa::Avx2, MappingIsa::Avx512};

std::vector<const MappingKernels*> SupportedVectorKernels()
{
    std::vector<const MappingKernels*> sets;
    for (MappingIsa isa : kVectorIsas)
    {
        if (const MappingKernels* k = FindMappingKernels(isa)) sets.push_back(k);
    }
    return sets;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Memory for one image whose bytes end exactly at a page that may not be
// read (or, with atStart, begin right after one), so a vector loop that
// strays a single byte outside the image faults. Elsewhere a plain buffer.
class GuardedBuffer
{
public:
    GuardedBuffer(size_t size, bool atStart) : size_(size)
    {
#ifdef __linux__
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page_ - 1) / page_ * page_;
        mapped_ = body + 2 * page_;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + body, page_, PROT_NONE);
        data_ = atStart ? base_ + page_ : base_ + page_ + body - size;
#else
        (void)atStart;
        storage_.resize(size);
        data_ = storage_.data();
#endif
    }
    ~GuardedBuffer()
    {
#ifdef __linux__
        munmap(base_, mapped_);
#endif
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    uint8_t* data_ = nullptr;
#ifdef __linux__
    size_t page_ = 0, mapped_ = 0;
    uint8_t* base_ = nullptr;
#else
    std::vector<uint8_t> storage_;
#endif
};

// A map given directly, for edge positions and small sizes.
struct RawMap
{
    int width, height;
    bool interpolate;
    std::vector<int32_t> offsets;
    std::vector<int32_t> weights;
};

// Runs one loop of a set on in (bytesPerPixel 1 or 3) into a fresh output,
// with the weights moved by shift pixels from where the map holds them (the
// vector loops treat the first pixels by alignment).
std::vector<uint8_t> Run(const MappingKernels& k, const RawMap& map, int bpp, const uint8_t* in,
                         int shift = 0)
{
    const int n = map.width * map.height;
    std::vector<int32_t> moved(map.weights.size() + 16);
    std::copy(map.weights.begin(), map.weights.end(), moved.begin() + 4 * shift);
    const int32_t* weights = moved.data() + 4 * shift;
    std::vector<uint8_t> packed(static_cast<size_t>(n) * kPackedWeightBytes + kPackedPadding);
    if (map.interpolate) PackWeights(weights, n, packed.data(), 0);
    GuardedBuffer out(static_cast<size_t>(n) * bpp, false);
    std::memset(out.data(), 0xA5, out.size());
    if (bpp == 1)
    {
        if (map.interpolate)
            k.bilinearGray(in, out.data(), map.offsets.data(), weights, packed.data(), n,
                           map.width);
        else
            k.nearestGray(in, out.data(), map.offsets.data(), n);
    }
    else
    {
        if (map.interpolate)
            k.bilinearRgb(in, out.data(), map.offsets.data(), weights, packed.data(), n,
                          map.width);
        else
            k.nearestRgb(in, out.data(), map.offsets.data(), n);
    }
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Every vector set against the reference on map, with a random input placed
// flush against a guard page at either end.
void ExpectAllSetsMatch(const RawMap& map, const std::string& what)
{
    const int n = map.width * map.height;
    const MappingKernels& reference = *FindMappingKernels(MappingIsa::Reference);
    for (int bpp : {1, 3})
    {
        const std::vector<uint8_t> pixels = RandomBytes(static_cast<size_t>(n) * bpp, 7u + n);
        for (bool atStart : {false, true})
        {
            GuardedBuffer in(pixels.size(), atStart);
            std::memcpy(in.data(), pixels.data(), pixels.size());
            const std::vector<uint8_t> expected = Run(reference, map, bpp, in.data());
            for (const MappingKernels* k : SupportedVectorKernels())
            {
                for (int shift = 0; shift < (map.interpolate ? 4 : 1); ++shift)
                {
                    EXPECT_EQ(Run(*k, map, bpp, in.data(), shift), expected)
                        << what << ": " << k->name << (bpp == 1 ? " gray" : " rgb")
                        << (map.interpolate ? " bilinear" : " nearest") << " shift " << shift;
                }
            }
        }
    }
}

RawMap MapOf(const CImageMapper& mapper)
{
    const int n = mapper.mapWidth * mapper.mapHeight;
    RawMap map{mapper.mapWidth, mapper.mapHeight, mapper.interpolate,
               std::vector<int32_t>(mapper.sourceOffsets, mapper.sourceOffsets + n), {}};
    if (mapper.interpolate) map.weights.assign(mapper.sourceWeights, mapper.sourceWeights + 4 * n);
    return map;
}

// Random positions that include the extremes the range test allows: the
// first pixel, the last in-range neighbourhood (second-to-last row and
// column), outside targets (offset and weights 0) and weights that put all
// of 1.0 on one corner, or sum to just below it.
RawMap RandomMap(int width, int height, bool interpolate, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int n = width * height;
    RawMap map{width, height, interpolate, std::vector<int32_t>(n, 0),
               std::vector<int32_t>(interpolate ? 4 * n : 0, 0)};
    const bool anyInside = width >= 2 && height >= 2;
    const int last = anyInside ? (height - 2) * width + width - 2 : 0;
    for (int i = 0; i < n; ++i)
    {
        const uint32_t kind = rng() % 8;
        if (kind == 0 || !anyInside) continue;  // outside
        const int sx = static_cast<int>(rng() % (width - 1));
        const int sy = static_cast<int>(rng() % (height - 1));
        map.offsets[i] = kind == 1 ? last : kind == 2 ? 0 : sy * width + sx;
        if (!interpolate) continue;
        int32_t* w = &map.weights[4 * i];
        if (kind == 3)
        {
            w[rng() % 4] = CImageMapper::kWeightOne;
            continue;
        }
        const int32_t total = CImageMapper::kWeightOne - static_cast<int32_t>(rng() % 3);
        const int32_t a = static_cast<int32_t>(rng() % (total + 1));
        const int32_t b = static_cast<int32_t>(rng() % (total - a + 1));
        const int32_t c = static_cast<int32_t>(rng() % (total - a - b + 1));
        w[0] = a;
        w[1] = b;
        w[2] = c;
        w[3] = total - a - b - c;
    }
    return map;
}

TEST(MappingKernels, ReferenceAndBestSetAreAvailable)
{
    ASSERT_NE(FindMappingKernels(MappingIsa::Reference), nullptr);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_NE(FindMappingKernels(MappingIsa::Sse2), nullptr);
#endif
    // PerformMapping starts on the widest set the CPU supports.
    const MappingKernels* best = FindMappingKernels(MappingIsa::Reference);
    for (MappingIsa isa : kVectorIsas)
    {
        if (const MappingKernels* k = FindMappingKernels(isa)) best = k;
    }
    EXPECT_EQ(&ActiveMappingKernels(), best);
    std::printf("vector sets run here:");
    for (const MappingKernels* k : SupportedVectorKernels()) std::printf(" %s", k->name);
    std::printf("\n");
}

}  // namespace

// Test names and messages show a set by its name.
void PrintTo(MappingIsa isa, std::ostream* out)
{
    const char* const names[] = {"Reference", "Sse2", "Avx2", "Avx512"};
    *out << names[static_cast<int>(isa)];
}

namespace {

// One test per vector set, skipped where the CPU lacks it, so that the test
// output says which sets the cases of this suite ran on.
class MappingKernelSet : public ::testing::TestWithParam<MappingIsa>
{
};

TEST_P(MappingKernelSet, RunsHereOrIsSkipped)
{
    const MappingKernels* k = FindMappingKernels(GetParam());
    if (!k) GTEST_SKIP() << "not on this CPU: the cases of this set did not run";
    std::printf("the cases ran on %s\n", k->name);
}

std::string SetName(const ::testing::TestParamInfo<MappingIsa>& info)
{
    return ::testing::PrintToString(info.param);
}

INSTANTIATE_TEST_SUITE_P(MappingKernels, MappingKernelSet, ::testing::ValuesIn(kVectorIsas), SetName);

// The lens model of every set's row function against OpenCV's
// projectPoints, each coefficient alone and all four together.
TEST(MappingKernels, LensRowsMatchThePeer)
{
    std::vector<const MappingKernels*> sets = SupportedVectorKernels();
    sets.push_back(FindMappingKernels(MappingIsa::Reference));
    std::vector<Vector2> sources(640);
    for (const MappingKernels* k : sets)
        for (const LensReferenceCase& c : kLensReference)
        {
            const CCameraModel camera = LensReferenceCamera(c);
            k->sourceRow(nullptr, &camera, static_cast<int>(c.ideal[1]), 0, 640, sources.data());
            const Vector2& s = sources[static_cast<size_t>(c.ideal[0])];
            EXPECT_NEAR(s.x, c.distorted[0], 1e-3) << k->name << " " << c.k1 << " " << c.k2 << " " << c.p1
                                                   << " " << c.p2 << " at " << c.ideal[0] << "," << c.ideal[1];
            EXPECT_NEAR(s.y, c.distorted[1], 1e-3) << k->name << " " << c.k1 << " " << c.k2 << " " << c.p1
                                                   << " " << c.p2 << " at " << c.ideal[0] << "," << c.ideal[1];
        }
}

TEST(MappingKernels, SelectRefusesUnsupportedAndKeepsTheSet)
{
    const MappingKernels& before = ActiveMappingKernels();
    // A value that names no set is refused on every machine.
    EXPECT_FALSE(SelectMappingKernels(static_cast<MappingIsa>(99)));
    EXPECT_EQ(&ActiveMappingKernels(), &before) << "a refusal keeps the set in use";
    for (MappingIsa isa : kVectorIsas)
    {
        if (FindMappingKernels(isa)) continue;
        EXPECT_FALSE(SelectMappingKernels(isa));
        EXPECT_EQ(&ActiveMappingKernels(), &before);
    }
    EXPECT_TRUE(SelectMappingKernels(MappingIsa::Reference));
    EXPECT_EQ(ActiveMappingKernels().isa, MappingIsa::Reference);
    EXPECT_TRUE(SelectMappingKernels(before.isa));
}

TEST(MappingKernels, UndistortionMapsMatchReference)
{
    // 640 x 480 as in the demonstration; 101 x 37 leaves every loop a tail.
    const int sizes[][2] = {{640, 480}, {101, 37}};
    for (const auto& size : sizes)
    {
        CCameraModel camera;
        MakeSyntheticLens(camera, size[0], size[1]);
        for (bool interpolate : {true, false})
        {
            CUndistortion::CUndistortionMapper mapper(interpolate);
            mapper.AttachCamera(&camera);
            ExpectAllSetsMatch(MapOf(mapper), "undistortion " + std::to_string(size[0]));
        }
    }
}

TEST(MappingKernels, RectificationMapsMatchReference)
{
    CCameraModel camera;
    MakeSyntheticLens(camera, 640, 480);
    const Matrix3 h = SyntheticRectifyHomography(640);
    for (bool undistort : {true, false})
    {
        for (bool interpolate : {true, false})
        {
            CRectification::CRectificationMapper mapper(interpolate, undistort);
            mapper.AttachHomography(h, &camera);
            ExpectAllSetsMatch(MapOf(mapper),
                               std::string("rectification") + (undistort ? "+undistortion" : ""));
        }
    }
}

TEST(MappingKernels, EdgePositionsAndSmallImagesMatchReference)
{
    // Sizes around the vector widths, degenerate strips and the 2 x 2 and
    // 3 x 3 images whose only in-range neighbourhood touches the last pixel.
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3}, {2, 17}, {17, 2},
                            {7, 5}, {16, 16}, {33, 9}, {64, 3}};
    uint32_t seed = 1;
    for (const auto& size : sizes)
    {
        for (bool interpolate : {true, false})
        {
            // Bilinear loops need a 2 x 2 neighbourhood (see below).
            if (interpolate && (size[0] < 2 || size[1] < 2)) continue;
            ExpectAllSetsMatch(RandomMap(size[0], size[1], interpolate, seed++),
                               std::to_string(size[0]) + "x" + std::to_string(size[1]));
        }
    }
}

// The lens and rectification maps the plain way: one MapToSource per
// pixel, nothing batched.
class CPerPixelMapper : public CImageMapper
{
public:
    CPerPixelMapper(bool interpolate, const Matrix3* homography, const CCameraModel* camera)
        : CImageMapper(interpolate), homography_(homography), camera_(camera)
    {
    }
    void MapToSource(const Vector2& target, Vector2& source) override
    {
        source = target;
        if (homography_) HomographyTransform(*homography_, source, source);
        if (camera_) camera_->ApplyLensDistortion(source, source);
    }

private:
    const Matrix3* homography_;
    const CCameraModel* camera_;
};

void ExpectSameMap(const CImageMapper& a, const CImageMapper& b, const std::string& what)
{
    const RawMap ma = MapOf(a), mb = MapOf(b);
    EXPECT_EQ(ma.offsets, mb.offsets) << what;
    EXPECT_EQ(ma.weights, mb.weights) << what;
}

// ComputeMap under every set, with sources computed a row at a time, gives
// the map of the per-pixel definition entry for entry: undistortion,
// rectification with and without the lens, and a homography whose divisor
// crosses zero. 645 x 37 leaves tails.
TEST(MappingKernels, ComputeMapIsIdenticalUnderEverySet)
{
    const MappingKernels& before = ActiveMappingKernels();
    const int sizes[][2] = {{640, 480}, {645, 37}};
    for (const auto& size : sizes)
    {
        CCameraModel camera;
        MakeSyntheticLens(camera, size[0], size[1]);
        const Matrix3 rectify = SyntheticRectifyHomography(size[0]);
        const Matrix3 vanishing = {1, 0, 0, 0, 1, 0, 0.01f, 0, -1};  // divisor 0 at x = 100
        for (bool interpolate : {true, false})
        {
            struct Case
            {
                const char* name;
                const Matrix3* homography;
                bool undistort;
            };
            const Case cases[] = {{"undistortion", nullptr, true},
                                  {"rectification", &rectify, false},
                                  {"rectification+undistortion", &rectify, true},
                                  {"vanishing", &vanishing, true}};
            for (const Case& c : cases)
            {
                ASSERT_TRUE(SelectMappingKernels(MappingIsa::Reference));
                CPerPixelMapper reference(interpolate, c.homography, c.undistort ? &camera : nullptr);
                reference.ComputeMap(size[0], size[1]);
                for (const MappingKernels* k : SupportedVectorKernels())
                {
                    ASSERT_TRUE(SelectMappingKernels(k->isa));
                    const std::string what = std::string(c.name) + " " + k->name +
                                             (interpolate ? " bilinear " : " nearest ") +
                                             std::to_string(size[0]);
                    if (c.homography)
                    {
                        CRectification::CRectificationMapper mapper(interpolate, c.undistort);
                        mapper.AttachHomography(*c.homography, &camera);
                        ExpectSameMap(mapper, reference, what);
                    }
                    else
                    {
                        CUndistortion::CUndistortionMapper mapper(interpolate);
                        mapper.AttachCamera(&camera);
                        ExpectSameMap(mapper, reference, what);
                    }
                }
            }
        }
    }
    SelectMappingKernels(before.isa);
}

// A set's row step on count sources, the row's targets being first onwards
// in the map, with its packed weights when bilinear; every buffer starts
// out filled with a marker, and the packed one (the map's from target 0)
// is longer by its padding: what the row does not cover must keep the
// marker.
struct Row
{
    std::vector<int32_t> offsets, weights;
    std::vector<uint8_t> packed;
};

Row EmptyRow(int count, int first)
{
    return {std::vector<int32_t>(count, -1), std::vector<int32_t>(4 * count, -1),
            std::vector<uint8_t>(
                static_cast<size_t>(first + count) * kPackedWeightBytes + kPackedPadding, 0xA5)};
}

Row RowOf(const MappingKernels& k, const std::vector<Vector2>& sources, int count, int width,
          int height, bool interpolate, int first = 0)
{
    Row r = EmptyRow(count, first);
    k.mapRow(sources.data(), count, width, height, interpolate, r.offsets.data(),
             interpolate ? r.weights.data() : nullptr, interpolate ? r.packed.data() : nullptr,
             first);
    return r;
}

// The reference row as the map holds it: the scalar entries, and the
// weights packed by the scalar PackWeights.
Row ReferenceRow(const std::vector<Vector2>& sources, int count, int width, int height,
                 bool interpolate, int first = 0)
{
    Row r = EmptyRow(count, first);
    CImageMapper::MapRow(sources.data(), count, width, height, interpolate, r.offsets.data(),
                         interpolate ? r.weights.data() : nullptr);
    if (interpolate) PackWeights(r.weights.data(), count, r.packed.data(), first);
    return r;
}

void ExpectSameRow(const Row& got, const Row& want, const std::string& what)
{
    EXPECT_EQ(got.offsets, want.offsets) << what;
    EXPECT_EQ(got.weights, want.weights) << what;
    EXPECT_EQ(got.packed, want.packed) << what;
}

// The row step on the positions that decide rounding and range: halves,
// both sides of the borders, -0.0, non-finite and huge values.
TEST(MappingKernels, MapRowMatchesReferenceOnEdgePositions)
{
    const int width = 40, height = 30;
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {-0.5f, -0.4f, -0.0f, 0.0f, 0.4999999f, 0.5f, 2.5f, -2.5f,
                             width - 1.5f, width - 1.0f, width - 1.0001f, width - 2.0f,
                             height - 1.5f, height - 1.0f, height - 1.0001f, 10.1f, 20.3f,
                             10.25f, 1e10f, -1e10f, 3e9f, inf, -inf,
                             std::numeric_limits<float>::quiet_NaN()};
    std::vector<Vector2> sources;
    for (float u : special)
        for (float v : special) sources.push_back({u, v});
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> spread(-2.0f, width + 1.0f);
    while (sources.size() % 16 != 5) sources.push_back({spread(rng), spread(rng)});
    const int count = static_cast<int>(sources.size());
    for (bool interpolate : {true, false})
    {
        const Row want = ReferenceRow(sources, count, width, height, interpolate);
        for (const MappingKernels* k : SupportedVectorKernels())
            ExpectSameRow(RowOf(*k, sources, count, width, height, interpolate), want,
                          std::string(k->name) + (interpolate ? " bilinear" : " nearest"));
    }
}

// The row step on many positions, among them fractions within a few units
// in the last place of 0 and 1, where the weights' rounding is decided: the
// vector sets must round exactly as the reference does.
TEST(MappingKernels, MapRowMatchesReferenceOnRandomPositions)
{
    const int width = 3840, height = 2160, count = 1 << 18;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> spread(-2.0f, width + 1.0f);
    std::vector<Vector2> sources(count);
    for (int i = 0; i < count; ++i)
    {
        float u = spread(rng), v = spread(rng) * height / width;
        if (i % 4 == 1) u = std::nextafter(std::floor(u), u < 0 ? -1e9f : 1e9f);
        if (i % 4 == 2) v = std::nextafter(std::floor(v) + 1.0f, -1e9f);
        sources[i] = {u, v};
    }
    const Row want = ReferenceRow(sources, count, width, height, true);
    for (const MappingKernels* k : SupportedVectorKernels())
        ExpectSameRow(RowOf(*k, sources, count, width, height, true), want, k->name);
}

// Packing by hand: the TL, BL, TR, BR of a pair of targets come out as
// 3-byte little-endian TL, TR of both, then BL, BR of both, and a target
// packed alone fills its own bytes only; and every set's row step packs any
// count from an even or an odd target exactly as the reference, writing
// nothing outside its targets' bytes.
TEST(MappingKernels, PackedWeightsHoldTheWeights)
{
    const int32_t two[8] = {0x010203, 0x040506, 0x070809, CImageMapper::kWeightOne,
                            0x0A0B0C, 0x0D0E0F, 0x101112, 0x131415};
    const std::vector<uint8_t> expected = {
        0x03, 0x02, 0x01, 0x09, 0x08, 0x07, 0x0C, 0x0B, 0x0A, 0x12, 0x11, 0x10,
        0x06, 0x05, 0x04, 0x00, 0x00, 0x40, 0x0F, 0x0E, 0x0D, 0x15, 0x14, 0x13};
    std::vector<uint8_t> bytes(2 * kPackedWeightBytes, 0xA5);
    PackWeights(two, 2, bytes.data(), 0);
    EXPECT_EQ(bytes, expected);
    std::vector<uint8_t> second(2 * kPackedWeightBytes, 0xA5);
    PackWeights(two + 4, 1, second.data(), 1);
    for (size_t b = 0; b < second.size(); ++b)
        EXPECT_EQ(second[b], b % 12 < 6 ? 0xA5 : expected[b]) << "byte " << b;

    const int width = 40, height = 30;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> spread(1.0f, height - 1.0f);
    std::vector<Vector2> sources(37);
    for (Vector2& s : sources) s = {spread(rng), spread(rng)};
    for (int first : {0, 1, 6})
        for (int count = 1; count <= 37; ++count)
        {
            const Row want = ReferenceRow(sources, count, width, height, true, first);
            for (const MappingKernels* k : SupportedVectorKernels())
                ExpectSameRow(RowOf(*k, sources, count, width, height, true, first), want,
                              std::string(k->name) + " count " + std::to_string(count) +
                                  " from " + std::to_string(first));
        }
}

class CShiftMapper : public CImageMapper
{
public:
    explicit CShiftMapper(bool interpolate) : CImageMapper(interpolate) {}
    void MapToSource(const Vector2& target, Vector2& source) override
    {
        source = {target.x + 0.25f, target.y};
    }
};

// One row or one column has no bilinear neighbourhood: all black, and no
// read beyond the image (the sanitizer build checks the latter).
TEST(MappingKernels, BilinearStripsComeOutBlack)
{
    const int sizes[][2] = {{1, 1}, {9, 1}, {1, 9}};
    for (const auto& size : sizes)
    {
        CShiftMapper mapper(true);
        mapper.ComputeMap(size[0], size[1]);
        for (ImageType type : {GrayScale, Rgb24})
        {
            CPixelImage input(size[0], size[1], type), output(size[0], size[1], type);
            const size_t bytes = static_cast<size_t>(size[0]) * size[1] * input.bytesPerPixel;
            std::memset(input.pixels, 200, bytes + 1);
            std::memset(output.pixels, 7, bytes);
            mapper.PerformMapping(&input, &output);
            EXPECT_EQ(std::vector<uint8_t>(output.pixels, output.pixels + bytes),
                      std::vector<uint8_t>(bytes, 0))
                << size[0] << "x" << size[1];
        }
    }
}

// PerformMapping under each set: shared and separate buffers, both sampling
// modes, all three types, and the black first pixel.
TEST(MappingKernels, PerformMappingIsIdenticalUnderEverySet)
{
    const MappingKernels& before = ActiveMappingKernels();
    CCameraModel camera;
    MakeSyntheticLens(camera, 160, 120);
    camera.lensCoeffs[0] = 0.25f;  // pincushion: the corners' sources lie outside
    for (bool interpolate : {true, false})
    {
        CUndistortion::CUndistortionMapper mapper(interpolate);
        mapper.AttachCamera(&camera);
        for (ImageType type : {GrayScale, Rgb24, Rgb24Planar})
        {
            CPixelImage source(160, 120, type);
            const size_t bytes = static_cast<size_t>(160) * 120 * source.bytesPerPixel;
            const std::vector<uint8_t> pixels = RandomBytes(bytes, 99);
            std::memcpy(source.pixels, pixels.data(), bytes);

            std::vector<std::vector<uint8_t>> separate, shared;
            for (MappingIsa isa : {MappingIsa::Reference, MappingIsa::Sse2, MappingIsa::Avx2,
                                   MappingIsa::Avx512})
            {
                if (!SelectMappingKernels(isa)) continue;
                CPixelImage output(160, 120, type);
                std::memset(output.pixels, 0x5A, bytes);
                mapper.PerformMapping(&source, &output);
                EXPECT_EQ(std::memcmp(source.pixels, pixels.data(), bytes), 0) << "input restored";
                separate.emplace_back(output.pixels, output.pixels + bytes);

                CPixelImage inPlace(160, 120, type);
                std::memcpy(inPlace.pixels, pixels.data(), bytes);
                mapper.PerformMapping(&inPlace, &inPlace);
                shared.emplace_back(inPlace.pixels, inPlace.pixels + bytes);
            }
            for (size_t s = 1; s < separate.size(); ++s)
            {
                EXPECT_EQ(separate[s], separate[0]) << "type " << type << " set " << s;
                EXPECT_EQ(shared[s], shared[0]) << "type " << type << " set " << s;
            }
            if (type == Rgb24Planar)
            {
                EXPECT_EQ(separate[0], std::vector<uint8_t>(bytes, 0x5A));
                EXPECT_EQ(shared[0], pixels);
                continue;
            }
            EXPECT_EQ(shared[0], separate[0]);
            // Targets whose source is outside (the corners, with this lens)
            // and those that sample the first pixel come out black.
            int black = 0;
            for (int i = 0; i < 160 * 120; ++i)
            {
                if (mapper.sourceOffsets[i] != 0) continue;
                // A neighbourhood at (0, 0) only loses its top-left term.
                if (interpolate && (mapper.sourceWeights[4 * i + 1] | mapper.sourceWeights[4 * i + 2] |
                                    mapper.sourceWeights[4 * i + 3]) != 0)
                    continue;
                ++black;
                for (int c = 0; c < source.bytesPerPixel; ++c)
                    ASSERT_EQ(separate[0][i * source.bytesPerPixel + c], 0) << i;
            }
            EXPECT_GT(black, 100);
        }
    }
    SelectMappingKernels(before.isa);
}

// A random exact map of a W x H image as ExactMap lays it out: blocks with
// a window anywhere it may lie, their targets anywhere in it (the last
// column and row included), and blocks that escaped, with neighbourhoods
// anywhere up to the last one; fractions from 0 to 2048 each (the last
// column and row are sampled with 2048).
struct RandomExactMap
{
    std::vector<uint32_t> entries;
    std::vector<int32_t> windows, escaped;
    int W;

    RandomExactMap(int W_, int H, std::mt19937& rng) : W(W_)
    {
        const int n = W * H;
        entries.resize(n);
        const size_t blocks = (n + kExactBlock - 1) / kExactBlock;
        windows.resize(blocks + kExactLookahead);
        const uint32_t edges[] = {0, 1, 1024, 2047, 2048};
        auto fraction = [&] { return rng() % 2 ? edges[rng() % 5] : rng() % 2049; };
        auto pick = [&](int last) { return rng() % 3 == 0 ? (rng() % 2 ? last : 0) : static_cast<int>(rng() % (last + 1)); };
        const bool windowed = W >= kWindowColumns && H >= kWindowRows;
        for (size_t b = 0; b < blocks; ++b)
        {
            const bool escape = !windowed || rng() % 4 == 0;
            // Half the blocks keep to the window's first rows, as most of a
            // lens map's do.
            const int lastDy = rng() % 2 ? kWindowRows - 2 : kWindowRows - 3;
            const int sx0 = windowed ? pick(W - kWindowColumns) : 0, sy0 = windowed ? pick(H - kWindowRows) : 0;
            windows[b] = escape ? -1 - static_cast<int32_t>(escaped.size() / kExactBlock) : sy0 * W + sx0;
            for (int k = 0; k < kExactBlock; ++k)
            {
                const size_t i = kExactBlock * b + k;
                uint32_t e = fraction() | fraction() << 12;
                if (!escape) e |= static_cast<uint32_t>(pick(kWindowColumns - 2)) << 24 |
                                  static_cast<uint32_t>(pick(lastDy)) << 28;
                if (escape) escaped.push_back(pick(H - 2) * W + pick(W - 2));
                if (i < entries.size()) entries[i] = e;
            }
        }
    }
    ExactMap Map() const { return {entries.data(), windows.data(), escaped.data(), W}; }
};

// Exact sampling's loops of every set against the reference on random maps,
// on inputs flush against a guard page at either end, started at any target
// of a block and ended at any.
TEST(ExactKernels, EverySetMatchesTheReference)
{
    const int sizes[][2] = {{2, 2}, {3, 2}, {2, 7}, {17, 5}, {16, 4}, {64, 33}, {101, 9}};
    const ExactKernels& reference = *FindExactKernels(MappingIsa::Reference);
    for (const auto& size : sizes)
    {
        const int W = size[0], H = size[1], n = W * H;
        std::mt19937 rng(static_cast<uint32_t>(n));
        const RandomExactMap random(W, H, rng);
        const ExactMap map = random.Map();
        for (int bpp : {1, 3})
        {
            const std::vector<uint8_t> pixels = RandomBytes(static_cast<size_t>(n) * bpp, 5u + n);
            for (bool atStart : {false, true})
            {
                GuardedBuffer in(pixels.size(), atStart);
                std::memcpy(in.data(), pixels.data(), pixels.size());
                auto run = [&](const ExactKernels& k, int first, int count) {
                    GuardedBuffer out(static_cast<size_t>(count) * bpp, false);
                    std::memset(out.data(), 0xA5, out.size());
                    (bpp == 1 ? k.bilinearGray : k.bilinearRgb)(in.data(), out.data(), map, first, count);
                    return std::vector<uint8_t>(out.data(), out.data() + out.size());
                };
                for (int first = 0; first < std::min(n, 10); first += 3)
                    for (int end : {n, n - 1, n - 5})
                    {
                        if (end <= first) continue;
                        const std::vector<uint8_t> expected = run(reference, first, end - first);
                        for (MappingIsa isa : kVectorIsas)
                        {
                            const ExactKernels* k = FindExactKernels(isa);
                            if (!k) continue;
                            EXPECT_EQ(run(*k, first, end - first), expected)
                                << W << "x" << H << " " << k->name << (bpp == 1 ? " gray" : " rgb")
                                << " from " << first << " to " << end;
                        }
                    }
            }
        }
    }
}

#ifdef __x86_64__
// Whether the upper halves of ymm0-15 or zmm0-15 are in use (XINUSE bits 2
// and 6), or -1 where the CPU does not tell.
int UpperHalvesInUse()
{
    unsigned a, b, c, d;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) return -1;
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & 0x44) != 0;
}

// Upper halves left in use slow every SSE instruction of the caller after
// the loops return (OpenCV's own loops ran at half speed after them).
TEST(ExactKernels, LoopsReturnWithTheUpperHalvesClean)
{
    if (UpperHalvesInUse() < 0) GTEST_SKIP() << "the CPU does not report the registers in use";
    std::mt19937 rng(3);
    const int W = 64, H = 33;
    const RandomExactMap random(W, H, rng);
    const ExactMap map = random.Map();
    const std::vector<uint8_t> in = RandomBytes(3 * W * H, 9);
    std::vector<uint8_t> out(in.size());
    for (MappingIsa isa : {MappingIsa::Avx2, MappingIsa::Avx512})
    {
        const ExactKernels* k = FindExactKernels(isa);
        if (!k) continue;
        k->bilinearGray(in.data(), out.data(), map, 0, W * H);
        EXPECT_EQ(UpperHalvesInUse(), 0) << k->name << " gray";
        k->bilinearRgb(in.data(), out.data(), map, 0, W * H);
        EXPECT_EQ(UpperHalvesInUse(), 0) << k->name << " rgb";
    }
}
#endif

// A whole exact map through a pincushion lens (outside corners, long and
// short outside runs) under every set: the same images, onto itself as into
// another image, the input untouched, the outside black.
TEST(ExactKernels, ApplyIsIdenticalUnderEverySet)
{
    class CLensExact : public CExactMapper
    {
    public:
        CLensExact(bool interpolate, const CCameraModel& camera_) : CExactMapper(interpolate), camera(camera_) {}
        void MapRowToSource(int y, int width, Vector2* sources) const override
        {
            ReferenceSourceRow(nullptr, &camera, y, 0, width, sources);
        }
        const CCameraModel& camera;
    };
    const MappingKernels& before = ActiveMappingKernels();
    CCameraModel camera;
    MakeSyntheticLens(camera, 1000, 120);
    camera.lensCoeffs[0] = 0.25f;
    for (bool interpolate : {true, false})
    {
        CLensExact mapper(interpolate, camera);
        ASSERT_TRUE(mapper.ComputeMap(1000, 120));
        size_t outside = 0, longest = 0;
        for (const CExactMapper::Span& span : mapper.Outside())
            outside += span.count, longest = std::max<size_t>(longest, span.count);
        EXPECT_GT(longest, 256u);
        for (ImageType type : {GrayScale, Rgb24})
        {
            CPixelImage source(1000, 120, type);
            const size_t bytes = static_cast<size_t>(1000) * 120 * source.bytesPerPixel;
            const std::vector<uint8_t> pixels = RandomBytes(bytes, 98);
            std::memcpy(source.pixels, pixels.data(), bytes);
            std::vector<std::vector<uint8_t>> results;
            for (MappingIsa isa : {MappingIsa::Reference, MappingIsa::Sse2, MappingIsa::Avx2,
                                   MappingIsa::Avx512})
            {
                if (!SelectMappingKernels(isa)) continue;
                CPixelImage output(1000, 120, type);
                std::memset(output.pixels, 0x5A, bytes);
                mapper.Apply(&source, &output);
                EXPECT_EQ(std::memcmp(source.pixels, pixels.data(), bytes), 0);
                results.emplace_back(output.pixels, output.pixels + bytes);
                CPixelImage inPlace(1000, 120, type);
                std::memcpy(inPlace.pixels, pixels.data(), bytes);
                mapper.Apply(&inPlace, &inPlace);
                EXPECT_EQ(std::vector<uint8_t>(inPlace.pixels, inPlace.pixels + bytes), results.back());
            }
            for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << "set " << k;
            size_t black = 0;
            for (const CExactMapper::Span& span : mapper.Outside())
                for (size_t i = 0; i < span.count * source.bytesPerPixel; ++i)
                    black += results[0][span.first * source.bytesPerPixel + i] == 0;
            EXPECT_EQ(black, outside * source.bytesPerPixel);
        }
    }
    SelectMappingKernels(before.isa);
}

}  // namespace
