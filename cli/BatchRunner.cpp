/*
 * Takes stereo pairs from a list of planned jobs or from a running capture, maps both images on
 * worker threads, writes the results and enters them in the manifest. Both forms of Run start the
 * same worker loop and differ in the callback that hands it pairs; a null pair ends a worker. In a
 * capture the calling thread decodes while frame buffers circulate: free list, decoder, queue,
 * worker, free list, all under one mutex. The callbacks refer to locals of Run, so the workers
 * must be joined before it returns.
 */
#include "cli/BatchRunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "calibration/StereoRig.h"
#include "capture/VideoCaptureInterface.h"
#include "cli/Manifest.h"
#include "cli/ProgressReporter.h"
#include "image/BothSides.h"
#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "mapping/StereoMapper.h"

// One of a capture's buffers: a pair's decoded frames, which travel with it.
struct CBatchRunner::Frames
{
    std::unique_ptr<CPixelImage> images[2];
};

// One pair in hand: a job whose files the worker reads, or a capture's pair
// in one of the run's buffers, with its numbered outputs.
struct CBatchRunner::Pair
{
    // Null for a capture's pair. Process goes by this pointer to tell the two kinds apart, and a
    // planned pair leaves frames null.
    const JobPlan::Job* job = nullptr;
    Frames* frames = nullptr;
    int64_t order = 0;  // its place in the sequence
    // Filled for a capture's pair only; a planned pair uses the paths in its job.
    std::string outputs[2];
};

// A worker's images, reused from pair to pair.
struct CBatchRunner::Workspace
{
    CPixelImage inputs[2];
    std::unique_ptr<CPixelImage> outputs[2];
};

// Rig, mapper, reporter and manifest are used by the workers during a run, so they must stay alive
// until it has returned.
CBatchRunner::CBatchRunner(const Settings& settings_, const CStereoRig& rig_, const CStereoMapper& mapper_,
                           CProgressReporter& reporter_, CManifest& manifest_, std::function<bool()> stop_)
    : settings(settings_), rig(rig_), mapper(mapper_), reporter(reporter_), manifest(manifest_),
      stop(std::move(stop_))
{
}

CBatchRunner::~CBatchRunner() = default;

// release may be null when take hands out no pair with frames, since it is called for those alone.
std::vector<std::thread> CBatchRunner::StartWorkers(int count, const Take& take, const Release& release)
{
    auto work = [this, take, release] {
        Workspace space;
        // Once stopped, what take still hands out is dropped unwritten.
        while (std::unique_ptr<Pair> pair = take())
        {
            if (!stop())
            {
                if (Process(*pair, space))
                    reporter.PairDone();
                else
                    reporter.PairSkipped();
            }
            // Dropped pairs give their buffer back too: the capturing thread may be waiting for a
            // free one and would otherwise never wake to see the stop.
            if (pair->frames != nullptr) release(pair->frames);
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

// Books a pair whose outputs stay as they are on disk; if the manifest cannot take it, it counts
// as skipped.
void CBatchRunner::Keep(int64_t order, const std::string inputs[2], const std::string outputs[2])
{
    std::string error;
    if (manifest.Keep(order, inputs, outputs, error))
        reporter.PairKept();
    else
    {
        reporter.Error("error: " + error);
        reporter.PairSkipped();
    }
}

void CBatchRunner::Run(const std::vector<JobPlan::Job>& jobs)
{
    // Indices into jobs, so that a pair's order stays its place in the whole list even when kept
    // ones are left out.
    std::vector<size_t> pending;
    for (size_t i = 0; i < jobs.size() && !stop(); ++i)
    {
        if (!jobs[i].kept || manifest.ListsOtherwise(jobs[i].outputs))
        {
            pending.push_back(i);
            continue;
        }
        const std::string inputs[2] = {jobs[i].inputs.left, jobs[i].inputs.right};
        Keep(static_cast<int64_t>(i), inputs, jobs[i].outputs);
    }
    std::atomic<size_t> next(0);
    // With 8 threads, 3 pending pairs give 3 workers and, as 8 >= 6, both sides at once; 5 pairs
    // give 5 workers and one side after the other. With nothing pending a single worker starts,
    // gets null and ends.
    const int count = std::min<int>(settings.threads, std::max<int>(1, static_cast<int>(pending.size())));
    // Fewer pairs than threads (one large pair, say): each pair's two sides
    // are read, mapped, encoded and hashed at once.
    bothSidesAtOnce = settings.threads >= 2 * count;
    std::vector<std::thread> workers = StartWorkers(
        count,
        [&]() -> std::unique_ptr<Pair> {
            // The atomic increment gives no index to two workers; running past the end is
            // harmless, as the next line turns it into null.
            const size_t index = stop() ? pending.size() : next++;
            if (index >= pending.size()) return nullptr;
            auto pair = std::make_unique<Pair>();
            pair->job = &jobs[pending[index]];
            pair->order = static_cast<int64_t>(pending[index]);
            return pair;
        },
        nullptr);
    Join(workers);
}

// True when the source ended without a problem or the run was stopped. captured counts the pairs
// decoded, including those kept or left to other shards; the failed capture that ends the loop is
// not counted.
bool CBatchRunner::Run(CVideoCaptureInterface& capture, int& captured)
{
    std::mutex mutex;
    std::condition_variable ready, room;
    std::deque<std::unique_ptr<Pair>> queue;
    bool ended = false;
    // The buffers bound the memory: a worker holds one while it maps its
    // pair, the decoder fills another meanwhile.
    const int buffers = std::max(2, settings.capturedInFlight);
    // Never resized after this, because free and the queued pairs hold pointers into it.
    std::vector<Frames> all(static_cast<size_t>(buffers));
    std::vector<Frames*> free;
    for (Frames& frames : all) free.push_back(&frames);
    auto release = [&](Frames* frames) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            free.push_back(frames);
        }
        room.notify_one();
    };
    // With 4 buffers at most 3 workers start, however many threads are set, so one buffer is left
    // for the decoder even when all of them are busy.
    std::vector<std::thread> workers = StartWorkers(
        std::min(settings.threads, buffers - 1),
        [&]() -> std::unique_ptr<Pair> {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return ended || !queue.empty(); });
            // Empty after the wait means ended; pairs queued before the end are still handed out
            // first.
            if (queue.empty()) return nullptr;
            std::unique_ptr<Pair> pair = std::move(queue.front());
            queue.pop_front();
            return pair;
        },
        release);
    const int width = capture.QueryWidth(), height = capture.QueryHeight();
    const ImageType type = static_cast<ImageType>(capture.QueryImageType());
    // What the source reports (damaged frames, its end) goes through the
    // reporter, clear of the bar.
    CErrorSink sink;
    bool whole = true;
    for (captured = 0; !stop(); ++captured)
    {
        const int number = captured;
        Frames* frames = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Decoding pauses here when the workers fall behind.
            room.wait(lock, [&] { return !free.empty(); });
            frames = free.back();
            free.pop_back();
        }
        for (auto& image : frames->images)
            if (!image) image = std::make_unique<CPixelImage>(width, height, type);
        CPixelImage* images[2] = {frames->images[0].get(), frames->images[1].get()};
        const bool got = capture.CaptureImage(images);
        // Passed on before the result is looked at, so the source's own messages come ahead of the
        // end problem.
        for (const std::string& line : sink.Lines()) reporter.Error(line);
        sink.Clear();
        if (!got)
        {
            release(frames);
            const std::string problem = capture.ReachedEnd() ? capture.QueryEndProblem() : "";
            if (!problem.empty()) reporter.Error("error: " + problem);
            whole = capture.ReachedEnd() && problem.empty();
            break;
        }
        auto pair = std::make_unique<Pair>();
        for (int k = 0; k < 2; ++k) pair->outputs[k] = JobPlan::NumberedPath(settings.out, settings.format, k, number);
        // Numbers run over the whole capture, so shards agree on file names: with 3 shards, index
        // 1 takes 1, 4, 7. The others are decoded all the same to move the source on.
        const bool ours = number % settings.shardCount == settings.shardIndex;
        const bool kept = ours && settings.existing == JobPlan::ExistingOutputs::Keep &&
                          JobPlan::BothPresent(pair->outputs) && !manifest.ListsOtherwise(pair->outputs);
        if (!ours || kept)
        {
            // No worker will see this pair, so its buffer goes back here.
            release(frames);
            if (kept) Keep(number, settings.sources, pair->outputs);
            continue;
        }
        pair->frames = frames;
        pair->order = number;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(pair));
        }
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, or a worker that has just found the queue empty could miss the
        // wake-up and sleep for good.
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

// True only once both outputs are written and the manifest has the pair.
bool CBatchRunner::Process(Pair& pair, Workspace& space)
{
    const std::string* outputs = pair.outputs;
    const std::string* names = settings.sources;
    std::string jobInputs[2];
    if (pair.job != nullptr)
    {
        // A planned pair: its outputs were checked, its files are read here.
        jobInputs[0] = pair.job->inputs.left;
        jobInputs[1] = pair.job->inputs.right;
        names = jobInputs;
        outputs = pair.job->outputs;
    }
    else if (settings.existing == JobPlan::ExistingOutputs::Refuse)
        for (int k = 0; k < 2; ++k)
        {
            // A capture's outputs are checked here, before any mapping, as their numbers arise
            // only while it runs.
            const std::string existing = JobPlan::Existing(outputs[k]);
            if (!existing.empty()) return Skip(existing);
        }
    // May run for both sides at the same time, so it writes only to entries of its own index k.
    const auto side = [&](int k, std::string& reason) {
        CPixelImage* input = pair.frames != nullptr ? pair.frames->images[k].get() : &space.inputs[k];
        if (pair.job != nullptr)
        {
            // The size is judged from the header: a file of another size is
            // never decoded, so a worker holds no more than the rig's images.
            const auto fits = [&](const ImageHeader& header) {
                return rig.SizeMismatch(k, header.width, header.height);
            };
            if (!ImageFiles::Read(jobInputs[k], *input, reason, fits)) return false;
        }
        std::unique_ptr<CPixelImage>& output = space.outputs[k];
        if (!output || !output->HasSameFormat(input)) output.reset(new CPixelImage(input));
        mapper.ApplyOne(k, input, output.get());
        // Not needed while encoding; a capture's buffer is kept for its next pair.
        if (pair.job != nullptr) input->ReleasePixels();
        return true;
    };
    std::string error;
    if (!BothSides(bothSidesAtOnce, side, error)) return Skip(error);
    if (!ImageFiles::WritePair(outputs[0], *space.outputs[0], outputs[1], *space.outputs[1], settings.writeOptions,
                               error, bothSidesAtOnce))
        return Skip(error);
    // Comes after the writing, so a pair that failed earlier is never added.
    if (manifest.Add(pair.order, names, outputs, error, bothSidesAtOnce)) return true;
    reporter.Error("error: " + error);
    return false;
}
