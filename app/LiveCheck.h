#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"

class CRectificationCheck;

// The check of the rig's rectification on the demo's frames, a few times a
// second on a thread of its own: the frame loop offers each pair, which is
// copied only when the thread is idle and the last pair is old enough, so
// the loop waits for nothing.
class CLiveCheck
{
public:
    struct Reading
    {
        double medianError;  // median |dy|, pixels
        int matches;
    };

    // The thread builds the check's maps itself, off the frame loop.
    explicit CLiveCheck(const CStereoRig& rig);
    ~CLiveCheck();
    CLiveCheck(const CLiveCheck&) = delete;
    CLiveCheck& operator=(const CLiveCheck&) = delete;

    // The raw pair of a frame (left first); taken or left at once.
    void Offer(CPixelImage* const inputs[2]);
    // True, once, for each pair checked since the last call.
    bool Latest(Reading& reading);

    // Pairs are taken at most this often.
    static const int kIntervalMs = 250;

private:
    void Run();

    const CStereoRig rig;
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<CPixelImage> pair[2];
    bool pending, stopping, fresh;
    Reading latest;
    long long lastOffer;  // steady-clock milliseconds
    std::thread worker;
};
