// velmora-calib: shows stereo calibration files and converts them between
// the toolkit's own format, OpenCV FileStorage and ROS camera_info.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/RectifiedView.h"
#include "calibration/StereoRig.h"
#include "cli/CalibCheck.h"
#include "cli/OptionParser.h"
#include "cli/RigOptions.h"
#include "io/RigFiles.h"

namespace {

// Printed after the problem when the command line is wrong; --help prints the longer text below
// instead.
const char* const kUsage =
    "usage: velmora-calib show FILE... [--pair I,J]\n"
    "       velmora-calib convert FILE... -o OUT [--to velmora|opencv|ros|kalibr] [--alpha A | --fov DEG]\n"
    "                     [--pair I,J] [--size WxH] [--crop X,Y,W,H] [--scale S | --resize WxH]\n"
    "       velmora-calib check --calib FILE [--calib FILE2] --left L --right R [options]\n";

// The first of three parts: main puts CalibCheck's own help after it and kHelpFiles last, so the
// check command is described there and not here.
const char* const kHelp =
    "velmora-calib: stereo calibration files, shown and converted.\n"
    "\n"
    "  velmora-calib show FILE... [--pair I,J]\n"
    "      Prints the format, each camera's lens model, image size, focal lengths\n"
    "      and principal point, the baseline (in the file's unit), the rotation\n"
    "      between the cameras, and the rectified focal length and valid region\n"
    "      when the rig is rectified. For a camchain of more cameras, every\n"
    "      camera and every pair.\n"
    "  velmora-calib convert FILE... -o OUT [options]\n"
    "      Writes the rig to OUT (default format velmora; ros writes OUT's _left\n"
    "      and _right files, kalibr a camchain). A rig without a rectification\n"
    "      (Kalibr) gets one computed with alpha A (default 0); --alpha recomputes\n"
    "      it for any rig. alpha 0 keeps only pixels valid in both images, 1 every\n"
    "      source pixel.\n"
    "      --to F          output format: velmora, opencv, ros or kalibr\n"
    "      --alpha A       the rectification's alpha, 0 to 1\n"
    "      --fov DEG       instead of alpha, a rectification DEG degrees across\n"
    "                      (1 to 160), for wide-angle lenses\n"
    "      --pair I,J      the cameras I and J of a camchain (default 0,1; 1,0\n"
    "                      swaps the cameras of any file; show takes it too)\n"
    "      --size WxH      the image size, for a file that does not give it\n"
    "      --crop X,Y,W,H  the rig for a region of interest of its images\n"
    "      --scale S       the rig for images S times the size (0.5: 2x2 binning)\n"
    "      --resize WxH    the rig for images resized to W x H\n";

// After the commands, CalibCheck's among them.
const char* const kHelpFiles =
    "\n"
    "FILE is the toolkit's calibration file, OpenCV FileStorage YAML or XML (one\n"
    "file, or intrinsics and extrinsics), two ROS camera_info files (left and\n"
    "right), or a Kalibr camchain.yaml; the format is told from the content.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

// For a command line that cannot be carried out as written: status 2 and the usage lines. It
// returns the status, so that main can report and leave in one statement.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// For a command that was understood but failed on its files or its rig: status 1, without the
// usage lines.
int Fail(const std::string& error)
{
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
}

// The words are the ones --to accepts. A new format needs its title here, or show calls it
// unknown, and its name in convert's --to test.
const char* FormatTitle(const std::string& format)
{
    if (format == "velmora") return "velmora calibration file";
    if (format == "opencv") return "OpenCV FileStorage";
    if (format == "ros") return "ROS camera_info";
    if (format == "kalibr") return "Kalibr camchain";
    return "unknown";
}

void PrintCamera(const std::string& name, const CStereoRig& rig, int index)
{
    const CStereoRig::Camera& c = rig.cameras[index];
    const CLensModel& lens = c.Lens();
    // A width and height of 0 stand for a calibration file that does not give the image size.
    const std::string size =
        c.width == 0 && c.height == 0 ? "image size not in the file" : std::to_string(c.width) + "x" + std::to_string(c.height);
    std::printf("%s: %s, %s, %s:", name.c_str(), size.c_str(), lens.title, lens.CoefficientList().c_str());
    // The lens model decides how many coefficients are in use, and CoefficientList names them in
    // the line above.
    for (int i = 0; i < lens.CoefficientCount(); ++i) std::printf(" %.6g", c.coeffs[i]);
    // K is a 3x3 matrix by rows: the focal lengths stand on the diagonal at 0 and 4, the principal
    // point in the last column at 2 and 5.
    std::printf("\n  focal length %.6g, %.6g; principal point %.6g, %.6g\n", c.K[0], c.K[4], c.K[2], c.K[5]);
    // The limit is asked for only when the image size is known; an empty answer prints no line.
    if (!rig.HasImageSize()) return;
    const std::string limit = rig.RectificationLimit(index);
    if (!limit.empty()) std::printf("  %s\n", limit.c_str());
}

// The length of T, which stays the same when the two cameras are swapped.
double Baseline(const CStereoRig& rig)
{
    return std::sqrt(rig.T[0] * rig.T[0] + rig.T[1] * rig.T[1] + rig.T[2] * rig.T[2]);
}

double RotationDegrees(const CStereoRig& rig)
{
    // The trace of a rotation matrix is 1 + 2 cos(angle): a trace of 3 gives 0 degrees, a trace of
    // 2 gives a cosine of 0.5 and 60 degrees. Rounding can push the cosine just past 1, where acos
    // would return NaN, hence the clamp.
    const double cosine = std::max(-1.0, std::min(1.0, (rig.R[0] + rig.R[4] + rig.R[8] - 1) / 2));
    return std::acos(cosine) * 180 / M_PI;
}

std::string Cam(int index)
{
    return "cam" + std::to_string(index);
}

// A camchain of more than two cameras: each camera, and each pair's
// baseline and rotation.
bool ShowChain(const std::vector<std::string>& files, const CStereoRig& shown, std::string& error)
{
    const int n = shown.cameraCount;
    // Cameras can only be read as members of a pair. Camera 0 is printed from pair 0,1 and every
    // later camera j as the second of pair 0,j, so each appears once and in order. The pairs
    // without camera 0 are loaded too but print nothing, so one that cannot be read ends the
    // listing before the first baseline line.
    for (int j = 1; j < n; ++j)
        for (int i = 0; i < j; ++i)
        {
            CStereoRig pair;
            if (!RigFiles::Load(files, pair, error, {i, j})) return false;
            if (i == 0 && j == 1) PrintCamera(Cam(0), pair, 0);
            if (i == 0) PrintCamera(Cam(j), pair, 1);
        }
    // The second pass prints the pairs by their first camera: four cameras give 0,1 0,2 0,3 1,2
    // 1,3 2,3.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            CStereoRig pair;
            if (!RigFiles::Load(files, pair, error, {i, j})) return false;
            std::printf("pair %d,%d: baseline %.6g, rotation %.4f degrees\n", i, j, Baseline(pair),
                        RotationDegrees(pair));
        }
    // Leads over to the rest of Show's output, which describes only the pair that was asked for.
    std::printf("the rig below: %s (left) and %s (right)\n", Cam(shown.pair[0]).c_str(), Cam(shown.pair[1]).c_str());
    return true;
}

// Prints what the files hold for one pair of cameras, after a listing of the whole chain when
// there are more than two. A rig without a rectification or an image size is still shown with
// status 0; only a failed load returns 1.
int Show(const std::vector<std::string>& files, RigFiles::Pair pair)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(files, rig, error, pair)) return Fail(error);
    std::string names;
    for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
    if (rig.cameraCount > 2)
    {
        std::printf("%s: %s of %d cameras\n", names.c_str(), FormatTitle(rig.format), rig.cameraCount);
        if (!ShowChain(files, rig, error)) return Fail(error);
    }
    else
        std::printf("%s: %s\n", names.c_str(), FormatTitle(rig.format));
    // The label names the chain's camera when the side alone would not tell it: "camera 0 (left)"
    // for a plain file, "camera 0 (left, cam1)" when the pair is swapped to 1,0.
    for (int i = 0; i < 2; ++i)
        PrintCamera(std::string("camera ") + (i == 0 ? "0 (left" : "1 (right") +
                        (rig.cameraCount > 2 || rig.pair[0] != 0 ? ", " + Cam(rig.pair[i]) : "") + ")",
                    rig, i);
    std::printf("baseline: %.6g (in the file's unit)\n", Baseline(rig));
    std::printf("rotation between the cameras: %.4f degrees\n", RotationDegrees(rig));
    if (!rig.rectified)
    {
        // The rectification is tried on a copy with alpha 0, convert's default, only to learn
        // whether convert could make one. The result is thrown away. Without an image size nothing
        // is tried, and the general line is printed.
        CStereoRig computed = rig;
        std::string reason;
        if (rig.HasImageSize() && !computed.ComputeRectification(0, reason))
            std::printf("rectification: none in the file, and none can be computed (%s)\n", reason.c_str());
        else
            std::printf("rectification: none in the file (convert computes one)\n");
        return 0;
    }
    std::printf("rectified focal length: %.6g\n", rig.P1[0]);
    // The valid region is measured in the image, so it cannot be worked out without the image
    // size.
    if (!rig.HasImageSize())
    {
        std::printf("valid region: unknown (the image size is not in the file)\n");
        return 0;
    }
    const CRectifiedView::Region r = CRectifiedView(rig).LargestRegion();
    std::printf("valid region: %dx%d at (%d, %d)\n", r.width, r.height, r.x, r.y);
    return 0;
}

// What convert does to the rig before it writes it.
struct Changes
{
    RigFiles::Pair pair;
    // Flags are needed because the values cannot tell: 0 is a valid alpha, and 1 a valid scale.
    bool alphaGiven = false, fovGiven = false, scaleGiven = false;
    double alpha = 0, fov = 0, scale = 1;
    // Zeros mean not given, which works because sizes are read from 1 up. For the crop it is the
    // width, crop[2], that tells, as X and Y may be 0.
    int size[2] = {0, 0}, resize[2] = {0, 0}, crop[4] = {0, 0, 0, 0};
};

// Loads the rig, applies the changes in a fixed order whatever their order on the command line,
// computes a rectification where one is needed, and saves last, so a failure in an earlier step
// leaves OUT untouched.
int Convert(const std::vector<std::string>& files, const std::string& out, const std::string& format,
            const Changes& c)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(files, rig, error, c.pair)) return Fail(error);
    // --alpha and --fov ask for a new rectification, so the file's own is dropped before the size,
    // crop and scale steps work on the rig.
    if (c.alphaGiven || c.fovGiven) rig.ForgetRectification();
    // The size comes before the other steps, so that a file without one can still be cropped or
    // scaled in the same run.
    if (c.size[0] > 0 && !rig.SetImageSize(c.size[0], c.size[1], error)) return Fail(files[0] + ": --size: " + error);
    // A region of the calibrated images first, then its binning, as
    // camera_info's roi and binning go.
    if (c.crop[2] > 0 && !rig.Cropped(c.crop[0], c.crop[1], c.crop[2], c.crop[3], rig, error))
        return Fail(files[0] + ": --crop: " + error);
    // Each step takes the rig as source and result, so the next one starts from its outcome. With
    // --crop 0,0,640,480 --scale 0.5 the crop is counted in unscaled pixels and the scale applies
    // to the 640x480 region.
    if (c.scaleGiven && !rig.Scaled(c.scale, rig, error)) return Fail(files[0] + ": --scale: " + error);
    if (c.resize[0] > 0 && !rig.Resized(c.resize[0], c.resize[1], rig, error))
        return Fail(files[0] + ": --resize: " + error);
    // Read after the size steps, so it judges the rig as they left it.
    const bool computing = c.alphaGiven || c.fovGiven || !rig.rectified;
    if (computing && !rig.HasImageSize())
        return Fail(files[0] + ": " + CStereoRig::kNoImageSize + ", which computing a rectification needs (--size)");
    std::string reason;
    // With neither option given, alpha and fov are both still 0, the defaults a rig without a
    // rectification gets.
    if (computing && !rig.ComputeRectification(c.alpha, reason, c.fov)) return Fail(rig.CannotRectify(reason));
    if (!RigFiles::Save(rig, out, format, error)) return Fail(error);
    // The ros format goes to two files whose names are derived from OUT, so those are reported
    // rather than OUT itself.
    if (format == "ros")
        for (const std::string& path : RigFiles::RosPaths(out)) std::printf("wrote %s\n", path.c_str());
    else
        std::printf("wrote %s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string help = std::string(kHelp) + CalibCheck::kHelp + kHelpFiles;
    // Comes before the command is looked at, so "convert --help" prints the help instead of
    // complaining about missing files.
    if (COptionParser::AnswersHelpOrVersion(args, help, "velmora-calib", VELMORA_VERSION)) return 0;
    if (args.empty()) return Usage("no command");
    const std::string command = args[0];
    // check has a table of options of its own, so it gets the words after the command unread.
    if (command == "check") return CalibCheck::Run(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command != "show" && command != "convert") return Usage("unknown command \"" + command + "\"");

    std::vector<std::string> files;
    std::string out, format = "velmora";
    bool haveOut = false;
    Changes changes;
    // show knows only --pair. For convert the whole table is replaced, which is why --pair is
    // listed again there. The entries refer to main's locals, which live until the parser is done.
    std::vector<COptionParser::Option> options = {RigOptions::Pair(changes.pair)};
    if (command == "convert")
        options = {
            RigOptions::Pair(changes.pair),
            RigOptions::Fov(changes.fov, changes.fovGiven),
            RigOptions::Size("--size", changes.size[0], changes.size[1]),
            RigOptions::Size("--resize", changes.resize[0], changes.resize[1]),
            RigOptions::Region("--crop", changes.crop),
            COptionParser::Number("--scale", 1e-3, 1e3, changes.scale, changes.scaleGiven),
            {{"-o"}, 1,
             [&](const std::vector<std::string>& v) -> std::string {
                 // A second -o is refused rather than taking over, so a rig is never written to a
                 // different place than the first one named.
                 if (haveOut) return "-o given twice";
                 out = v[0], haveOut = true;
                 return "";
             }},
            {{"--to"}, 1,
             [&](const std::vector<std::string>& v) -> std::string {
                 if (v[0] != "velmora" && v[0] != "opencv" && v[0] != "ros" && v[0] != "kalibr")
                     return "--to takes " + RigFiles::FormatNames(", ", " or ") + ", not \"" + v[0] + "\"";
                 format = v[0];
                 return "";
             }},
            COptionParser::Number("--alpha", 0, 1, changes.alpha, changes.alphaGiven),
        };
    COptionParser parser(options, COptionParser::InlineValues::AllNames);
    // Files may stand anywhere among the options and keep their order, which matters for a left
    // and right pair. The empty string tells the parser that the word was taken.
    parser.positional = [&](const std::string& word) {
        files.push_back(word);
        return std::string();
    };
    // convert's options are not in show's table, so "show FILE --alpha 1" ends up here and is told
    // that show takes no such option.
    parser.unknown = [&](const std::string& word, const std::string&) {
        return (command == "show" ? "show takes no option " : "unknown option ") + word;
    };
    // Starts at index 1, as word 0 is the command.
    const std::string problem = parser.Parse(args, 1);
    if (!problem.empty()) return Usage(problem);
    if (files.empty()) return Usage(command + " needs a calibration file");
    if (command == "show") return Show(files, changes.pair);
    // An empty value, as in -o "", sets haveOut too, so the name is tested as well.
    if (!haveOut || out.empty()) return Usage("convert needs -o OUT");
    if (changes.alphaGiven && changes.fovGiven) return Usage("give --alpha or --fov, not both");
    if (changes.scaleGiven && changes.resize[0] > 0) return Usage("give --scale or --resize, not both");
    return Convert(files, out, format, changes);
}
