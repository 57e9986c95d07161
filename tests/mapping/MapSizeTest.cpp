// How large a map may be, and what a map that cannot be had leaves behind:
// sizes come from calibration files, so a few bytes of a file must not be
// able to choose a huge allocation.
#include "image/PixelImage.h"
#include "mapping/ImageMapper.h"
#include "mapping/Undistortion.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/MappingTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::BeginCapture;
using testsupport::BlockText;
using testsupport::CameraBlock;
using testsupport::EndCapture;
using testsupport::FillPattern;
using testsupport::WriteTextFile;

namespace {

const std::string kInvalidSize = "error: invalid map size for CImageMapper::ComputeMap\n";
const std::string kNoMemory = "error: not enough memory for the map in CImageMapper::ComputeMap\n";

class CShiftMapper : public CImageMapper
{
public:
    explicit CShiftMapper(bool interpolate) : CImageMapper(interpolate) {}
    void MapToSource(const Vector2& target, Vector2& source) override { source = {target.x + 1.5f, target.y}; }
};

// Lifts the allocation limit whatever the test's end.
struct Limit
{
    explicit Limit(size_t bytes) { LimitArrayAllocations(bytes); }
    ~Limit() { LimitArrayAllocations(0); }
};

TEST(MapSize, EachSideAtMost32767AndAtMost2To27Pixels)
{
    const struct
    {
        int width, height;
        bool accepted;
    } cases[] = {
        {32767, 1, true},       {1, 32767, true},       {32768, 1, false},    {1, 32768, false},
        {16384, 8192, true},    {16384, 8193, false},   {11586, 11586, false}, {23170, 23170, false},
        {1, 120000000, false},  {120000000, 1, false},  {0, 5, false},         {5, -1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CShiftMapper mapper(false);
        // Far below what the largest accepted map needs: an accepted size
        // gets as far as allocating, and is then refused for memory.
        Limit limit(size_t(4) << 20);
        ResetLargestArrayAllocation();
        BeginCapture();
        mapper.ComputeMap(c.width, c.height);
        const std::string printed = EndCapture();
        const size_t bytes = size_t(4) * c.width * c.height;
        if (!c.accepted)
        {
            EXPECT_EQ(printed, kInvalidSize);
            EXPECT_LT(LargestArrayAllocation(), 4096u) << "no map array";
        }
        else if (bytes <= (size_t(4) << 20))
            EXPECT_EQ(printed, "");
        else
        {
            EXPECT_EQ(printed, kNoMemory);
            EXPECT_EQ(LargestArrayAllocation(), bytes);
        }
        EXPECT_EQ(mapper.mapComputed, printed.empty());
    }
}

TEST(MapSize, MapThatCannotBeAllocatedKeepsTheOneBefore)
{
    for (bool interpolate : {false, true})
    {
        SCOPED_TRACE(interpolate);
        CShiftMapper mapper(interpolate);
        mapper.ComputeMap(40, 30);
        const int32_t* offsets = mapper.sourceOffsets;
        const int32_t* weights = mapper.sourceWeights;
        const std::vector<int32_t> before(offsets, offsets + 40 * 30);
        {
            // 2000 x 2000: the offsets (16 MB) can be had, the bilinear
            // weights (64 MB) cannot; nearest maps fail on the offsets.
            Limit limit(interpolate ? size_t(32) << 20 : size_t(8) << 20);
            BeginCapture();
            mapper.ComputeMap(2000, 2000);
            EXPECT_EQ(EndCapture(), kNoMemory);
        }
        EXPECT_TRUE(mapper.mapComputed);
        EXPECT_EQ(mapper.mapWidth, 40);
        EXPECT_EQ(mapper.mapHeight, 30);
        EXPECT_EQ(mapper.sourceOffsets, offsets);
        EXPECT_EQ(mapper.sourceWeights, weights);
        EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 40 * 30), before);

        CPixelImage in(40, 30, GrayScale), out(40, 30, GrayScale);
        FillPattern(in);
        BeginCapture();
        mapper.PerformMapping(&in, &out);
        EXPECT_EQ(EndCapture(), "") << "the map of before is still whole";
        EXPECT_EQ(out.pixels[5], interpolate ? (in.pixels[6] + in.pixels[7]) / 2 : in.pixels[7]);
    }
}

// A camera block of a few dozen bytes asking for a huge image allocates
// nothing large, loads nothing and says why.
TEST(MapSize, HostileCalibrationFileAllocatesNothingLarge)
{
    const char* sizes[][2] = {{"23170", "23170"}, {"1", "120000000"}, {"32768", "2"}};
    for (const auto& size : sizes)
        for (bool interpolate : {false, true})
        {
            SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << " " << interpolate);
            CameraBlock b;
            b.width = size[0];
            b.height = size[1];
            WriteTextFile("hostile_size.txt", "1\n" + BlockText(b));
            CUndistortion u(interpolate);
            ResetLargestArrayAllocation();
            BeginCapture();
            EXPECT_EQ(u.LoadCalibration("hostile_size.txt"), 0);
            EXPECT_EQ(EndCapture(), kInvalidSize);
            EXPECT_LT(LargestArrayAllocation(), size_t(1) << 20);
        }
}

}  // namespace
