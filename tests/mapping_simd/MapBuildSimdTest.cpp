// The vector sets of map building against the reference: the lens source
// rows bit for bit, and the exact map's entries, windows and outside runs
// built from them.
#include "calibration/Math3d.h"
#include "calibration/StereoRig.h"
#include "mapping/ExactMapper.h"
#include "mapping/MapBuildKernels.h"
#include "mapping/StereoMapper.h"
#include "tests/support/LensFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

const MappingIsa kVectorIsas[] = {MappingIsa::Sse2, MappingIsa::Avx2, MappingIsa::Avx512};

// Makes isa's set active for the scope.
class Selected
{
public:
    explicit Selected(MappingIsa isa) : before(ActiveMappingKernels().isa), ok(SelectMappingKernels(isa)) {}
    ~Selected() { SelectMappingKernels(before); }
    explicit operator bool() const { return ok; }

private:
    MappingIsa before;
    bool ok;
};

// Everything a built map holds, as the loops read it.
struct Built
{
    std::vector<Vector2> sources;
    std::vector<int32_t> offsets;
    std::vector<uint32_t> fractions;
    std::vector<CExactMapper::Span> outside;
    std::vector<int32_t> windows;
};

Built Of(const CExactMapper& m, bool interpolate)
{
    const size_t n = static_cast<size_t>(m.Width()) * m.Height();
    Built b;
    b.sources.resize(n);
    for (int y = 0; y < m.Height(); ++y) m.SourceRow(y, b.sources.data() + static_cast<size_t>(y) * m.Width());
    b.offsets.resize(n);
    b.fractions.resize(n);
    m.Entries(0, n, b.offsets.data(), b.fractions.data());
    b.outside = m.Outside();
    if (interpolate) b.windows.assign(m.Map().windows, m.Map().windows + (n + kExactBlock - 1) / kExactBlock);
    return b;
}

std::vector<Built> Build(const CStereoRig& rig, CStereoMapper::Mode mode, bool interpolate)
{
    CStereoMapper mapper(mode, interpolate);
    EXPECT_TRUE(mapper.Build(rig));
    return {Of(*mapper.Mapper(0), interpolate), Of(*mapper.Mapper(1), interpolate)};
}

bool SameBits(const std::vector<Vector2>& a, const std::vector<Vector2>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector2)) == 0;
}

// Every lens model's rig, rectified to alpha 1 (rays at the edges of their
// domains and reach) and cropped to a width that is no multiple of a block
// (blocks that span rows, rows that begin with one), in every mode and
// sampling, both cameras.
TEST(MapBuildSimd, EverySetBuildsTheReferenceMaps)
{
    using Mode = CStereoMapper::Mode;
    for (const std::string& name : testsupport::LensRigs())
    {
        const CStereoRig full = testsupport::LoadLensFixture(name).RectifiedBy(1.0);
        CStereoRig rig;
        std::string error;
        ASSERT_TRUE(full.Cropped(1, 0, full.cameras[0].width - 3, full.cameras[0].height - 1, rig, error))
            << error;
        for (Mode mode : {Mode::Undistort, Mode::Rectify, Mode::RectifyOnly})
            for (bool interpolate : {true, false})
            {
                std::vector<Built> reference;
                {
                    Selected s(MappingIsa::Reference);
                    reference = Build(rig, mode, interpolate);
                }
                for (MappingIsa isa : kVectorIsas)
                {
                    Selected s(isa);
                    if (!s) continue;
                    const std::vector<Built> got = Build(rig, mode, interpolate);
                    for (int camera : {0, 1})
                    {
                        const Built &g = got[camera], &r = reference[camera];
                        const std::string what = name + " " + ActiveMappingKernels().name + " mode " +
                                                 std::to_string(static_cast<int>(mode)) + " camera " +
                                                 std::to_string(camera) + (interpolate ? " bilinear" : " nearest");
                        EXPECT_TRUE(SameBits(g.sources, r.sources)) << what;
                        EXPECT_EQ(g.offsets, r.offsets) << what;
                        EXPECT_EQ(g.fractions, r.fractions) << what;
                        EXPECT_EQ(g.windows, r.windows) << what;
                        ASSERT_EQ(g.outside.size(), r.outside.size()) << what;
                        for (size_t i = 0; i < g.outside.size(); ++i)
                            EXPECT_TRUE(g.outside[i].first == r.outside[i].first &&
                                        g.outside[i].count == r.outside[i].count)
                                << what << " run " << i;
                    }
                }
            }
    }
}

// Sources at the edges of the quantisation, through every set's row and
// block steps, against MapRow: ties (to even), the last column and row and
// just beyond, below zero by less than half a step, not a number, infinite,
// beyond 32 bits.
TEST(MapBuildSimd, EdgeSourcesGetMapRowsEntries)
{
    const int W = 20, H = 6;
    const float step = 1.0f / 2048, nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0,         -0.0f,          -1e-30f,       -step / 2,        -step,
                            step / 2,  1.5f * step,    2.5f * step,   W - 1.0f,         W - 1 + step / 2,
                            W - 1 + step, W - 2 + 0.5f, 7.999f,       1e6f,             -1e6f,
                            FLT_MAX,   -FLT_MAX,       nan,           inf,              -inf,
                            H - 1.0f,  H - 1 + step / 2, H - 1 + step, 3.25f,           0.75f};
    const int count = sizeof values / sizeof values[0];
    // Every pairing of the values as u and v, in blocks of 8.
    std::vector<Vector2> sources;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) sources.push_back({values[i], values[j]});
    while (sources.size() % kExactBlock) sources.push_back({1, 1});
    const int n = static_cast<int>(sources.size());
    std::vector<int32_t> offsets(n);
    std::vector<uint32_t> fractions(n);
    std::unique_ptr<bool[]> inside(new bool[n]);
    CExactMapper::MapRow(sources.data(), n, W, H, true, offsets.data(), fractions.data(), inside.get());
    for (MappingIsa isa : kVectorIsas)
    {
        const MapBuildKernels* k = FindMapBuildKernels(isa);
        if (!k) continue;
        std::vector<int32_t> sx(n), sy(n);
        std::vector<uint32_t> f(n);
        std::vector<uint8_t> in(n);
        k->bilinearRow(sources.data(), n, W, H, sx.data(), sy.data(), f.data(), in.data());
        for (int i = 0; i < n; ++i)
        {
            const uint32_t word = (fractions[i] & 0xFFFF) | (fractions[i] >> 16) << 12;
            EXPECT_TRUE(in[i] == inside[i] && sy[i] * W + sx[i] == offsets[i] && f[i] == word)
                << k->name << " source (" << sources[i].x << ", " << sources[i].y << ")";
        }
        // The blocks' own step: the same fractions, inside the same.
        std::vector<uint32_t> entries(n);
        std::vector<int32_t> windows(n / kExactBlock);
        std::vector<uint8_t> blockInside(n), fits(n / kExactBlock);
        k->bilinearBlocks(sources.data(), n / kExactBlock, W, H, entries.data(), windows.data(),
                          blockInside.data(), fits.data());
        EXPECT_EQ(blockInside, in) << k->name;
        for (int i = 0; i < n; ++i) EXPECT_EQ(entries[i] & 0xFFFFFF, f[i]) << k->name << " target " << i;
    }
}

}  // namespace
