#include "mapping/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Several callers at once, back to back (workers still busy with the one
// before, or spinning, or asleep), some from inside another call's run:
// every call runs each of its runs exactly once and returns only after all
// of them.
TEST(WorkerPoolTest, EveryRunOnceBeforeTheCallReturns)
{
    const int kCallers = 4, kCalls = 300;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int call = 0; call < kCalls; ++call)
            {
                const std::size_t count = 1 + (call * 7 + c) % 40;
                std::vector<std::atomic<int>> ran(count);
                for (auto& r : ran) r = 0;
                CWorkerPool::Run(count, 1 + (call + c) % 9, [&](std::size_t k) {
                    if (k % 13 == 5)
                    {
                        std::atomic<int> inner{0};
                        CWorkerPool::Run(5, 3, [&](std::size_t) { ++inner; });
                        if (inner != 5) ++failures;
                    }
                    ++ran[k];
                });
                for (auto& r : ran)
                    if (r.load() != 1) ++failures;
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}
