#include "mapping/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

// The most workers the pool starts, whatever a call asks for.
const int kMaxWorkers = 255;

// How long a worker out of work, and a caller whose runs are all taken,
// watch for the next job or the last run before they sleep. Waking a
// sleeping thread takes the system tens of microseconds, as long as warping
// a small image over many threads; a pair's second image, or the next
// frame, mostly comes sooner than this.
const std::chrono::microseconds kSpin(50);

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Calls done() until it is true or kSpin has passed; its last answer.
template <typename Done>
bool SpinFor(const Done& done)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do
        for (int k = 0; k < 64; ++k)
        {
            if (done()) return true;
            Pause();
        }
    while (std::chrono::steady_clock::now() < until);
    return false;
}

// One call's runs. It lives on its caller's stack: the caller returns only
// once every run is done and no worker holds it any more.
struct Job
{
    const std::function<void(std::size_t)>* run;
    std::size_t count;
    std::atomic<std::size_t> next;  // the next run to take
    std::atomic<std::size_t> done;  // runs returned
    int helpers;                    // workers that may still join; under the pool's lock
    std::atomic<int> active;        // workers holding the job

    bool Finished() const { return done.load() == count && active.load() == 0; }
};

class Pool
{
public:
    // Never destroyed: its workers wait on it until the process ends.
    static Pool& Instance()
    {
        static Pool* const first = Start();
        (void)first;
        return *current;
    }

    void Run(std::size_t count, int threads, const std::function<void(std::size_t)>& run)
    {
        Job job;
        job.run = &run;
        job.count = count;
        job.next = 0;
        job.done = 0;
        job.active = 0;
        job.helpers = static_cast<int>(std::min<std::size_t>(count - 1, threads - 1));
        std::list<Job*>::iterator at;
        int wakes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Grow(job.helpers);
            at = jobs.insert(jobs.end(), &job);
            ++posted;
            wakes = std::min(job.helpers, sleeping);
        }
        for (int k = 0; k < wakes; ++k) wake.notify_one();
        job.done += Take(job);
        SpinFor([&] { return job.Finished(); });
        // Told for sure under the lock only: a worker may be joining the
        // job as the last run returns, which it then finds taken.
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return job.Finished(); });
        jobs.erase(at);
    }

private:
    // A child of fork has none of the workers, and a worker may have held
    // the lock as the process forked: the child leaves that pool as it is
    // and starts a pool of its own. The parent holds the lock across fork
    // so that no worker is half way through the job list.
    static Pool* Start()
    {
        current = new Pool;
#ifndef _WIN32
        pthread_atfork([] { current->mutex.lock(); }, [] { current->mutex.unlock(); },
                       [] { current = new Pool; });
#endif
        return current;
    }

    static Pool* current;

    // Runs of job until none is left; how many this thread ran.
    static std::size_t Take(Job& job)
    {
        std::size_t mine = 0;
        for (std::size_t k; (k = job.next.fetch_add(1)) < job.count; ++mine) (*job.run)(k);
        return mine;
    }

    // A job with runs left that takes another worker, or null; under the lock.
    Job* Open()
    {
        for (Job* job : jobs)
            if (job->helpers > 0 && job->next.load() < job->count) return job;
        return nullptr;
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            Job* job = Open();
            if (!job)
            {
                const unsigned seen = posted;
                lock.unlock();
                const bool more = SpinFor([&] { return posted.load() != seen; });
                lock.lock();
                if (more) continue;
                ++sleeping;
                wake.wait(lock, [&] { return (job = Open()) != nullptr; });
                --sleeping;
            }
            --job->helpers;
            ++job->active;
            lock.unlock();
            job->done += Take(*job);
            lock.lock();
            if (--job->active == 0 && job->done.load() == job->count) finished.notify_all();
        }
    }

    // Starts workers until there are wanted of them (or the system refuses
    // one); under the lock.
    void Grow(int wanted)
    {
        for (wanted = std::min(wanted, kMaxWorkers); workers < wanted; ++workers)
        {
            try
            {
                std::thread(&Pool::Work, this).detach();
            }
            catch (const std::system_error&)
            {
                return;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake, finished;
    std::list<Job*> jobs;
    std::atomic<unsigned> posted{0};  // jobs posted so far
    int workers = 0;
    int sleeping = 0;  // workers waiting on wake
};

Pool* Pool::current = nullptr;

}  // namespace

void CWorkerPool::Run(std::size_t count, int threads, const std::function<void(std::size_t)>& run)
{
    if (count == 0) return;
    if (threads <= 1 || count == 1)
    {
        for (std::size_t k = 0; k < count; ++k) run(k);
        return;
    }
    Pool::Instance().Run(count, threads, run);
}
