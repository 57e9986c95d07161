/*
 * Makes a thread wait while a live lock covers bytes it wants. Testing the shared list and joining
 * it happen under one mutex, so two overlapping locks cannot both get through; the destructor
 * leaves the list and wakes the waiters to test again.
 */
#include "python/InputLock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex lockMutex;
std::condition_variable released;
std::vector<const CInputLock*> held;

}  // namespace

CInputLock::CInputLock(std::vector<Range> ranges_) : ranges(std::move(ranges_))
{
    std::unique_lock<std::mutex> guard(lockMutex);
    released.wait(guard, [this] {
        return std::none_of(held.begin(), held.end(),
                            [this](const CInputLock* other) { return Overlaps(*other); });
    });
    held.push_back(this);
}

CInputLock::~CInputLock()
{
    {
        std::lock_guard<std::mutex> guard(lockMutex);
        held.erase(std::find(held.begin(), held.end(), this));
    }
    // One release can free several waiters, and a single woken one might still be blocked by
    // another lock.
    released.notify_all();
}

bool CInputLock::Overlap(const Range& a, const Range& b)
{
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a.first);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(b.first);
    return a0 < b0 + b.second && b0 < a0 + a.second;
}

bool CInputLock::Overlaps(const CInputLock& other) const
{
    for (const Range& a : ranges)
        for (const Range& b : other.ranges)
            if (Overlap(a, b)) return true;
    return false;
}
