/*
 * Checks frames on a worker thread, with pending as the hand-over between the two sides. Offer
 * copies a pair and sets pending; Run waits for it, measures the pair without holding the mutex,
 * then stores the reading and clears pending. Latest hands a stored reading out once, and an
 * unread one is replaced by the next.
 */
#include "app/LiveCheck.h"

#include "check/RectificationCheck.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

long long Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The first offer can be taken at once, as lastOffer starts one interval in the past. The worker
// is declared last in the class, so that the members it uses exist before it starts.
CLiveCheck::CLiveCheck(const CStereoRig& rig_)
    : rig(rig_), pending(false), stopping(false), fresh(false), latest{0, 0}, lastOffer(Now() - kIntervalMs),
      worker([this] { Run(); })
{
}

CLiveCheck::~CLiveCheck()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // Waits for a check in progress, since Run sees stopping only between pairs.
    worker.join();
}

void CLiveCheck::Offer(CPixelImage* const inputs[2])
{
    const long long now = Now();
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    // A busy mutex also drops the frame, so the frame loop does not wait here.
    if (!lock.owns_lock() || pending || now - lastOffer < kIntervalMs) return;
    for (int k = 0; k < 2; ++k)
    {
        if (!pair[k] || !pair[k]->HasSameFormat(inputs[k])) pair[k].reset(new CPixelImage(inputs[k]));
        std::memcpy(pair[k]->pixels, inputs[k]->pixels,
                    static_cast<size_t>(inputs[k]->width) * inputs[k]->height * inputs[k]->bytesPerPixel);
    }
    pending = true;
    lastOffer = now;
    lock.unlock();
    wake.notify_one();
}

bool CLiveCheck::Latest(Reading& reading)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!fresh) return false;
    reading = latest;
    fresh = false;
    return true;
}

void CLiveCheck::Run()
{
    CRectificationCheck check;
    std::string error;
    // If preparing fails, space stays null and each pair gives a reading of 0 matches, which the
    // label shows as "no matches".
    const bool prepared = check.Prepare(rig, CRowMatcher::Options(), error);
    std::unique_ptr<CRectificationCheck::Workspace> space = prepared ? check.MakeWorkspace() : nullptr;
    std::vector<CRowMatcher::Match> matches;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || pending; });
        if (stopping) return;
        // The pair is the thread's until pending is cleared.
        lock.unlock();
        matches.clear();
        Reading reading = {0, 0};
        if (space && check.MatchPair(*pair[0], *pair[1], *space, matches))
        {
            const CheckResult result = check.Summarize(matches, 1, 0.5);
            reading = {result.medianError, result.matches};
        }
        lock.lock();
        latest = reading;
        fresh = true;
        pending = false;
    }
}
