// The toolkit's maps of real calibrations against double-precision bilinear
// interpolation at their own source positions, as sampling_error.py computed
// it (data/reference.txt): every value within 0.5 plus the quantisation of
// the position, and no bias.
#include "tests/sampling/SamplingMaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

struct Target
{
    int x, y;
    double exact;
};

// Each "map NAME" line sets the key for the "x y exact" lines below it, up to the next such line.
// The key is only inserted when a target line is read, so a map without targets gets no entry.
std::map<std::string, std::vector<Target>> Reference()
{
    std::ifstream in(std::string(VELMORA_SAMPLING_DATA) + "/reference.txt");
    EXPECT_TRUE(in.good());
    std::map<std::string, std::vector<Target>> targets;
    std::string line, name;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        if (line.compare(0, 4, "map ") == 0)
        {
            name = line.substr(4);
            continue;
        }
        Target t;
        fields >> t.x >> t.y >> t.exact;
        targets[name].push_back(t);
    }
    return targets;
}

}  // namespace

TEST(ExactSampling, WithinTheBoundOfTheReference)
{
    const std::map<std::string, std::vector<Target>> reference = Reference();
    // 0.5 is the most that rounding to nearest can add. The second term, 510 / 4096 = 0.1245,
    // allows for the quantised position, with 255 as the largest step between two grey values. The
    // bound is thus about 0.6245.
    const double bound = 0.5 + 255.0 * 2 / 4096;
    // The sum keeps the sign of each error, so a bias piles up in it while rounding errors cancel.
    // With no targets at all, the mean would be 0 / 0, a NaN, and the last comparison would fail.
    double sum = 0, worst = 0;
    size_t count = 0, maps = 0;
    for (const sampling::MeasuredRig& r : sampling::MeasuredRigs())
    {
        CStereoRig rig;
        std::string error;
        ASSERT_TRUE(sampling::LoadRig(r, VELMORA_IO_DATA, ::testing::TempDir(), rig, error)) << error;
        for (CStereoMapper::Mode mode : sampling::kModes)
        {
            CStereoMapper mapper(mode, true);
            ASSERT_TRUE(mapper.Build(rig));
            for (int k = 0; k < 2; ++k)
            {
                // Gives keys such as "opencv-radtan-rectify-1", which must match the "map" lines
                // of the reference file exactly.
                const std::string name = std::string(r.name) + "-" + sampling::ModeName(mode) + "-" +
                                         std::to_string(k);
                const auto it = reference.find(name);
                ASSERT_NE(it, reference.end()) << name;
                const CExactMapper& m = *mapper.Mapper(k);
                CPixelImage in(m.Width(), m.Height(), GrayScale), out(m.Width(), m.Height(), GrayScale);
                // The generator starts from the same seed on each call, so the noise depends only
                // on the image size, and the stored values hold for this noise alone.
                sampling::FillNoise(in);
                m.Apply(&in, &out);
                for (const Target& t : it->second)
                {
                    const double e = out.pixels[static_cast<size_t>(t.y) * m.Width() + t.x] - t.exact;
                    ASSERT_LE(std::fabs(e), bound) << name << " at " << t.x << ", " << t.y;
                    sum += e;
                    worst = std::fmax(worst, std::fabs(e));
                    ++count;
                }
                ++maps;
            }
        }
    }
    // The lookups above show that each map built has a reference. Since the names built are
    // distinct, equal counts show the converse, that no reference map was left out.
    EXPECT_EQ(maps, reference.size());
    // Rounding to nearest leaves no bias: the mean of 14000 independent
    // errors within +-0.5 is 0.0025 or so (the demo's sampling: -0.5).
    EXPECT_LT(std::fabs(sum / count), 0.015);
    std::printf("%zu targets of %zu maps: mean error %+.4f, largest %.3f (bound %.4f)\n", count, maps,
                sum / count, worst, bound);
}
