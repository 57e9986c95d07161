#pragma once

#include <cstdint>

// Pairing by time for the captures whose two cameras run each on its own
// clock (two video files, two cameras): two frames belong to one pair when
// their times lie within half a frame period of the slower camera. While
// they lie further apart, the camera whose frame is the earlier takes its
// next frame, so a frame one camera lacks costs one pair and never shifts
// the pairs after it.
class CFramePairing
{
public:
    // One camera as the pairing sees it.
    class CCamera
    {
    public:
        virtual ~CCamera() {}
        // Time of the current frame, in microseconds.
        virtual int64_t FrameTime() const = 0;
        // Time between frames, in microseconds; 0 when unknown.
        virtual int64_t FramePeriod() const = 0;
        // Moves on to the camera's next frame; false when it has none.
        virtual bool NextFrame() = 0;
    };

    // Half the longer frame period of the two: the widest gap within a pair.
    static int64_t Tolerance(const CCamera& left, const CCamera& right);
    // Brings the current frames of left and right within tolerance of each
    // other, taking at most maxSteps further frames (no limit when
    // negative); past that the pair stands as it is. False when a camera
    // had no next frame.
    static bool Match(CCamera& left, CCamera& right, int64_t tolerance, int maxSteps);
};
