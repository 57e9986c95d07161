#include "cli/CalibCheck.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "calibration/StereoRig.h"
#include "capture/V4l2Capture.h"
#include "capture/VideoFileCapture.h"
#include "check/CheckReport.h"
#include "check/RectificationCheck.h"
#include "cli/PairList.h"
#include "cli/ProgressReporter.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"

namespace fs = std::filesystem;

const char* const CalibCheck::kUsage =
    "usage: velmora-calib check --calib FILE [--calib FILE2] (--left L --right R | --camera DEV0 DEV1)\n"
    "                           [--pairs N] [--max-error PX] [--max-disparity PX] [--report OUT.png]\n"
    "                           [--json] [--threads N] [--quiet]\n";

const char* const CalibCheck::kHelp =
    "  velmora-calib check --calib FILE [--calib FILE2] --left L --right R [options]\n"
    "      Checks the rectification on footage the rig took, with no target in view:\n"
    "      each pair is rectified, points of the left image are matched along their\n"
    "      rows in the right one, and the vertical offsets dy (right row minus left\n"
    "      row, in rectified pixels) are summed up: the matches used, the median and\n"
    "      95th percentile of |dy|, the signed mean, the median dy per region, and the\n"
    "      turn of the right camera that would remove most of it. L and R are as\n"
    "      velmora-rectify takes them: two folders of images paired by sorted name,\n"
    "      two image files or two video files; --camera DEV0 DEV1 takes the pairs\n"
    "      live from two V4L2 cameras instead.\n"
    "        --pairs N          at most N pairs, spread over the sequence (default 100)\n"
    "        --max-error PX     the limit for the 95th percentile of |dy| (default 0.5)\n"
    "        --max-disparity PX the largest disparity searched (default a quarter of\n"
    "                           the image width)\n"
    "        --report OUT.png   a picture of the result: the matches on the rectified\n"
    "                           left image, the offsets by region, the verdict\n"
    "        --json             the figures as JSON on stdout\n"
    "        --threads N        workers for folders and files (default: one per core)\n"
    "        --quiet            no progress bar\n"
    "      Exit status: 0 rectified within the limit, 1 not, 2 bad usage, an unusable\n"
    "      calibration or input, or too few matches to say.\n";

namespace {

const int kExitFailed = 1;
const int kExitUsage = 2;
const int kDefaultPairs = 100;
const int kCameraRate = 30;

struct Options
{
    std::vector<std::string> calibrations;
    std::string left, right;
    std::vector<std::string> cameras;
    int pairs = kDefaultPairs;
    double maxError = 0.5;
    int maxDisparity = 0;
    std::string report;
    bool json = false;
    bool quiet = false;
    int threads = 0;
};

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), CalibCheck::kUsage);
    return kExitUsage;
}

int Fail(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n", problem.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& text, int low, int high, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// -1 when the check goes ahead, otherwise the exit code.
int ParseOptions(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i], value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos)
            value = name.substr(equals + 1), name = name.substr(0, equals), hasValue = true;
        const bool flag = name == "--json" || name == "--quiet";
        const bool takesValue = name == "--calib" || name == "--left" || name == "--right" || name == "--pairs" ||
                                name == "--max-error" || name == "--max-disparity" || name == "--report" ||
                                name == "--threads";
        if (name == "--camera")
        {
            if (hasValue || i + 2 >= args.size()) return Usage("--camera needs two devices");
            o.cameras = {args[i + 1], args[i + 2]};
            i += 2;
            continue;
        }
        if (!flag && !takesValue)
            return name[0] == '-' ? Usage("unknown option " + name) : Usage("unexpected argument " + name);
        if (flag && hasValue) return Usage(name + " takes no value");
        if (takesValue && !hasValue)
        {
            if (i + 1 >= args.size()) return Usage(name + " needs a value");
            value = args[++i];
        }
        if (name == "--json")
            o.json = true;
        else if (name == "--quiet")
            o.quiet = true;
        else if (name == "--calib")
            o.calibrations.push_back(value);
        else if (name == "--left")
            o.left = value;
        else if (name == "--right")
            o.right = value;
        else if (name == "--report")
        {
            if (ImageFiles::FormatOfPath(value) == ImageFiles::Format::Unknown)
                return Usage("--report takes a .png, .jpg, .ppm, .pgm or .bmp file, not \"" + value + "\"");
            o.report = value;
        }
        else if (name == "--pairs")
        {
            if (!ParseInt(value, 1, 1000000, o.pairs))
                return Usage("--pairs takes a whole number from 1 to 1000000, not \"" + value + "\"");
        }
        else if (name == "--threads")
        {
            if (!ParseInt(value, 1, 1024, o.threads))
                return Usage("--threads takes a whole number from 1 to 1024, not \"" + value + "\"");
        }
        else if (name == "--max-disparity")
        {
            if (!ParseInt(value, 1, 100000, o.maxDisparity))
                return Usage("--max-disparity takes a whole number of pixels from 1, not \"" + value + "\"");
        }
        else
        {
            char* end = nullptr;
            o.maxError = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(o.maxError > 0 && o.maxError < 1000))
                return Usage("--max-error takes a number of pixels above 0, not \"" + value + "\"");
        }
    }
    if (o.calibrations.empty()) return Usage("--calib is required");
    if (o.calibrations.size() > 2) return Usage("--calib takes one file, or two (left and right)");
    const bool files = !o.left.empty() || !o.right.empty();
    if (files && !o.cameras.empty()) return Usage("give --left and --right or --camera, not both");
    if (o.cameras.empty() && (o.left.empty() || o.right.empty())) return Usage("--left and --right are required");
    if (!o.report.empty())
    {
        std::error_code code;
        const fs::path folder = fs::path(o.report).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, code))
            return Usage("--report " + o.report + ": no such folder " + folder.string());
    }
    if (o.threads == 0) o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}

// Two files of which one at least is no image: a recording of the rig.
bool IsRecording(const std::string& left, const std::string& right)
{
    std::error_code code;
    return fs::is_regular_file(left, code) && fs::is_regular_file(right, code) &&
           (ImageFiles::FormatOfPath(left) == ImageFiles::Format::Unknown ||
            ImageFiles::FormatOfPath(right) == ImageFiles::Format::Unknown);
}

// Which of count items to take for at most wanted of them, spread evenly.
std::vector<int64_t> Spread(int64_t count, int wanted)
{
    std::vector<int64_t> picked;
    if (count <= wanted)
        for (int64_t i = 0; i < count; ++i) picked.push_back(i);
    else
        for (int64_t i = 0; i < wanted; ++i) picked.push_back(i * count / wanted);
    return picked;
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// What the pairs gave, gathered from every worker.
struct Gathered
{
    std::mutex mutex;
    std::vector<CRowMatcher::Match> matches;
    int pairs = 0, skipped = 0, dropped = 0;
    CPixelImage shown;  // the rectified left image the report shows
    int shownIndex = -1;

    void Add(const std::vector<CRowMatcher::Match>& found, int droppedHere)
    {
        std::lock_guard<std::mutex> lock(mutex);
        matches.insert(matches.end(), found.begin(), found.end());
        ++pairs;
        dropped += droppedHere;
    }
};

// One pair through the check; the report keeps the pair nearest the middle.
void CheckPair(const CRectificationCheck& check, const CPixelImage& left, const CPixelImage& right, int index,
               int middle, bool keep, CRectificationCheck::Workspace& space, Gathered& gathered)
{
    std::vector<CRowMatcher::Match> found;
    const int droppedBefore = space.dropped;
    check.MatchPair(left, right, space, found);
    gathered.Add(found, space.dropped - droppedBefore);
    if (!keep) return;
    std::lock_guard<std::mutex> lock(gathered.mutex);
    if (gathered.shownIndex < 0 || std::abs(index - middle) < std::abs(gathered.shownIndex - middle))
    {
        check.Rectify(0, left, gathered.shown);
        gathered.shownIndex = index;
    }
}

// Folders or two image files: the chosen pairs read and checked by the workers.
void CheckFiles(const CRectificationCheck& check, const std::vector<CPairList::Pair>& pairs, const Options& o,
                CProgressReporter& reporter, Gathered& gathered)
{
    const CStereoRig& rig = check.Rig();
    std::atomic<size_t> next(0);
    const int middle = static_cast<int>(pairs.size()) / 2;
    auto work = [&]() {
        std::unique_ptr<CRectificationCheck::Workspace> space = check.MakeWorkspace();
        for (size_t index; (index = next++) < pairs.size();)
        {
            CPixelImage images[2];
            const std::string* paths[2] = {&pairs[index].left, &pairs[index].right};
            std::string error;
            for (int k = 0; k < 2 && error.empty(); ++k)
                if (ImageFiles::Read(*paths[k], images[k], error) &&
                    (images[k].width != rig.cameras[k].width || images[k].height != rig.cameras[k].height))
                    error = *paths[k] + ": " + SizeText(images[k].width, images[k].height) +
                            ", the calibration is for " + SizeText(rig.cameras[k].width, rig.cameras[k].height);
            if (!error.empty())
            {
                reporter.Error("error: " + error + "; pair skipped");
                reporter.PairSkipped();
                std::lock_guard<std::mutex> lock(gathered.mutex);
                ++gathered.skipped;
                continue;
            }
            CheckPair(check, images[0], images[1], static_cast<int>(index), middle, !o.report.empty(), *space,
                      gathered);
            reporter.PairDone();
        }
    };
    std::vector<std::thread> workers;
    const int count = std::min<int>(o.threads, std::max<int>(1, static_cast<int>(pairs.size())));
    for (int i = 0; i < count; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
}

// A recording or the cameras: the pairs taken in order, those chosen checked.
// False when a camera failed (its line is printed).
bool CheckCaptured(const CRectificationCheck& check, CVideoCaptureInterface& capture, const std::vector<int64_t>& chosen,
                   bool live, const Options& o, CProgressReporter& reporter, Gathered& gathered)
{
    const int width = capture.QueryWidth(), height = capture.QueryHeight();
    const ImageType type = capture.QueryImageType() == GrayScale ? GrayScale : Rgb24;
    CPixelImage left(width, height, type), right(width, height, type);
    CPixelImage* images[2] = {&left, &right};
    std::unique_ptr<CRectificationCheck::Workspace> space = check.MakeWorkspace();
    const int middle = static_cast<int>(chosen.size()) / 2;
    size_t taken = 0;
    for (int64_t frame = 0; taken < chosen.size(); ++frame)
    {
        if (!capture.CaptureImage(images)) return !live;
        if (frame != chosen[taken]) continue;
        CheckPair(check, left, right, static_cast<int>(taken), middle, !o.report.empty(), *space, gathered);
        reporter.PairDone();
        ++taken;
    }
    return true;
}

std::string Number(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20)
            out += Number("\\u%04x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void PrintText(const CheckResult& r, const Options& o, const CStereoRig& rig, int available, int skipped, int dropped)
{
    std::string names;
    for (const std::string& f : o.calibrations) names += (names.empty() ? "" : ", ") + f;
    std::printf("calibration: %s (%d x %d)\n", names.c_str(), rig.cameras[0].width, rig.cameras[0].height);
    if (!o.cameras.empty())
        std::printf("pairs: %d from the cameras\n", r.pairs);
    else if (skipped > 0)
        std::printf("pairs: %d of %d checked, %d skipped\n", r.pairs, available, skipped);
    else
        std::printf("pairs: %d of %d checked\n", r.pairs, available);
    std::printf("matches: %d used, %d dropped for disagreeing with their neighbours\n", r.matches, dropped);
    std::printf("|dy|: median %.2f px, 95th percentile %.2f px; mean dy %+.2f px\n", r.medianError, r.p95Error,
                r.meanDy);
    std::printf("median dy by region of the left image (px, top row first):\n");
    for (int y = 0; y < r.gridRows; ++y)
    {
        for (int x = 0; x < r.gridColumns; ++x)
        {
            const int i = y * r.gridColumns + x;
            std::printf("%8s", CheckResult::HasValue(r, i) ? Number("%+.2f", r.gridDy[i]).c_str() : "-");
        }
        std::printf("\n");
    }
    if (r.correctionFound)
    {
        std::printf("turn of the right camera that removes the most: x %+.3f, y %+.3f, z %+.3f degrees "
                    "(about its own axes)\n",
                    r.correctionDegrees[0], r.correctionDegrees[1], r.correctionDegrees[2]);
        std::printf("|dy| after that turn: median %.2f px, 95th percentile %.2f px\n", r.medianAfter, r.p95After);
    }
    std::printf("%s\n", CCheckReport::Verdict(r).c_str());
}

void PrintJson(const CheckResult& r, const Options& o, const CStereoRig& rig, int available, int skipped, int dropped)
{
    std::string names;
    for (const std::string& f : o.calibrations) names += (names.empty() ? "" : ", ") + JsonString(f);
    std::string grid, counts;
    for (int y = 0; y < r.gridRows; ++y)
    {
        grid += y ? ", [" : "[", counts += y ? ", [" : "[";
        for (int x = 0; x < r.gridColumns; ++x)
        {
            const int i = y * r.gridColumns + x;
            grid += (x ? ", " : "") + (CheckResult::HasValue(r, i) ? Number("%.4f", r.gridDy[i]) : std::string("null"));
            counts += (x ? ", " : "") + std::to_string(r.gridCounts[i]);
        }
        grid += "]", counts += "]";
    }
    std::printf("{\n");
    std::printf("  \"calibration\": [%s],\n", names.c_str());
    std::printf("  \"image_size\": [%d, %d],\n", rig.cameras[0].width, rig.cameras[0].height);
    std::printf("  \"pairs\": %d,\n  \"pairs_available\": %d,\n  \"pairs_skipped\": %d,\n", r.pairs, available, skipped);
    std::printf("  \"matches\": %d,\n  \"matches_dropped\": %d,\n", r.matches, dropped);
    std::printf("  \"median_abs_dy\": %.4f,\n  \"p95_abs_dy\": %.4f,\n  \"mean_dy\": %.4f,\n", r.medianError,
                r.p95Error, r.meanDy);
    std::printf("  \"grid\": {\"columns\": %d, \"rows\": %d, \"median_dy\": [%s], \"matches\": [%s]},\n",
                r.gridColumns, r.gridRows, grid.c_str(), counts.c_str());
    if (r.correctionFound)
    {
        std::printf("  \"correction_degrees\": [%.5f, %.5f, %.5f],\n", r.correctionDegrees[0], r.correctionDegrees[1],
                    r.correctionDegrees[2]);
        std::printf("  \"after_correction\": {\"median_abs_dy\": %.4f, \"p95_abs_dy\": %.4f},\n", r.medianAfter,
                    r.p95After);
    }
    else
        std::printf("  \"correction_degrees\": null,\n  \"after_correction\": null,\n");
    std::printf("  \"max_error\": %.4f,\n  \"rectified\": %s\n}\n", r.maxError, r.passed ? "true" : "false");
}

}  // namespace

int CalibCheck::Run(const std::vector<std::string>& args)
{
    Options o;
    const int parsed = ParseOptions(args, o);
    if (parsed >= 0) return parsed;

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(o.calibrations, rig, error)) return Fail(error);
    const bool sized = rig.HasImageSize();

    // The sources first, so that a file without the image size takes it from them.
    CPairList list;
    std::vector<CPairList::Pair> pairs;
    std::unique_ptr<CVideoCaptureInterface> capture;
    std::vector<int64_t> chosen;
    int available = 0;
    if (!o.cameras.empty())
    {
        if (!sized)
            return Fail(o.calibrations[0] + ": " + CStereoRig::kNoImageSize + ", which the cameras are asked for");
        capture = std::make_unique<CV4l2Capture>(o.cameras[0].c_str(), o.cameras[1].c_str(), rig.cameras[0].width,
                                                 rig.cameras[0].height, kCameraRate);
        // The capture names the device that failed.
        if (!capture->Open()) return kExitUsage;
        chosen = Spread(o.pairs, o.pairs);
        available = o.pairs;
    }
    else if (IsRecording(o.left, o.right))
    {
        auto recording = std::make_unique<CVideoFileCapture>(o.left.c_str(), o.right.c_str());
        if (!recording->Open()) return kExitUsage;
        const int64_t frames = recording->QueryFrameCount();
        chosen = Spread(frames > 0 ? frames : o.pairs, o.pairs);
        available = static_cast<int>(frames > 0 ? frames : chosen.size());
        capture = std::move(recording);
    }
    else
    {
        if (!list.Collect(o.left, o.right, error)) return Fail(error);
        for (int64_t i : Spread(static_cast<int64_t>(list.pairs.size()), o.pairs)) pairs.push_back(list.pairs[i]);
        available = static_cast<int>(list.pairs.size());
    }
    if (!sized)
    {
        int width = 0, height = 0;
        if (capture)
            width = capture->QueryWidth(), height = capture->QueryHeight();
        else
        {
            CPixelImage first;
            if (!ImageFiles::Read(pairs[0].left, first, error)) return Fail(error);
            width = first.width, height = first.height;
        }
        if (!rig.SetImageSize(width, height, error)) return Fail((capture ? o.left : pairs[0].left) + ": " + error);
    }
    if (capture)
        for (int k = 0; k < 2; ++k)
            if (capture->QueryWidth() != rig.cameras[k].width || capture->QueryHeight() != rig.cameras[k].height)
                return Fail((o.cameras.empty() ? (k == 0 ? o.left : o.right) : o.cameras[k]) + ": " +
                            SizeText(capture->QueryWidth(), capture->QueryHeight()) + ", the calibration is for " +
                            SizeText(rig.cameras[k].width, rig.cameras[k].height));

    CRowMatcher::Options matching;
    matching.maxDisparity = o.maxDisparity;
    CRectificationCheck check;
    if (!check.Prepare(rig, matching, error)) return Fail(o.calibrations[0] + ": " + error);

    const int total = static_cast<int>(capture ? chosen.size() : pairs.size());
    CProgressReporter reporter(o.quiet || !isatty(STDERR_FILENO) ? CProgressReporter::Style::Quiet
                                                                 : CProgressReporter::Style::Bar,
                               total);
    Gathered gathered;
    reporter.Start();
    bool captured = true;
    if (capture)
        captured = CheckCaptured(check, *capture, chosen, !o.cameras.empty(), o, reporter, gathered);
    else
        CheckFiles(check, pairs, o, reporter, gathered);
    reporter.Finish(false);
    // A camera that stopped sending ends the run; the capture said why.
    if (!captured) return kExitUsage;

    const CheckResult result = check.Summarize(gathered.matches, gathered.pairs, o.maxError);
    if (result.matches < CRectificationCheck::kMinimumMatches)
        return Fail("too few matches to say: " + std::to_string(result.matches) + " found in " +
                    std::to_string(gathered.pairs) + (gathered.pairs == 1 ? " pair" : " pairs") + ", " +
                    std::to_string(CRectificationCheck::kMinimumMatches) + " needed");
    if (o.json)
        PrintJson(result, o, check.Rig(), available, gathered.skipped, gathered.dropped);
    else
        PrintText(result, o, check.Rig(), available, gathered.skipped, gathered.dropped);
    std::fflush(stdout);
    if (!o.report.empty())
    {
        CPixelImage picture;
        CCheckReport::Draw(gathered.shown, gathered.matches, result, picture);
        if (!ImageFiles::Write(o.report, picture, ImageFiles::WriteOptions(), error)) return Fail(error);
    }
    return result.passed ? 0 : kExitFailed;
}
