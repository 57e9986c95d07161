#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/JobPlan.h"
#include "io/ImageFiles.h"

class CManifest;
class CProgressReporter;
class CStereoMapper;
class CStereoRig;
class CVideoCaptureInterface;

// One batch of pairs mapped and written on a pool of workers, fed either by
// a list of file pairs (each worker reads its pair itself) or by any
// capture source (its pairs decoded in order on the calling thread into a
// fixed set of buffers, written as numbered pairs). A pair once started is
// finished, both files or neither, and its line goes to the manifest; a bad
// pair is named through the reporter and skipped. When stop says so, no new
// pair is started.
class CBatchRunner
{
public:
    struct Settings
    {
        int threads = 1;
        ImageFiles::WriteOptions writeOptions;
        // Numbered pairs: the folder and format (Unknown: PNG), what
        // becomes of existing outputs, and every shardCount-th pair from
        // shardIndex kept.
        std::string out;
        ImageFiles::Format format = nullptr;
        JobPlan::ExistingOutputs existing = JobPlan::ExistingOutputs::Refuse;
        int shardIndex = 0;
        int shardCount = 1;
        // Of a capture source, its files as the manifest names them.
        std::string sources[2];
        // How many pairs of a capture source are decoded and in hand at
        // most, whatever the thread count: the workers are no more than
        // one fewer.
        int capturedInFlight = 2;
    };

    CBatchRunner(const Settings& settings, const CStereoRig& rig, const CStereoMapper& mapper,
                 CProgressReporter& reporter, CManifest& manifest, std::function<bool()> stop);
    ~CBatchRunner();

    CBatchRunner(const CBatchRunner&) = delete;
    CBatchRunner& operator=(const CBatchRunner&) = delete;

    // Pairs of files whose outputs were planned (JobPlan::Plan); kept jobs
    // go to the manifest as they are.
    void Run(const std::vector<JobPlan::Job>& jobs);
    // The pairs of an opened capture until it ends or fails: false when it
    // failed, or its end left frames unpaired (said through the reporter).
    // captured: the pairs it gave, those of other shards included.
    bool Run(CVideoCaptureInterface& capture, int& captured);

private:
    struct Frames;
    struct Pair;
    struct Workspace;

    using Take = std::function<std::unique_ptr<Pair>()>;
    using Release = std::function<void(Frames*)>;
    // count workers, each taking pairs from take until it has none; a pair
    // that came in a buffer of the capture's goes back through release.
    std::vector<std::thread> StartWorkers(int count, const Take& take, const Release& release);
    bool Process(Pair& pair, Workspace& space);
    bool Skip(const std::string& error);
    // A pair whose outputs were there: its manifest line, and counted.
    void Keep(int64_t order, const std::string inputs[2], const std::string outputs[2]);

    Settings settings;
    const CStereoRig& rig;
    const CStereoMapper& mapper;
    CProgressReporter& reporter;
    CManifest& manifest;
    std::function<bool()> stop;
    // A pair's two sides on two threads (a run with threads to spare).
    bool bothSidesAtOnce = false;
};
