#include "cli/BatchRunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "calibration/StereoRig.h"
#include "capture/VideoCaptureInterface.h"
#include "cli/ProgressReporter.h"
#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "mapping/StereoMapper.h"

// One pair in hand: a job whose files the worker reads, or the images of a
// capture's pair and their numbered outputs.
struct CBatchRunner::Pair
{
    const JobPlan::Job* job = nullptr;
    std::unique_ptr<CPixelImage> images[2];
    std::string outputs[2];
};

// One worker's images, reused from pair to pair.
struct CBatchRunner::Workspace
{
    CPixelImage inputs[2];
    std::unique_ptr<CPixelImage> outputs[2];
};

CBatchRunner::CBatchRunner(const Settings& settings_, const CStereoRig& rig_, const CStereoMapper& mapper_,
                           CProgressReporter& reporter_, std::function<bool()> stop_)
    : settings(settings_), rig(rig_), mapper(mapper_), reporter(reporter_), stop(std::move(stop_))
{
}

CBatchRunner::~CBatchRunner() = default;

std::vector<std::thread> CBatchRunner::StartWorkers(int count, const Take& take)
{
    auto work = [this, take] {
        Workspace space;
        // Once stopped, what take still hands out is dropped unwritten.
        while (std::unique_ptr<Pair> pair = take())
        {
            if (stop()) continue;
            if (Process(*pair, space))
                reporter.PairDone();
            else
                reporter.PairSkipped();
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i) workers.emplace_back(work);
    return workers;
}

namespace {

void Join(std::vector<std::thread>& threads)
{
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

void CBatchRunner::Run(const std::vector<JobPlan::Job>& jobs)
{
    std::atomic<size_t> next(0);
    const int count = std::min<int>(settings.threads, std::max<int>(1, static_cast<int>(jobs.size())));
    std::vector<std::thread> workers = StartWorkers(count, [&]() -> std::unique_ptr<Pair> {
        const size_t index = stop() ? jobs.size() : next++;
        if (index >= jobs.size()) return nullptr;
        auto pair = std::make_unique<Pair>();
        pair->job = &jobs[index];
        return pair;
    });
    Join(workers);
}

bool CBatchRunner::Run(CVideoCaptureInterface& capture, int& captured)
{
    std::mutex mutex;
    std::condition_variable ready, room;
    std::deque<std::unique_ptr<Pair>> queue;
    bool ended = false;
    std::vector<std::thread> workers = StartWorkers(settings.threads, [&]() -> std::unique_ptr<Pair> {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return ended || !queue.empty(); });
        if (queue.empty()) return nullptr;
        std::unique_ptr<Pair> pair = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        room.notify_one();
        return pair;
    });
    const size_t inFlight = 2 * static_cast<size_t>(settings.threads);
    const int width = capture.QueryWidth(), height = capture.QueryHeight();
    const ImageType type = static_cast<ImageType>(capture.QueryImageType());
    // What the source reports (damaged frames, its end) goes through the
    // reporter, clear of the bar.
    CErrorSink sink;
    bool whole = true;
    for (captured = 0; !stop(); ++captured)
    {
        const int number = captured;
        auto pair = std::make_unique<Pair>();
        for (auto& image : pair->images) image = std::make_unique<CPixelImage>(width, height, type);
        CPixelImage* images[2] = {pair->images[0].get(), pair->images[1].get()};
        const bool got = capture.CaptureImage(images);
        for (const std::string& line : sink.Lines()) reporter.Error(line);
        sink.Clear();
        if (!got)
        {
            const std::string problem = capture.ReachedEnd() ? capture.QueryEndProblem() : "";
            if (!problem.empty()) reporter.Error("error: " + problem);
            whole = capture.ReachedEnd() && problem.empty();
            break;
        }
        if (number % settings.shardCount != settings.shardIndex) continue;
        for (int k = 0; k < 2; ++k) pair->outputs[k] = JobPlan::NumberedPath(settings.out, settings.format, k, number);
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return queue.size() < inFlight; });
        queue.push_back(std::move(pair));
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    ready.notify_all();
    Join(workers);
    return whole;
}

bool CBatchRunner::Skip(const std::string& error)
{
    reporter.Error("error: " + error + "; pair skipped");
    return false;
}

bool CBatchRunner::Process(Pair& pair, Workspace& space)
{
    CPixelImage* inputs[2] = {pair.images[0].get(), pair.images[1].get()};
    const std::string* outputs = pair.outputs;
    if (pair.job != nullptr)
    {
        // A planned pair: its outputs were checked, its files are read here.
        const std::string* paths[2] = {&pair.job->inputs.left, &pair.job->inputs.right};
        for (int k = 0; k < 2; ++k)
        {
            // The size is judged from the header: a file of another size is
            // never decoded, so a worker holds no more than the rig's images.
            std::string error;
            const auto fits = [&](const ImageHeader& header) {
                return rig.SizeMismatch(k, header.width, header.height);
            };
            if (!ImageFiles::Read(*paths[k], space.inputs[k], error, fits)) return Skip(error);
            inputs[k] = &space.inputs[k];
        }
        outputs = pair.job->outputs;
    }
    else if (!settings.overwrite)
        for (int k = 0; k < 2; ++k)
        {
            const std::string existing = JobPlan::Existing(outputs[k]);
            if (!existing.empty()) return Skip(existing);
        }
    for (int k = 0; k < 2; ++k)
    {
        std::unique_ptr<CPixelImage>& output = space.outputs[k];
        if (!output || !output->HasSameFormat(inputs[k])) output.reset(new CPixelImage(inputs[k]));
        mapper.ApplyOne(k, inputs[k], output.get());
        inputs[k]->ReleasePixels();  // not needed while encoding
    }
    std::string error;
    return ImageFiles::WritePair(outputs[0], *space.outputs[0], outputs[1], *space.outputs[1], settings.writeOptions,
                                 error) ||
           Skip(error);
}
