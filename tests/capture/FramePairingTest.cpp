// Pairing by time on cameras whose frames come at given times.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/FramePairing.h"

namespace {

class CScriptedCamera : public CFramePairing::CCamera
{
public:
    CScriptedCamera(std::vector<int64_t> times_, int64_t period_) : times(times_), period(period_) {}
    int64_t FrameTime() const override { return times[index]; }
    int64_t FramePeriod() const override { return period; }
    bool NextFrame() override
    {
        if (index + 1 >= times.size()) return false;
        ++index;
        return true;
    }

    std::vector<int64_t> times;
    int64_t period;
    size_t index = 0;
};

}  // namespace

TEST(FramePairing, TheEarlierCameraCatchesUp)
{
    const struct
    {
        std::vector<int64_t> left, right;
        int64_t leftPeriod, rightPeriod;
        int maxSteps;
        bool matched;
        size_t leftIndex, rightIndex;  // the frames the pair ends on
    } cases[] = {
        // Within half the longer period: the pair as it stands.
        {{1000}, {1400}, 1000, 1000, -1, true, 0, 0},
        {{1000}, {1800}, 1000, 2000, -1, true, 0, 0},
        // The right camera lacks the frame at 1000: the left one skips it.
        {{1000, 2000, 3000}, {2000, 3000}, 1000, 1000, -1, true, 1, 0},
        // The left camera started late: the right one skips two frames.
        {{3000, 4000}, {1000, 2000, 3000}, 1000, 1000, -1, true, 0, 2},
        // Two steps allowed and three needed: the pair stands as it is then.
        {{4000}, {0, 1000, 2000, 3000}, 1000, 1000, 2, true, 0, 2},
        // A camera that runs out first: no pair.
        {{5000}, {1000, 2000}, 1000, 1000, -1, false, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.left) + " " + testing::PrintToString(c.right));
        CScriptedCamera left(c.left, c.leftPeriod), right(c.right, c.rightPeriod);
        EXPECT_EQ(CFramePairing::Match(left, right, CFramePairing::Tolerance(left, right), c.maxSteps), c.matched);
        EXPECT_EQ(left.index, c.leftIndex);
        EXPECT_EQ(right.index, c.rightIndex);
    }
}
