// velmora-rectify: undistorts or rectifies whole stereo sequences, pair by
// pair on every core, through maps built once from a calibration file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "calibration/StereoRig.h"
#include "capture/CaptureFactory.h"
#include "capture/PairList.h"
#include "cli/BatchRunner.h"
#include "cli/Interruption.h"
#include "cli/JobPlan.h"
#include "cli/Manifest.h"
#include "cli/ManifestCheck.h"
#include "cli/OptionParser.h"
#include "cli/ProgressReporter.h"
#include "cli/RectifiedDescription.h"
#include "cli/RectifyOptions.h"
#include "cli/RigOptions.h"
#include "image/ErrorSink.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

namespace fs = std::filesystem;

namespace {

const int kExitSkipped = 1;
const int kExitUsage = 2;
const int kExitInterrupted = 130;

int Fail(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n", problem.c_str());
    return kExitUsage;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

JobPlan::ExistingOutputs ExistingOutputsOf(const RectifyOptions::Options& o)
{
    if (o.overwrite) return JobPlan::ExistingOutputs::Replace;
    return o.resume ? JobPlan::ExistingOutputs::Keep : JobPlan::ExistingOutputs::Refuse;
}

// What the run is fed by: the pairs of files of two folders or two images,
// their outputs planned, or the capture of any other source.
struct Feed
{
    std::vector<JobPlan::Job> jobs;
    std::unique_ptr<CVideoCaptureInterface> capture;
    int total = 0;
};

// A capture source's frames against the rig; the rig takes their size when
// its file has none. The exit code on failure, otherwise 0.
int CheckCapture(const RectifyOptions::Options& o, const CaptureFactory::Source& source, bool sized,
                 CStereoRig& rig, Feed& feed)
{
    feed.capture = CaptureFactory::Make(source);
    {
        CErrorSink sink;  // the capture names what failed
        if (!feed.capture->Open()) return Fail(sink.Message());
    }
    const int width = feed.capture->QueryWidth(), height = feed.capture->QueryHeight();
    std::string error;
    if (!sized && !rig.SetImageSize(width, height, error)) return Fail(CaptureFactory::PathOf(source, 0) + ": " + error);
    for (int k = 0; k < 2; ++k)
    {
        const std::string mismatch = rig.SizeMismatch(k, width, height);
        if (!mismatch.empty()) return Fail(CaptureFactory::PathOf(source, k) + ": " + mismatch);
    }
    // A run again into the same folder is refused at once, not pair by pair.
    if (!o.overwrite && !o.resume)
        for (int k = 0; k < 2; ++k)
        {
            const std::string existing = JobPlan::Existing(JobPlan::NumberedPath(o.out, o.format, k, o.shardIndex));
            if (!existing.empty()) return Fail(existing);
        }
    const int64_t frames = feed.capture->QueryFrameCount();
    feed.total = static_cast<int>(std::max<int64_t>(0, (frames - o.shardIndex + o.shardCount - 1) / o.shardCount));
    return 0;
}

// Pairs of files: listed, sharded and planned; the rig takes the first
// pair's size when its file has none. The exit code on failure, otherwise 0.
int PlanFiles(const RectifyOptions::Options& o, bool sized, CStereoRig& rig, Feed& feed)
{
    CPairList list;
    std::string error;
    if (!list.Collect(o.left, o.right, error)) return Fail(error);
    list.KeepShard(o.shardIndex, o.shardCount);
    if (!JobPlan::Plan(list, o.out, o.format, ExistingOutputsOf(o), feed.jobs, error)) return Fail(error);
    feed.total = static_cast<int>(feed.jobs.size());
    if (sized) return 0;
    if (feed.jobs.empty()) return Fail(o.calibrations[0] + ": " + CStereoRig::kNoImageSize + " and no pair gives it");
    ImageHeader first;
    if (!ImageFiles::ReadHeader(feed.jobs[0].inputs.left, first, error)) return Fail(error);
    if (!rig.SetImageSize(first.width, first.height, error)) return Fail(feed.jobs[0].inputs.left + ": " + error);
    return 0;
}

int Run(const RectifyOptions::Options& o)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(o.calibrations, rig, error, o.pair)) return Fail(error);
    // Images taken at another resolution: the calibration carried there.
    if (o.scaleGiven && !rig.Scaled(o.scale, rig, error))
        return Fail(o.calibrations[0] + ": --scale: " + error);
    const bool rectifying = o.mode != CStereoMapper::Mode::Undistort;
    if (o.alphaGiven || o.fovGiven || !rectifying) rig.ForgetRectification();
    auto Rectify = [&]() {
        std::string reason;
        if (o.alphaGiven || o.fovGiven ||
            (rectifying && !rig.rectified && rig.maps != CStereoRig::MapSource::VelmoraFile))
            if (!rig.ComputeRectification(o.alpha, reason, o.fov)) return Fail(rig.CannotRectify(reason));
        if (rig.cameras[0].width != rig.cameras[1].width || rig.cameras[0].height != rig.cameras[1].height)
            if (rectifying)
                return Fail(rig.CannotRectify(std::string(CStereoRig::kSizesDiffer)));
        return 0;
    };
    // A file without the image size takes it from the first pair, which
    // any rectification to compute needs.
    const bool sized = rig.HasImageSize();
    if (sized)
        if (const int failed = Rectify()) return failed;

    Feed feed;
    const CaptureFactory::Source source = CaptureFactory::FromPaths(o.left, o.right);
    const bool files = source.kind == CaptureFactory::Kind::ImagePair || source.kind == CaptureFactory::Kind::FolderPair;
    if (const int failed = files ? PlanFiles(o, sized, rig, feed) : CheckCapture(o, source, sized, rig, feed))
        return failed;
    if (!sized)
        if (const int failed = Rectify()) return failed;

    const std::string description = RectifiedDescription::Text(rig, o.mode, o.modeName);
    const std::string descriptionPath = (fs::path(o.out) / "rectified.yaml").string();
    std::error_code code;
    // Another shard of the same run writes the same text: that is no clash.
    if (!o.overwrite && fs::exists(descriptionPath, code) && ReadText(descriptionPath) != description)
        return Fail(descriptionPath + " exists and describes another rectification (--overwrite replaces it)");

    CStereoMapper mapper(o.mode, !o.nearest);
    {
        // A line reported while building means a map is missing, whatever Build says.
        CErrorSink sink;
        if (!mapper.Build(rig) || !sink.Lines().empty())
            return Fail(o.calibrations[0] + ": the maps cannot be built from this calibration (" + sink.Message() +
                        ")");
    }

    for (const char* side : {"left", "right"})
    {
        const fs::path folder = fs::path(o.out) / side;
        fs::create_directories(folder, code);
        if (!fs::is_directory(folder, code)) return Fail(folder.string() + ": cannot create the folder");
    }
    COutputFile descriptionFile(descriptionPath);
    descriptionFile.Write(description.data(), description.size());
    if (!descriptionFile.Commit()) return Fail(descriptionPath + ": cannot write: " + descriptionFile.Error());
    CManifest manifest(o.out, o.shardIndex, o.shardCount);
    if (!manifest.Start(o.resume, error)) return Fail(error);

    const CProgressReporter::Style style = o.quiet                ? CProgressReporter::Style::Quiet
                                           : isatty(STDERR_FILENO) ? CProgressReporter::Style::Bar
                                                                   : CProgressReporter::Style::Summary;
    CProgressReporter reporter(style, feed.total);
    Interruption::Catch();
    reporter.Start();
    CBatchRunner::Settings settings;
    settings.threads = o.threads;
    settings.writeOptions = o.writeOptions;
    settings.out = o.out;
    settings.format = o.format;
    settings.existing = ExistingOutputsOf(o);
    settings.shardIndex = o.shardIndex;
    settings.shardCount = o.shardCount;
    settings.sources[0] = o.left;
    settings.sources[1] = o.right;
    // Decoded pairs in hand: one per worker and one being decoded, with no
    // more workers than processors, however many threads were asked for.
    settings.capturedInFlight = std::min(o.threads, RectifyOptions::UsableProcessors()) + 1;
    CBatchRunner runner(settings, rig, mapper, reporter, manifest, Interruption::Requested);
    bool sourceWhole = true;
    int captured = -1;
    if (feed.capture)
        sourceWhole = runner.Run(*feed.capture, captured);
    else
        runner.Run(feed.jobs);
    const bool interrupted = Interruption::Requested();
    reporter.Finish(interrupted);
    // Also when stopped: a resumed run finds the lines of what was written.
    const bool listed = manifest.Finish(error);
    if (!listed) std::fprintf(stderr, "error: %s\n", error.c_str());
    if (interrupted)
    {
        const std::string kept = reporter.Kept() > 0 ? ", " + std::to_string(reporter.Kept()) + " kept" : "";
        std::fprintf(stderr, "interrupted: %d of %d pairs written%s\n", reporter.Done(), feed.total, kept.c_str());
        return kExitInterrupted;
    }
    if (captured == 0) return Fail("no pair of frames could be taken from " + o.left + " and " + o.right);
    return reporter.Skipped() > 0 || !sourceWhole || !listed ? kExitSkipped : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (COptionParser::AnswersHelpOrVersion(args, RectifyOptions::kHelp + RectifyOptions::kUsage,
                                            "velmora-rectify", VELMORA_VERSION))
        return 0;
    RectifyOptions::Options options;
    const std::string problem = RectifyOptions::Parse(args, options);
    if (!problem.empty())
    {
        std::fprintf(stderr, "error: %s\n%s", problem.c_str(), RectifyOptions::kUsage.c_str());
        return kExitUsage;
    }
    if (!options.verify.empty()) return ManifestCheck::Run(options.verify, options.threads, options.quiet);
    return Run(options);
}
