/*
 * Turns the command line into an Options value and holds the texts that explain it. Parse builds a
 * table whose entries write straight into the caller's Options, lets COptionParser walk the words,
 * and then checks what only the whole line can show, such as missing or conflicting options. Each
 * problem comes back as text, and an empty string means the run may go ahead. The usage and help
 * texts take their image format names from ImageFiles.
 */
#include "cli/RectifyOptions.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include <sched.h>

#include "cli/OptionParser.h"
#include "cli/RigOptions.h"

namespace {

// An option's help: its text from column 21 on, in lines of at most 80 columns.
std::string OptionHelp(const std::string& option, const std::string& text)
{
    const size_t column = 21, width = 80;
    // The option must not be longer than 21 characters, or the unsigned subtraction wraps round. "
    // --format F" has 12 and gets 9 spaces.
    std::string help = option + std::string(column - option.size(), ' ');
    size_t length = column;
    std::istringstream words(text);
    for (std::string word; words >> word;)
    {
        // A line that holds no word yet takes the next one whatever its length, so an overlong
        // word never leaves an empty line before it.
        const bool lineStart = length == column;
        // The 1 is the space before the word. At length 75 a word of 4 letters ends at 80 and
        // stays; one of 5 would reach 81 and goes to the next line.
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

}  // namespace

// Put together before main runs, as kHelp is, so FormatList must not rely on objects that another
// source file constructs at start-up.
const std::string RectifyOptions::kUsage =
    "usage: velmora-rectify --calib FILE [--calib FILE2] --left L --right R -o OUT\n"
    "                       [--mode rectify|undistort|rectify-only] [--nearest] [--alpha A | --fov DEG]\n"
    "                       [--pair I,J] [--scale S]\n"
    "                       [--format same|" + ImageFiles::FormatList(ImageFiles::Listing::Names, "|", "|") +
    "] [--threads N] [--shard K/N]\n"
    "                       [--overwrite | --resume] [--quiet] [--png-level 0-9]\n"
    "                       [--jpeg-quality 1-100]\n"
    "       velmora-rectify --verify OUT [--threads N] [--quiet]\n";

// The --format entry goes through OptionHelp because its length depends on the list of formats.
// The other entries are broken by hand to the same column 21, which an added option has to keep.
const std::string RectifyOptions::kHelp =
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
    "OUT/manifest.tsv (OUT/manifest-K-of-N.tsv for shard K/N) lists each pair\n"
    "written: the shard, the inputs, the outputs, their sizes and SHA-256.\n"
    "\n"
    "  --calib FILE       the rig: the toolkit's calibration file, OpenCV FileStorage\n"
    "                     YAML/XML (one file, or intrinsics and extrinsics), two ROS\n"
    "                     camera_info files, or a Kalibr camchain.yaml\n"
    "  --mode M           rectify (default: undistortion folded into the rectifying\n"
    "                     map), undistort, or rectify-only (the lens ignored)\n"
    "  --nearest          nearest-pixel sampling instead of bilinear\n"
    "  --alpha A          recompute the rectification: 0 keeps only pixels valid in\n"
    "                     both images, 1 every source pixel (a rig without one gets\n"
    "                     alpha 0)\n"
    "  --fov DEG          instead of alpha, rectified images DEG degrees across (1 to\n"
    "                     160), for wide-angle lenses\n"
    "  --pair I,J         the cameras I and J of a camchain (default 0,1; 1,0 swaps\n"
    "                     the cameras of any file)\n"
    "  --scale S          the images are S times the calibration's size (0.5: taken\n"
    "                     with 2x2 binning)\n" +
    OptionHelp("  --format F", "output format: same as the input (default), " +
                                   ImageFiles::FormatList(ImageFiles::Listing::MarkedNames, ", ", " or ")) +
    "  --png-level N      PNG compression level, 0 to 9 (default 1)\n"
    "  --jpeg-quality Q   JPEG quality, 1 to 100 (default 95)\n"
    "  --threads N        workers (default: one per processor the run may use); a\n"
    "                     recording holds one pair more than its workers in memory,\n"
    "                     and no more workers than processors\n"
    "  --shard K/N        only every N-th pair, starting at pair K (0 <= K < N), so\n"
    "                     that N independent jobs share one sequence\n"
    "  --overwrite        replace existing outputs\n"
    "  --resume           keep the pairs whose two outputs are there (a run or shard\n"
    "                     stopped and started again ends as one never stopped); a\n"
    "                     pair with one output is written again\n"
    "  --verify OUT       check OUT against its manifests: every file listed there,\n"
    "                     of its size and SHA-256, and nothing else in OUT/left and\n"
    "                     OUT/right\n"
    "  --quiet            no progress bar and no summary line\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 all pairs written; 1 some pairs skipped, or frames of a\n"
    "recording left unpaired (each named on stderr); 2 bad usage, calibration or\n"
    "inputs, or a recording without a pair, nothing written; 130 interrupted\n"
    "(every file present is whole). --verify: 0 every file as listed; 1 problems\n"
    "found (each named on stderr); 2 bad usage, or OUT without a manifest.\n";

namespace {

using Values = std::vector<std::string>;

// The option keeps a reference to value, so value must outlive the parser. It can only turn the
// flag on; leaving the option out keeps the default.
COptionParser::Option Flag(const std::string& name, bool& value)
{
    return {{name}, 0, [&value](const Values&) {
                value = true;
                return std::string();
            }};
}

// A repeated option overwrites the earlier value. An empty value is stored like any other, and
// Parse then treats it as not given, since it tests these strings with empty().
COptionParser::Option Text(std::vector<std::string> names, std::string& value)
{
    return {std::move(names), 1, [&value](const Values& v) {
                value = v[0];
                return std::string();
            }};
}

}  // namespace

std::string RectifyOptions::Parse(const std::vector<std::string>& args, Options& o)
{
    std::vector<COptionParser::Option> options(
        {
            Flag("--nearest", o.nearest),
            Flag("--overwrite", o.overwrite),
            Flag("--resume", o.resume),
            Flag("--quiet", o.quiet),
            Text({"--verify"}, o.verify),
            {{"--calib"}, 1,
             [&o](const Values& v) {
                 // Repeating --calib adds a file, where the other options overwrite, because a rig
                 // may be spread over two files. The order on the line is kept.
                 o.calibrations.push_back(v[0]);
                 return std::string();
             }},
            Text({"--left"}, o.left),
            Text({"--right"}, o.right),
            Text({"-o", "--output"}, o.out),
            {{"--mode"}, 1,
             [&o](const Values& v) -> std::string {
                 // A new mode needs an entry here and its name in the message below, in kUsage and
                 // in kHelp. The word itself is kept beside the enum value, as
                 // RectifiedDescription::Text takes both.
                 const std::map<std::string, CStereoMapper::Mode> modes = {
                     {"rectify", CStereoMapper::Mode::Rectify},
                     {"undistort", CStereoMapper::Mode::Undistort},
                     {"rectify-only", CStereoMapper::Mode::RectifyOnly}};
                 if (!modes.count(v[0])) return "--mode takes rectify, undistort or rectify-only, not \"" + v[0] + "\"";
                 o.mode = modes.at(v[0]);
                 o.modeName = v[0];
                 return "";
             }},
            COptionParser::Number("--alpha", 0, 1, o.alpha, o.alphaGiven),
            RigOptions::Fov(o.fov, o.fovGiven),
            RigOptions::Pair(o.pair),
            COptionParser::Number("--scale", 1e-3, 1e3, o.scale, o.scaleGiven),
            {{"--format"}, 1,
             [&o](const Values& v) -> std::string {
                 const std::string& value = v[0];
                 // A null format stands for "same" but is also what an unknown name gives, so the
                 // test below looks at the word as well before it refuses.
                 o.format = value == "same" ? nullptr : ImageFiles::FormatNamed(value);
                 if (value != "same" && o.format == nullptr)
                     return "--format takes same, " + ImageFiles::FormatList(ImageFiles::Listing::Names, ", ", " or ") +
                            ", not \"" + value + "\"";
                 return "";
             }},
            COptionParser::WholeNumber("--threads", 1, 1024, o.threads),
            COptionParser::WholeNumber("--png-level", 0, 9, o.writeOptions.pngLevel),
            COptionParser::WholeNumber("--jpeg-quality", 1, 100, o.writeOptions.jpegQuality),
            {{"--shard"}, 1,
             [&o](const Values& v) -> std::string {
                 const std::string& value = v[0];
                 const size_t slash = value.find('/');
                 const int kMax = 1000000;
                 // The tests run left to right, so the text is split only once a slash is found.
                 // "3/8" gives index 3 of 8; "8/8" is refused because indices start at 0, and
                 // "1/2/4" because "2/4" is no whole number.
                 if (slash == std::string::npos ||
                     !COptionParser::ReadWholeNumber(value.substr(0, slash), 0, kMax, o.shardIndex) ||
                     !COptionParser::ReadWholeNumber(value.substr(slash + 1), 1, kMax, o.shardCount) ||
                     o.shardIndex >= o.shardCount)
                     return "--shard takes K/N with 0 <= K < N, not \"" + value + "\"";
                 return "";
             }},
        });
    // --verify stands alone: what it is given beside it is named.
    std::string besideVerify;
    // Wraps each option that --verify does not allow, so that the first one on the line leaves its
    // name. It is judged after reading, because --verify may come later on the line than the
    // options it excludes.
    for (COptionParser::Option& option : options)
    {
        const std::string name = option.names[0];
        if (name == "--verify" || name == "--threads" || name == "--quiet") continue;
        // The old action is copied into the new one before the assignment replaces it.
        // besideVerify is held by reference, which works because the parser is a local of this
        // function too.
        option.take = [take = option.take, name, &besideVerify](const Values& v) {
            if (besideVerify.empty()) besideVerify = name;
            return take(v);
        };
    }
    // The table is moved away here, so changes to its entries have to come before this line.
    COptionParser parser(std::move(options), COptionParser::InlineValues::LongNames);
    // Every word is an option here: a lone "-" is an unknown one.
    parser.positional = [](const std::string& word) {
        return (word == "-" ? "unknown option " : "unexpected argument ") + word;
    };
    const std::string problem = parser.Parse(args);
    if (!problem.empty()) return problem;
    // 0 can only mean that --threads was not given, since the option accepts 1 to 1024. It is
    // filled in before the --verify return, so checking gets a worker count too.
    if (o.threads == 0) o.threads = UsableProcessors();
    // A verify run ends here and is never asked for --calib, --left, --right or -o. "--verify OUT
    // --left L" is answered with "--verify OUT takes no --left".
    if (!o.verify.empty())
        return besideVerify.empty() ? "" : "--verify OUT takes no " + besideVerify + " (only --threads and --quiet)";
    // When several things are wrong, the order of these tests decides which one is named.
    if (o.calibrations.empty()) return "--calib is required";
    if (o.left.empty() || o.right.empty()) return "--left and --right are required";
    if (o.out.empty()) return "-o OUT is required";
    if (o.alphaGiven && o.fovGiven) return "give --alpha or --fov, not both";
    if (o.overwrite && o.resume) return "--overwrite replaces what --resume keeps: give one of them";
    return "";
}

int RectifyOptions::UsableProcessors()
{
    cpu_set_t set;
    // The count follows the affinity mask, not the machine: a job bound to 4 of 64 processors gets
    // 4. The call fails where the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
