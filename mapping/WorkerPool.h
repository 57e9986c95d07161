#pragma once

#include <cstddef>
#include <functional>

// Threads that take the runs of a call off its caller, for the mappers'
// Apply with threads > 1. They start on the first call that asks for them
// and stay for the life of the process, waiting, so that a call pays a
// wake-up instead of a thread's start, which costs as much as warping a
// small image. Any number of threads may call Run at once; each call takes
// what workers are free and runs the rest itself, so a call always
// finishes, also where no worker can be had (the system refuses threads).
// A child of fork starts workers of its own.
class CWorkerPool
{
public:
    // run(k) for k from 0 to count - 1, on up to threads threads at once,
    // the calling one among them; returns when every run has returned.
    static void Run(std::size_t count, int threads, const std::function<void(std::size_t)>& run);
};
