#include "mapping/WorkerPool.h"

#include <algorithm>
#include <atomic>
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

// One call's runs. It lives on its caller's stack: the caller returns only
// once every run is done and no worker holds it any more.
struct Job
{
    const std::function<void(std::size_t)>* run;
    std::size_t count;
    std::atomic<std::size_t> next;  // the next run to take
    std::size_t done;               // runs returned; under the pool's lock
    int helpers;                    // workers that may still join
    int active;                     // workers holding the job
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
        {
            std::lock_guard<std::mutex> lock(mutex);
            Grow(job.helpers);
            at = jobs.insert(jobs.end(), &job);
        }
        for (int k = 0; k < job.helpers; ++k) wake.notify_one();
        const std::size_t mine = Take(job);
        std::unique_lock<std::mutex> lock(mutex);
        job.done += mine;
        finished.wait(lock, [&] { return job.done == job.count && job.active == 0; });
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
            Job* job;
            wake.wait(lock, [&] { return (job = Open()) != nullptr; });
            --job->helpers;
            ++job->active;
            lock.unlock();
            const std::size_t mine = Take(*job);
            lock.lock();
            job->done += mine;
            if (--job->active == 0 && job->done == job->count) finished.notify_all();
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
    int workers = 0;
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
