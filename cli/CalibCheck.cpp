/*
 * Checks a stereo calibration against footage and turns the outcome into printed figures, an
 * optional picture and an exit code. Run parses the options, loads the rig, opens the source and
 * settles the image size, and only then prepares the check that the pairs go through. Image files
 * are shared out among worker threads by CheckFiles, while a recording or a pair of cameras is
 * read in order on the calling thread by CheckCaptured. Both hand their pairs to CheckPair, which
 * adds to one Gathered under its mutex. When they are done, Run summarizes the matches and prints
 * them as text or JSON.
 */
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
#include "capture/CaptureFactory.h"
#include "capture/PairList.h"
#include "check/CheckReport.h"
#include "check/RectificationCheck.h"
#include "cli/OptionParser.h"
#include "cli/ProgressReporter.h"
#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"

namespace fs = std::filesystem;

const char* const CalibCheck::kUsage =
    "usage: velmora-calib check --calib FILE [--calib FILE2] (--left L --right R | --camera DEV0 DEV1)\n"
    "                           [--pairs N] [--max-error PX] [--max-disparity PX] [--report OUT.png]\n"
    "                           [--json] [--threads N] [--quiet]\n";

// The defaults are written out here as plain text, so a change to kDefaultPairs or to
// Options::maxError has to be made here as well.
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

// Returned only when a check ran to its end and did not pass; the other failures in this code
// return 2.
const int kExitFailed = 1;
const int kExitUsage = 2;
const int kDefaultPairs = 100;
// Frames per second, asked of live cameras only.
const int kCameraRate = 30;

struct Options
{
    // One file or two: ParseOptions turns down none and more than two.
    std::vector<std::string> calibrations;
    std::string left, right;
    std::vector<std::string> cameras;
    int pairs = kDefaultPairs;
    double maxError = 0.5;
    // 0 stands for not given and goes to the matcher as it is.
    int maxDisparity = 0;
    std::string report;
    bool json = false;
    bool quiet = false;
    // 0 stands for not given; ParseOptions then puts one per core in its place, so CheckFiles sees
    // at least 1.
    int threads = 0;
};

// For a command line that cannot be used: the problem, then the usage text.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), CalibCheck::kUsage);
    return kExitUsage;
}

// For a well-formed command line whose files, cameras or results are no use: the same exit code as
// Usage, without the usage text.
int Fail(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n", problem.c_str());
    return kExitUsage;
}

using Values = std::vector<std::string>;

// The setter keeps a reference to value, so value has to outlive the parser built from it.
COptionParser::Option Text(const std::string& name, std::string& value)
{
    return {{name}, 1, [&value](const Values& v) {
                value = v[0];
                return std::string();
            }};
}

COptionParser::Option Flag(const std::string& name, bool& value)
{
    return {{name}, 0, [&value](const Values&) {
                value = true;
                return std::string();
            }};
}

// -1 when the check goes ahead, otherwise the exit code.
int ParseOptions(const std::vector<std::string>& args, Options& o)
{
    bool maxErrorGiven = false;
    COptionParser parser(
        {
            {{"--calib"}, 1,
             [&o](const Values& v) {
                 // Added, not replaced: the option is given once per file, and the files reach
                 // RigFiles::Load in the order given.
                 o.calibrations.push_back(v[0]);
                 return std::string();
             }},
            Text("--left", o.left),
            Text("--right", o.right),
            {{"--camera"}, 2,
             [&o](const Values& v) {
                 o.cameras = v;
                 return std::string();
             }},
            COptionParser::WholeNumber("--pairs", 1, 1000000, o.pairs),
            COptionParser::Number("--max-error", 0.001, 1000, o.maxError, maxErrorGiven),
            COptionParser::WholeNumber("--max-disparity", 1, 100000, o.maxDisparity),
            COptionParser::WholeNumber("--threads", 1, 1024, o.threads),
            {{"--report"}, 1,
             [&o](const Values& v) -> std::string {
                 // Judged by the name alone and before any work, so a picture that could not be
                 // written ends the run here and not after all pairs were checked.
                 if (ImageFiles::FormatOfPath(v[0]) == nullptr)
                     return "--report takes a ." + ImageFiles::FormatList(ImageFiles::Listing::Names, ", .", " or .") +
                            " file, not \"" + v[0] + "\"";
                 o.report = v[0];
                 return "";
             }},
            Flag("--json", o.json),
            Flag("--quiet", o.quiet),
        },
        COptionParser::InlineValues::LongNames);
    const std::string problem = parser.Parse(args);
    if (!problem.empty()) return Usage(problem);
    if (o.calibrations.empty()) return Usage("--calib is required");
    if (o.calibrations.size() > 2) return Usage("--calib takes one file, or two (left and right)");
    // Set when either side is given: --left alone beside --camera is turned down as a mix, and
    // --left alone without it as incomplete.
    const bool files = !o.left.empty() || !o.right.empty();
    if (files && !o.cameras.empty()) return Usage("give --left and --right or --camera, not both");
    if (o.cameras.empty() && (o.left.empty() || o.right.empty())) return Usage("--left and --right are required");
    if (!o.report.empty())
    {
        // With the error code is_directory does not throw, and a folder that cannot be looked up
        // counts as missing. A bare name such as out.png has an empty parent, meaning the working
        // directory, and is not looked up.
        std::error_code code;
        const fs::path folder = fs::path(o.report).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, code))
            return Usage("--report " + o.report + ": no such folder " + folder.string());
    }
    // hardware_concurrency may return 0 when the number of cores is not known, hence the floor of
    // 1.
    if (o.threads == 0) o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}

// Which of count items to take for at most wanted of them, spread evenly.
std::vector<int64_t> Spread(int64_t count, int wanted)
{
    // With count 10 and wanted 4 the picks are 0, 2, 5 and 7; with count 3 and wanted 4 they are
    // 0, 1 and 2. The picks rise strictly and stay below count, and CheckCaptured relies on the
    // rise because it passes each frame only once.
    std::vector<int64_t> picked;
    if (count <= wanted)
        for (int64_t i = 0; i < count; ++i) picked.push_back(i);
    else
        for (int64_t i = 0; i < wanted; ++i) picked.push_back(i * count / wanted);
    return picked;
}

// What the pairs gave, gathered from every worker.
struct Gathered
{
    // Guards the fields below while the workers run. Run reads them without it, which is sound
    // only because CheckFiles joins its workers before it returns.
    std::mutex mutex;
    std::vector<CRowMatcher::Match> matches;
    // pairs counts those that were checked and leaves out the skipped ones; dropped counts
    // matches, not pairs.
    int pairs = 0, skipped = 0, dropped = 0;
    CPixelImage shown;  // the rectified left image the report shows
    // The shown pair's place among the chosen ones, -1 while there is none.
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
    // The workspace's count runs on from pair to pair, so only the difference belongs to this one:
    // 12 before and 15 after make 3.
    const int droppedBefore = space.dropped;
    check.MatchPair(left, right, space, found);
    // Add takes the mutex and gives it back before the lock below. Calling it with the mutex held
    // would lock it twice on one thread, which std::mutex does not allow.
    gathered.Add(found, space.dropped - droppedBefore);
    if (!keep) return;
    std::lock_guard<std::mutex> lock(gathered.mutex);
    // With 10 pairs the middle is 5: pair 2 is replaced by pair 4, and pair 6, just as near, does
    // not replace pair 4. On such a tie the pair that gets here first stays, so with several
    // workers the picture may differ between runs.
    if (gathered.shownIndex < 0 || std::abs(index - middle) < std::abs(gathered.shownIndex - middle))
    {
        // Rectified under the lock, so that shown and shownIndex change together and no two
        // workers write the image at once.
        check.Rectify(0, left, gathered.shown);
        gathered.shownIndex = index;
    }
}

// Folders or two image files: the chosen pairs read and checked by the workers.
void CheckFiles(const CRectificationCheck& check, const std::vector<CPairList::Pair>& pairs, const Options& o,
                CProgressReporter& reporter, Gathered& gathered)
{
    const CStereoRig& rig = check.Rig();
    // Shared by the workers: each increment hands out an index once, so no pair is checked twice
    // and a slow pair holds up only its own worker.
    std::atomic<size_t> next(0);
    const int middle = static_cast<int>(pairs.size()) / 2;
    auto work = [&]() {
        // One workspace per worker, since MatchPair writes to it and its dropped count must not
        // mix with another thread's.
        std::unique_ptr<CRectificationCheck::Workspace> space = check.MakeWorkspace();
        // The counter may run past the end by one for each worker; such an index fails the test
        // and ends that worker's loop.
        for (size_t index; (index = next++) < pairs.size();)
        {
            CPixelImage images[2];
            const std::string* paths[2] = {&pairs[index].left, &pairs[index].right};
            std::string error;
            // Stops at the first error, so the right image is not read once the left one has
            // failed. The size is compared per side, as every file may have its own.
            for (int k = 0; k < 2 && error.empty(); ++k)
                if (ImageFiles::Read(*paths[k], images[k], error))
                {
                    const std::string mismatch = rig.SizeMismatch(k, images[k].width, images[k].height);
                    if (!mismatch.empty()) error = *paths[k] + ": " + mismatch;
                }
            if (!error.empty())
            {
                // A bad pair costs only itself: it is reported and counted, its matches never
                // reach Gathered, and the worker goes on to the next index.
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
    // No more workers than pairs: 8 threads and 3 pairs make 3 workers.
    const int count = std::min<int>(o.threads, std::max<int>(1, static_cast<int>(pairs.size())));
    for (int i = 0; i < count; ++i) workers.emplace_back(work);
    // The lambda holds references to locals of this function, so every worker has to be joined
    // before it returns.
    for (std::thread& worker : workers) worker.join();
}

// A recording or the cameras: the pairs taken in order, those chosen checked.
// False when a camera failed (its line is printed).
bool CheckCaptured(const CRectificationCheck& check, CVideoCaptureInterface& capture, const std::vector<int64_t>& chosen,
                   bool live, const Options& o, CProgressReporter& reporter, Gathered& gathered)
{
    const int width = capture.QueryWidth(), height = capture.QueryHeight();
    // Gray stays gray; whatever else the capture gives is taken as Rgb24. The two buffers are made
    // once and filled anew by each capture.
    const ImageType type = capture.QueryImageType() == GrayScale ? GrayScale : Rgb24;
    CPixelImage left(width, height, type), right(width, height, type);
    CPixelImage* images[2] = {&left, &right};
    std::unique_ptr<CRectificationCheck::Workspace> space = check.MakeWorkspace();
    // Counted in chosen pairs, not in frames, to match the taken index given to CheckPair.
    const int middle = static_cast<int>(chosen.size()) / 2;
    size_t taken = 0;
    for (int64_t frame = 0; taken < chosen.size(); ++frame)
    {
        // A recording that ends before its last chosen frame still counts as success with the
        // pairs it gave, while a camera that gives no pair fails the run.
        if (!capture.CaptureImage(images)) return !live;
        // Frames that were not chosen are still captured, because the sequence is only stepped
        // through in order. With 0, 2, 5 and 7 chosen, frames 0 to 7 are read, four of them are
        // checked, and the loop ends there.
        if (frame != chosen[taken]) continue;
        CheckPair(check, left, right, static_cast<int>(taken), middle, !o.report.empty(), *space, gathered);
        reporter.PairDone();
        ++taken;
    }
    return true;
}

std::string Number(const char* format, double value)
{
    // Longer text is cut to 63 characters by snprintf, not written past the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Bytes are taken as unsigned: where char is signed, those from 0x80 up, as in UTF-8 file
    // names, would be negative and fall under the test for less than 0x20. They are copied
    // unchanged.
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

// available is the size of the whole source, not of the choice: 100 pairs taken from folders of
// 1000, two of them unreadable, print as 98 of 1000 checked, 2 skipped.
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
            // The regions are stored row by row: with 4 columns, column 2 of row 1 is entry 6. A
            // region without a value prints as a dash in the same width, which keeps the columns
            // in line.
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

// Prints the same figures as PrintText but always with the same keys, using null where there is
// nothing to give, so a reader of the JSON need not test for a missing key.
void PrintJson(const CheckResult& r, const Options& o, const CStereoRig& rig, int available, int skipped, int dropped)
{
    std::string names;
    for (const std::string& f : o.calibrations) names += (names.empty() ? "" : ", ") + JsonString(f);
    std::string grid, counts;
    for (int y = 0; y < r.gridRows; ++y)
    {
        // Each row becomes an array of its own, and the outer brackets come from the format string
        // below. Two rows of two columns may give [0.1000, null], [0.2000, -0.3000].
        grid += y ? ", [" : "[", counts += y ? ", [" : "[";
        for (int x = 0; x < r.gridColumns; ++x)
        {
            const int i = y * r.gridColumns + x;
            // A region without a value is null here, yet its count is still written to the other
            // grid.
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
    // ParseOptions gives -1 to go on, so any code from 0 up ends the run.
    if (parsed >= 0) return parsed;

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(o.calibrations, rig, error)) return Fail(error);
    // Kept from before the size is filled in below, since the rig has one afterwards in either
    // case.
    const bool sized = rig.HasImageSize();

    // The sources first, so that a file without the image size takes it from them.
    CaptureFactory::Source source = CaptureFactory::FromPaths(o.left, o.right);
    if (!o.cameras.empty())
    {
        // Cameras are asked for the calibration's size, so unlike files they cannot supply a
        // missing one.
        if (!sized)
            return Fail(o.calibrations[0] + ": " + CStereoRig::kNoImageSize + ", which the cameras are asked for");
        source.kind = CaptureFactory::Kind::CameraPair;
        source.paths = o.cameras;
        source.width = rig.cameras[0].width, source.height = rig.cameras[0].height;
        source.framesPerSecond = kCameraRate;
    }
    std::vector<CPairList::Pair> pairs;
    std::unique_ptr<CVideoCaptureInterface> capture;
    std::vector<int64_t> chosen;
    int available = 0;
    if (source.kind == CaptureFactory::Kind::ImagePair || source.kind == CaptureFactory::Kind::FolderPair)
    {
        CPairList list;
        if (!list.Collect(o.left, o.right, error)) return Fail(error);
        // Only the chosen pairs are kept, while available remembers how many there were.
        for (int64_t i : Spread(static_cast<int64_t>(list.pairs.size()), o.pairs)) pairs.push_back(list.pairs[i]);
        available = static_cast<int>(list.pairs.size());
    }
    else
    {
        capture = CaptureFactory::Make(source);
        {
            CErrorSink sink;  // the capture names what failed
            if (!capture->Open()) return Fail(sink.Message());
        }
        // Cameras never end: their pairs are the next ones they send.
        const int64_t frames = capture->QueryFrameCount();
        // A count of 0 or less, as from cameras, picks frames 0 to pairs - 1 without gaps.
        chosen = Spread(frames > 0 ? frames : o.pairs, o.pairs);
        available = static_cast<int>(frames > 0 ? frames : chosen.size());
    }
    if (!sized)
    {
        int width = 0, height = 0;
        if (capture)
            width = capture->QueryWidth(), height = capture->QueryHeight();
        else
        {
            // Only the first left image is read for the size. The other files are held against it
            // one by one in CheckFiles, where a mismatch skips the pair and does not end the run.
            CPixelImage first;
            if (!ImageFiles::Read(pairs[0].left, first, error)) return Fail(error);
            width = first.width, height = first.height;
        }
        if (!rig.SetImageSize(width, height, error))
            return Fail((capture ? CaptureFactory::PathOf(source, 0) : pairs[0].left) + ": " + error);
    }
    // A capture has one size for all its frames, so both sides are compared once here, and a
    // mismatch ends the run before any pair is taken.
    if (capture)
        for (int k = 0; k < 2; ++k)
        {
            const std::string mismatch = rig.SizeMismatch(k, capture->QueryWidth(), capture->QueryHeight());
            if (!mismatch.empty()) return Fail(CaptureFactory::PathOf(source, k) + ": " + mismatch);
        }

    CRowMatcher::Options matching;
    matching.maxDisparity = o.maxDisparity;
    CRectificationCheck check;
    // Has to come after the size is settled and before the pairs are run, which use the check and
    // its Rig().
    if (!check.Prepare(rig, matching, error)) return Fail(o.calibrations[0] + ": " + error);

    const int total = static_cast<int>(capture ? chosen.size() : pairs.size());
    // The bar is drawn only when stderr is a terminal, so a log file does not fill up with it.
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
    // Called before the early return too, so the reporter is finished also when a camera failed.
    reporter.Finish(false);
    // A camera that stopped sending ends the run; the capture said why.
    if (!captured) return kExitUsage;

    const CheckResult result = check.Summarize(gathered.matches, gathered.pairs, o.maxError);
    // Too few matches are neither a pass nor a fail: the run ends with 2, and no figures or
    // picture are made.
    if (result.matches < CRectificationCheck::kMinimumMatches)
        return Fail("too few matches to say: " + std::to_string(result.matches) + " found in " +
                    std::to_string(gathered.pairs) + (gathered.pairs == 1 ? " pair" : " pairs") + ", " +
                    std::to_string(CRectificationCheck::kMinimumMatches) + " needed");
    if (o.json)
        PrintJson(result, o, check.Rig(), available, gathered.skipped, gathered.dropped);
    else
        PrintText(result, o, check.Rig(), available, gathered.skipped, gathered.dropped);
    // Sends the figures out before the picture is tried. If writing that fails, they have been
    // printed already and the exit code is 2, whatever the verdict.
    std::fflush(stdout);
    if (!o.report.empty())
    {
        CPixelImage picture;
        // The matches of all pairs are drawn on the one image CheckPair kept.
        CCheckReport::Draw(gathered.shown, gathered.matches, result, picture);
        if (!ImageFiles::Write(o.report, picture, ImageFiles::WriteOptions(), error)) return Fail(error);
    }
    return result.passed ? 0 : kExitFailed;
}
