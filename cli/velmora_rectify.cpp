// velmora-rectify: undistorts or rectifies whole stereo sequences, pair by
// pair on every core, through maps built once from a calibration file.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "calibration/StereoRig.h"
#include "cli/PairList.h"
#include "cli/ProgressReporter.h"
#include "capture/VideoFileCapture.h"
#include "image/ErrorSink.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "io/FormatSupport.h"
#include "io/ImageFiles.h"
#include "io/OpenCvStorage.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

namespace fs = std::filesystem;

namespace {

// An option's help: its text from column 21 on, in lines of at most 80 columns.
std::string OptionHelp(const std::string& option, const std::string& text)
{
    const size_t column = 21, width = 80;
    std::string help = option + std::string(column - option.size(), ' ');
    size_t length = column;
    std::istringstream words(text);
    for (std::string word; words >> word;)
    {
        const bool lineStart = length == column;
        if (!lineStart && length + 1 + word.size() > width)
        {
            help += "\n" + std::string(column, ' ');
            length = column;
        }
        else if (!lineStart)
        {
            help += ' ';
            ++length;
        }
        help += word;
        length += word.size();
    }
    return help + "\n";
}

const std::string kUsage =
    "usage: velmora-rectify --calib FILE [--calib FILE2] --left L --right R -o OUT\n"
    "                       [--mode rectify|undistort|rectify-only] [--nearest] [--alpha A]\n"
    "                       [--format same|" + ImageFiles::FormatList(ImageFiles::Listing::Names, "|", "|") +
    "] [--threads N] [--shard K/N]\n"
    "                       [--overwrite] [--quiet] [--png-level 0-9] [--jpeg-quality 1-100]\n";

const std::string kHelp =
    "velmora-rectify: undistorts or rectifies stereo pairs, folder by folder.\n"
    "\n"
    "L and R are two folders, whose images (" + ImageFiles::FormatList(ImageFiles::Listing::Titles, ", ", ", ") +
    ") are paired by\n"
    "sorted name, or two image files. The results go to OUT/left/ and OUT/right/\n"
    "under the input names. L and R may also be two video files (any format FFmpeg\n"
    "decodes), a recording of the rig: its frames, paired by presentation time,\n"
    "go out as numbered pairs, 000000.png, 000001.png, ... (PNG unless --format\n"
    "says otherwise). OUT/rectified.yaml (OpenCV FileStorage) records the\n"
    "rectified camera matrix, the baseline and Q for the tools that come next.\n"
    "\n"
    "  --calib FILE       the rig: the toolkit's calibration file, OpenCV FileStorage\n"
    "                     YAML/XML (one file, or intrinsics and extrinsics), two ROS\n"
    "                     camera_info files, or a Kalibr camchain.yaml\n"
    "  --mode M           rectify (default: undistortion folded into the rectifying\n"
    "                     map), undistort, or rectify-only (the lens ignored)\n"
    "  --nearest          nearest-pixel sampling instead of bilinear\n"
    "  --alpha A          recompute the rectification: 0 keeps only pixels valid in\n"
    "                     both images, 1 every source pixel (a rig without one gets\n"
    "                     alpha 0)\n" +
    OptionHelp("  --format F", "output format: same as the input (default), " +
                                   ImageFiles::FormatList(ImageFiles::Listing::MarkedNames, ", ", " or ")) +
    "  --png-level N      PNG compression level, 0 to 9 (default 1)\n"
    "  --jpeg-quality Q   JPEG quality, 1 to 100 (default 95)\n"
    "  --threads N        workers (default: one per core)\n"
    "  --shard K/N        only every N-th pair, starting at pair K (0 <= K < N), so\n"
    "                     that N independent jobs share one sequence\n"
    "  --overwrite        replace existing outputs\n"
    "  --quiet            no progress bar and no summary line\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 all pairs written; 1 some pairs skipped (each is named on\n"
    "stderr); 2 bad usage, calibration or inputs, nothing written; 130 interrupted\n"
    "(every file present is whole).\n";

const int kExitSkipped = 1;
const int kExitUsage = 2;
const int kExitInterrupted = 130;

volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void OnInterrupt(int signal)
{
    interruptSignal = signal;
    // A second Ctrl-C ends the program at once.
    std::signal(signal, SIG_DFL);
}

struct Options
{
    std::vector<std::string> calibrations;
    std::string left, right, out;
    CStereoMapper::Mode mode = CStereoMapper::Mode::Rectify;
    std::string modeName = "rectify";
    bool nearest = false;
    bool alphaGiven = false;
    double alpha = 0;
    ImageFiles::Format format = nullptr;  // none: same as the input
    ImageFiles::WriteOptions writeOptions;
    int threads = 0;
    int shardIndex = 0, shardCount = 1;
    bool overwrite = false;
    bool quiet = false;
};

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), kUsage.c_str());
    return kExitUsage;
}

int Fail(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n", problem.c_str());
    return kExitUsage;
}

// A whole decimal number within [low, high].
bool ParseInt(const std::string& text, int low, int high, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// -1 when the run goes ahead, otherwise the exit code.
int ParseOptions(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos)
        {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        const bool flag = name == "--nearest" || name == "--overwrite" || name == "--quiet";
        const bool takesValue =
            name == "--calib" || name == "--left" || name == "--right" || name == "-o" ||
            name == "--output" || name == "--mode" || name == "--alpha" || name == "--format" ||
            name == "--threads" || name == "--shard" || name == "--png-level" ||
            name == "--jpeg-quality";
        if (!flag && !takesValue)
            return name[0] == '-' ? Usage("unknown option " + name) : Usage("unexpected argument " + name);
        if (flag && hasValue) return Usage(name + " takes no value");
        if (takesValue && !hasValue)
        {
            if (i + 1 >= args.size()) return Usage(name + " needs a value");
            value = args[++i];
        }

        if (name == "--nearest")
            o.nearest = true;
        else if (name == "--overwrite")
            o.overwrite = true;
        else if (name == "--quiet")
            o.quiet = true;
        else if (name == "--calib")
            o.calibrations.push_back(value);
        else if (name == "--left")
            o.left = value;
        else if (name == "--right")
            o.right = value;
        else if (name == "-o" || name == "--output")
            o.out = value;
        else if (name == "--mode")
        {
            const std::map<std::string, CStereoMapper::Mode> modes = {
                {"rectify", CStereoMapper::Mode::Rectify},
                {"undistort", CStereoMapper::Mode::Undistort},
                {"rectify-only", CStereoMapper::Mode::RectifyOnly}};
            if (!modes.count(value))
                return Usage("--mode takes rectify, undistort or rectify-only, not \"" + value + "\"");
            o.mode = modes.at(value);
            o.modeName = value;
        }
        else if (name == "--alpha")
        {
            char* end = nullptr;
            o.alpha = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(o.alpha >= 0 && o.alpha <= 1))
                return Usage("--alpha takes a number from 0 to 1, not \"" + value + "\"");
            o.alphaGiven = true;
        }
        else if (name == "--format")
        {
            o.format = value == "same" ? nullptr : ImageFiles::FormatNamed(value);
            if (value != "same" && o.format == nullptr)
                return Usage("--format takes same, " + ImageFiles::FormatList(ImageFiles::Listing::Names, ", ", " or ") +
                             ", not \"" + value + "\"");
        }
        else if (name == "--threads")
        {
            if (!ParseInt(value, 1, 1024, o.threads))
                return Usage("--threads takes a whole number from 1 to 1024, not \"" + value + "\"");
        }
        else if (name == "--png-level")
        {
            if (!ParseInt(value, 0, 9, o.writeOptions.pngLevel))
                return Usage("--png-level takes a whole number from 0 to 9, not \"" + value + "\"");
        }
        else if (name == "--jpeg-quality")
        {
            if (!ParseInt(value, 1, 100, o.writeOptions.jpegQuality))
                return Usage("--jpeg-quality takes a whole number from 1 to 100, not \"" + value + "\"");
        }
        else if (name == "--shard")
        {
            const size_t slash = value.find('/');
            const int kMax = 1000000;
            if (slash == std::string::npos || !ParseInt(value.substr(0, slash), 0, kMax, o.shardIndex) ||
                !ParseInt(value.substr(slash + 1), 1, kMax, o.shardCount) || o.shardIndex >= o.shardCount)
                return Usage("--shard takes K/N with 0 <= K < N, not \"" + value + "\"");
        }
    }
    if (o.calibrations.empty()) return Usage("--calib is required");
    if (o.left.empty() || o.right.empty()) return Usage("--left and --right are required");
    if (o.out.empty()) return Usage("-o OUT is required");
    if (o.threads == 0) o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}

std::string OutputPath(const std::string& folder, const std::string& input, ImageFiles::Format format)
{
    const fs::path name = fs::path(input).filename();
    if (format == nullptr) return (fs::path(folder) / name).string();
    return (fs::path(folder) / name.stem()).string() + ImageFiles::Extension(format);
}

// The path with links and dots resolved, so that two spellings of one file compare equal.
std::string Canonical(const std::string& path)
{
    std::error_code code;
    const fs::path canonical = fs::weakly_canonical(path, code);
    return code ? path : canonical.string();
}

// OUT/rectified.yaml: what a stereo matcher needs to turn the outputs'
// disparities into depth, in the calibration's unit.
std::string RectifiedDescription(const CStereoRig& rig, const Options& o)
{
    std::string text = "%YAML:1.0\n---\n";
    text += "mode: " + o.modeName + "\n";
    text += "image_width: " + std::to_string(rig.cameras[0].width) + "\n";
    text += "image_height: " + std::to_string(rig.cameras[0].height) + "\n";
    if (o.mode == CStereoMapper::Mode::Undistort)
    {
        // Each camera keeps its matrix; the images are not rectified.
        OpenCvStorage::AppendMatrix(text, "left_camera_matrix", rig.cameras[0].K, 3, 3);
        OpenCvStorage::AppendMatrix(text, "right_camera_matrix", rig.cameras[1].K, 3, 3);
        OpenCvStorage::AppendMatrix(text, "R", rig.R, 3, 3);
        OpenCvStorage::AppendMatrix(text, "T", rig.T, 3, 1);
        return text;
    }
    if (!rig.rectified) return text + "# the calibration file's rectification has no standard form\n";
    const double K[9] = {rig.P1[0], rig.P1[1], rig.P1[2], rig.P1[4], rig.P1[5],
                         rig.P1[6], rig.P1[8], rig.P1[9], rig.P1[10]};
    OpenCvStorage::AppendMatrix(text, "camera_matrix", K, 3, 3);
    text += "baseline: " + FormatSupport::Text(std::hypot(rig.P2[3], rig.P2[7]) / rig.P2[0]) + "\n";
    OpenCvStorage::AppendMatrix(text, "Q", rig.Q, 4, 4);
    OpenCvStorage::AppendMatrix(text, "R1", rig.R1, 3, 3);
    OpenCvStorage::AppendMatrix(text, "R2", rig.R2, 3, 3);
    OpenCvStorage::AppendMatrix(text, "P1", rig.P1, 3, 4);
    OpenCvStorage::AppendMatrix(text, "P2", rig.P2, 3, 4);
    return text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One pair's outputs, planned before anything is written.
struct Job
{
    CPairList::Pair inputs;
    std::string outputs[2];
};

// One worker's images, reused from pair to pair.
struct Workspace
{
    CPixelImage inputs[2];
    std::unique_ptr<CPixelImage> outputs[2];
};

// Maps one pair into the workspace's outputs and writes them; false with
// error set when a write fails.
bool MapAndWrite(const CStereoMapper& mapper, CPixelImage* inputs, const std::string* outputs,
                 const Options& options, Workspace& space, std::string& error)
{
    for (int k = 0; k < 2; ++k)
    {
        std::unique_ptr<CPixelImage>& output = space.outputs[k];
        if (!output || !output->HasSameFormat(&inputs[k])) output.reset(new CPixelImage(&inputs[k]));
        mapper.ApplyOne(k, &inputs[k], output.get());
        inputs[k].ReleasePixels();  // not needed while encoding
    }
    for (int k = 0; k < 2; ++k)
        if (!ImageFiles::Write(outputs[k], *space.outputs[k], options.writeOptions, error)) return false;
    return true;
}

class CBatch
{
public:
    CBatch(const Options& options_, const CStereoRig& rig_, const CStereoMapper& mapper_,
           const std::vector<Job>& jobs_, CProgressReporter& reporter_)
        : options(options_), rig(rig_), mapper(mapper_), jobs(jobs_), reporter(reporter_), next(0)
    {
    }

    // Every worker takes the next pair until none is left or a stop is
    // asked for; a pair once started is finished, both files or neither.
    void Run()
    {
        std::vector<std::thread> workers;
        const int count = std::min<int>(options.threads, std::max<int>(1, static_cast<int>(jobs.size())));
        for (int i = 0; i < count; ++i) workers.emplace_back([this] { Work(); });
        for (std::thread& worker : workers) worker.join();
    }

private:
    void Work()
    {
        Workspace space;
        while (interruptSignal == 0)
        {
            const size_t index = next++;
            if (index >= jobs.size()) break;
            if (Process(jobs[index], space))
                reporter.PairDone();
            else
                reporter.PairSkipped();
        }
    }

    bool Skip(const std::string& error)
    {
        reporter.Error("error: " + error + "; pair skipped");
        return false;
    }

    bool Process(const Job& job, Workspace& space)
    {
        const std::string* inputPaths[2] = {&job.inputs.left, &job.inputs.right};
        for (int k = 0; k < 2; ++k)
        {
            std::string error;
            if (!ImageFiles::Read(*inputPaths[k], space.inputs[k], error)) return Skip(error);
            const CStereoRig::Camera& camera = rig.cameras[k];
            const CPixelImage& input = space.inputs[k];
            if (input.width != camera.width || input.height != camera.height)
                return Skip(*inputPaths[k] + ": " + std::to_string(input.width) + " x " +
                            std::to_string(input.height) + " pixels, the calibration is for " +
                            std::to_string(camera.width) + " x " + std::to_string(camera.height));
        }
        std::string error;
        return MapAndWrite(mapper, space.inputs, job.outputs, options, space, error) || Skip(error);
    }

    const Options& options;
    const CStereoRig& rig;
    const CStereoMapper& mapper;
    const std::vector<Job>& jobs;
    CProgressReporter& reporter;
    std::atomic<size_t> next;
};

// Where pair number of a recording goes: OUT/left/000000.png and so on.
std::string NumberedPath(const Options& options, int side, int number)
{
    const ImageFiles::Format format =
        options.format != nullptr ? options.format : ImageFiles::FormatNamed("png");
    char name[32];
    std::snprintf(name, sizeof name, "%06d%s", number, ImageFiles::Extension(format));
    return (fs::path(options.out) / (side == 0 ? "left" : "right") / name).string();
}

// A recording: its pairs decoded here, in order, and mapped and written by
// the workers as numbered pairs; a few pairs per worker in flight at most.
class CRecordingBatch
{
public:
    CRecordingBatch(const Options& options_, const CStereoMapper& mapper_, CVideoFileCapture& recording_,
                    CProgressReporter& reporter_)
        : options(options_), mapper(mapper_), recording(recording_), reporter(reporter_), ended(false)
    {
    }

    void Run()
    {
        std::vector<std::thread> workers;
        for (int i = 0; i < options.threads; ++i) workers.emplace_back([this] { Work(); });
        const size_t inFlight = 2 * static_cast<size_t>(options.threads);
        const int width = recording.QueryWidth(), height = recording.QueryHeight();
        const ImageType type = static_cast<ImageType>(recording.QueryImageType());
        // What the recording reports (damaged frames, its end) goes through
        // the reporter, clear of the bar.
        CErrorSink sink;
        for (int number = 0; interruptSignal == 0; ++number)
        {
            auto pair = std::make_unique<Pair>(width, height, type, number);
            CPixelImage* images[2] = {&pair->images[0], &pair->images[1]};
            const bool captured = recording.CaptureImage(images);
            for (const std::string& line : sink.Lines()) reporter.Error(line);
            sink.Clear();
            if (!captured) break;
            if (number % options.shardCount != options.shardIndex) continue;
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
        for (std::thread& worker : workers) worker.join();
    }

private:
    struct Pair
    {
        Pair(int width, int height, ImageType type, int number_)
            : images{{width, height, type}, {width, height, type}}, number(number_)
        {
        }
        CPixelImage images[2];
        int number;
    };

    void Work()
    {
        Workspace space;
        for (;;)
        {
            std::unique_ptr<Pair> pair;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return ended || !queue.empty(); });
                if (queue.empty()) return;
                pair = std::move(queue.front());
                queue.pop_front();
            }
            room.notify_one();
            // Once stopped, the pairs still queued are dropped unwritten.
            if (interruptSignal != 0) continue;
            const std::string outputs[2] = {NumberedPath(options, 0, pair->number),
                                            NumberedPath(options, 1, pair->number)};
            std::string error;
            std::error_code code;
            for (const std::string& output : outputs)
                if (error.empty() && !options.overwrite && fs::exists(output, code))
                    error = output + " exists (--overwrite replaces it)";
            if (error.empty() && MapAndWrite(mapper, pair->images, outputs, options, space, error))
                reporter.PairDone();
            else
            {
                reporter.Error("error: " + error + "; pair skipped");
                reporter.PairSkipped();
            }
        }
    }

    const Options& options;
    const CStereoMapper& mapper;
    CVideoFileCapture& recording;
    CProgressReporter& reporter;
    std::mutex mutex;
    std::condition_variable ready, room;
    std::deque<std::unique_ptr<Pair>> queue;
    bool ended;
};

// Two files of which one at least is no image: a recording of the rig.
bool IsRecording(const std::string& left, const std::string& right)
{
    std::error_code code;
    return fs::is_regular_file(left, code) && fs::is_regular_file(right, code) &&
           (ImageFiles::FormatOfPath(left) == nullptr || ImageFiles::FormatOfPath(right) == nullptr);
}

// The outputs of every pair, refused when two share a name, one is an input,
// or one exists (without --overwrite). Nothing is written here.
bool PlanJobs(const CPairList& list, const Options& o, std::vector<Job>& jobs, std::string& error)
{
    const std::string folders[2] = {(fs::path(o.out) / "left").string(),
                                    (fs::path(o.out) / "right").string()};
    std::set<std::string> inputs;
    for (const CPairList::Pair& pair : list.pairs)
    {
        inputs.insert(Canonical(pair.left));
        inputs.insert(Canonical(pair.right));
    }
    std::map<std::string, std::string> producer;
    for (const CPairList::Pair& pair : list.pairs)
    {
        Job job{pair, {OutputPath(folders[0], pair.left, o.format), OutputPath(folders[1], pair.right, o.format)}};
        const std::string* sources[2] = {&pair.left, &pair.right};
        for (int k = 0; k < 2; ++k)
        {
            const std::string& output = job.outputs[k];
            const std::string canonical = Canonical(output);
            std::error_code code;
            if (inputs.count(canonical) != 0 ||
                (fs::exists(output, code) && fs::equivalent(output, *sources[k], code)))
            {
                error = output + " is an input; choose another -o OUT";
                return false;
            }
            auto known = producer.emplace(canonical, *sources[k]);
            if (!known.second)
            {
                error = known.first->second + " and " + *sources[k] + " would both be written to " + output;
                return false;
            }
            if (!o.overwrite && fs::exists(output, code))
            {
                error = output + " exists (--overwrite replaces it)";
                return false;
            }
        }
        jobs.push_back(job);
    }
    return true;
}

int Run(const Options& o)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(o.calibrations, rig, error)) return Fail(error);
    const bool rectifying = o.mode != CStereoMapper::Mode::Undistort;
    auto Rectify = [&]() {
        if (o.alphaGiven || (rectifying && !rig.rectified && rig.format != "velmora"))
        {
            if (!rig.ComputeRectification(o.alpha))
                return Fail(o.calibrations[0] + ": the rig cannot be rectified (the cameras do not share a view)");
            // The recomputed rectification replaces the maps of the toolkit's own file.
            if (rig.format == "velmora") rig.format = "velmora, recomputed";
        }
        if (rig.cameras[0].width != rig.cameras[1].width || rig.cameras[0].height != rig.cameras[1].height)
            if (rectifying)
                return Fail(o.calibrations[0] + ": the two cameras have different image sizes");
        return 0;
    };
    // A file without the image size takes it from the first pair, which
    // any rectification to compute needs.
    const bool sized = rig.HasImageSize();
    if (sized)
        if (const int failed = Rectify()) return failed;

    CPairList list;
    std::vector<Job> jobs;
    std::unique_ptr<CVideoFileCapture> recording;
    int total = 0;
    if (IsRecording(o.left, o.right))
    {
        recording = std::make_unique<CVideoFileCapture>(o.left.c_str(), o.right.c_str());
        {
            CErrorSink sink;  // the capture names the file that failed
            if (!recording->Open()) return Fail(sink.Message());
        }
        if (!sized && !rig.SetImageSize(recording->QueryWidth(), recording->QueryHeight(), error))
            return Fail(o.left + ": " + error);
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& camera = rig.cameras[k];
            if (recording->QueryWidth() != camera.width || recording->QueryHeight() != camera.height)
                return Fail((k == 0 ? o.left : o.right) + ": " + std::to_string(recording->QueryWidth()) +
                            " x " + std::to_string(recording->QueryHeight()) +
                            " pixels, the calibration is for " + std::to_string(camera.width) + " x " +
                            std::to_string(camera.height));
        }
        // A run again into the same folder is refused at once, not pair by pair.
        for (int k = 0; k < 2; ++k)
        {
            const std::string first = NumberedPath(o, k, o.shardIndex);
            std::error_code code;
            if (!o.overwrite && fs::exists(first, code)) return Fail(first + " exists (--overwrite replaces it)");
        }
        const int64_t frames = recording->QueryFrameCount();
        total = static_cast<int>(std::max<int64_t>(0, (frames - o.shardIndex + o.shardCount - 1) / o.shardCount));
    }
    else
    {
        if (!list.Collect(o.left, o.right, error)) return Fail(error);
        list.KeepShard(o.shardIndex, o.shardCount);
        if (!PlanJobs(list, o, jobs, error)) return Fail(error);
        total = static_cast<int>(jobs.size());
        if (!sized)
        {
            if (jobs.empty()) return Fail(o.calibrations[0] + ": " + CStereoRig::kNoImageSize + " and no pair gives it");
            CPixelImage first;
            if (!ImageFiles::Read(jobs[0].inputs.left, first, error)) return Fail(error);
            if (!rig.SetImageSize(first.width, first.height, error)) return Fail(jobs[0].inputs.left + ": " + error);
        }
    }
    if (!sized)
        if (const int failed = Rectify()) return failed;

    const std::string description = RectifiedDescription(rig, o);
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
    if (!descriptionFile.Commit())
        return Fail(descriptionPath + ": cannot write: " + std::strerror(errno));

    const CProgressReporter::Style style = o.quiet                ? CProgressReporter::Style::Quiet
                                           : isatty(STDERR_FILENO) ? CProgressReporter::Style::Bar
                                                                   : CProgressReporter::Style::Summary;
    CProgressReporter reporter(style, total);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    reporter.Start();
    if (recording)
        CRecordingBatch(o, mapper, *recording, reporter).Run();
    else
        CBatch(o, rig, mapper, jobs, reporter).Run();
    const bool interrupted = interruptSignal != 0;
    reporter.Finish(interrupted);
    if (interrupted)
    {
        std::fprintf(stderr, "interrupted: %d of %d pairs written\n", reporter.Done(), total);
        return kExitInterrupted;
    }
    return reporter.Skipped() > 0 ? kExitSkipped : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            std::fputs(kHelp.c_str(), stdout);
            std::fputs(kUsage.c_str(), stdout);
            return 0;
        }
        if (a == "--version")
        {
            std::printf("velmora-rectify %s\n", VELMORA_VERSION);
            return 0;
        }
    }
    Options options;
    const int parsed = ParseOptions(args, options);
    if (parsed >= 0) return parsed;
    return Run(options);
}
