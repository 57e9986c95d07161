/*
 * Decides which frames of two separately clocked cameras belong together, advancing whichever lags
 * until their times meet.
 */
#include "capture/FramePairing.h"

#include <algorithm>
#include <cstdlib>

int64_t CFramePairing::Tolerance(const CCamera& left, const CCamera& right)
{
    // Periods of 33333 and 40000 give a tolerance of 20000.
    return std::max(left.FramePeriod(), right.FramePeriod()) / 2;
}

bool CFramePairing::Match(CCamera& left, CCamera& right, int64_t tolerance, int maxSteps)
{
    for (int step = 0; maxSteps < 0 || step < maxSteps; ++step)
    {
        if (std::llabs(left.FrameTime() - right.FrameTime()) <= tolerance) return true;
        CCamera& earlier = left.FrameTime() < right.FrameTime() ? left : right;
        if (!earlier.NextFrame()) return false;
    }
    return true;
}
