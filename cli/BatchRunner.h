#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/JobPlan.h"
#include "io/ImageFiles.h"

class CProgressReporter;
class CStereoMapper;
class CStereoRig;
class CVideoCaptureInterface;

// One batch of pairs mapped and written on a pool of workers, fed either by
// a list of file pairs (each worker reads its pair itself) or by any
// capture source (its pairs decoded in order on the calling thread, a few
// per worker in flight at most, written as numbered pairs). A pair once
// started is finished, both files or neither; a bad pair is named through
// the reporter and skipped. When stop says so, no new pair is started.
class CBatchRunner
{
public:
    struct Settings
    {
        int threads = 1;
        ImageFiles::WriteOptions writeOptions;
        // Numbered pairs: the folder and format (Unknown: PNG), whether an
        // existing output is replaced, and every shardCount-th pair from
        // shardIndex kept.
        std::string out;
        ImageFiles::Format format = nullptr;
        bool overwrite = false;
        int shardIndex = 0;
        int shardCount = 1;
    };

    CBatchRunner(const Settings& settings, const CStereoRig& rig, const CStereoMapper& mapper,
                 CProgressReporter& reporter, std::function<bool()> stop);
    ~CBatchRunner();

    CBatchRunner(const CBatchRunner&) = delete;
    CBatchRunner& operator=(const CBatchRunner&) = delete;

    // Pairs of files whose outputs were planned (JobPlan::Plan).
    void Run(const std::vector<JobPlan::Job>& jobs);
    // The pairs of an opened capture until it ends or fails: false when it
    // failed, or its end left frames unpaired (said through the reporter).
    // captured: the pairs it gave, those of other shards included.
    bool Run(CVideoCaptureInterface& capture, int& captured);

private:
    struct Pair;
    struct Workspace;

    using Take = std::function<std::unique_ptr<Pair>()>;
    // count workers, each taking pairs from take until it has none.
    std::vector<std::thread> StartWorkers(int count, const Take& take);
    bool Process(Pair& pair, Workspace& space);
    bool Skip(const std::string& error);

    Settings settings;
    const CStereoRig& rig;
    const CStereoMapper& mapper;
    CProgressReporter& reporter;
    std::function<bool()> stop;
};
