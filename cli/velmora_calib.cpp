// velmora-calib: shows stereo calibration files and converts them between
// the toolkit's own format, OpenCV FileStorage and ROS camera_info.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"
#include "cli/CalibCheck.h"
#include "cli/OptionParser.h"
#include "io/RigFiles.h"

namespace {

const char* const kUsage =
    "usage: velmora-calib show FILE... | convert FILE... -o OUT [--to velmora|opencv|ros] [--alpha A]\n"
    "       velmora-calib check --calib FILE [--calib FILE2] --left L --right R [options]\n";

const char* const kHelp =
    "velmora-calib: stereo calibration files, shown and converted.\n"
    "\n"
    "  velmora-calib show FILE...\n"
    "      Prints the format, each camera's lens model, image size, focal lengths\n"
    "      and principal point, the baseline (in the file's unit), the rotation\n"
    "      between the cameras, and the rectified focal length and valid region\n"
    "      when the rig is rectified.\n"
    "  velmora-calib convert FILE... -o OUT [--to velmora|opencv|ros] [--alpha A]\n"
    "      Writes the rig to OUT (default format velmora; ros writes OUT's _left\n"
    "      and _right files). A rig without a rectification (Kalibr) gets one\n"
    "      computed with alpha A (default 0); --alpha recomputes it for any rig.\n"
    "      alpha 0 keeps only pixels valid in both images, 1 every source pixel.\n";

// After the commands, CalibCheck's among them.
const char* const kHelpFiles =
    "\n"
    "FILE is the toolkit's calibration file, OpenCV FileStorage YAML or XML (one\n"
    "file, or intrinsics and extrinsics), two ROS camera_info files (left and\n"
    "right), or a Kalibr camchain.yaml; the format is told from the content.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& error)
{
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
}

const char* FormatTitle(const std::string& format)
{
    if (format == "velmora") return "velmora calibration file";
    if (format == "opencv") return "OpenCV FileStorage";
    if (format == "ros") return "ROS camera_info";
    if (format == "kalibr") return "Kalibr camchain";
    return "unknown";
}

struct Region
{
    int x = 0, y = 0, width = 0, height = 0;
};

// The largest upright rectangle of rectified pixels whose sources lie
// inside both camera images.
Region ValidRegion(const CStereoRig& rig)
{
    const int w = rig.cameras[0].width, h = rig.cameras[0].height;
    double inverse[2][9], toCamera[2][9];
    for (int i = 0; i < 2; ++i)
    {
        Matrix3d::Transpose(i == 0 ? rig.R1 : rig.R2, toCamera[i]);
        const double* P = i == 0 ? rig.P1 : rig.P2;
        const double A[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
        if (!Matrix3d::Invert(A, inverse[i])) return Region();
    }
    // Per row the longest run of pixels valid in both images.
    std::vector<int> first(h, 0), last(h, -1);
    for (int y = 0; y < h; ++y)
    {
        int start = -1;
        for (int x = 0; x <= w; ++x)
        {
            bool valid = x < w;
            for (int i = 0; i < 2 && valid; ++i)
            {
                const CStereoRig::Camera& c = rig.cameras[i];
                const double p[3] = {double(x), double(y), 1};
                double ray[3], cam[3];
                Matrix3d::Apply(inverse[i], p, ray);
                Matrix3d::Apply(toCamera[i], ray, cam);
                double u, v;
                valid = cam[2] > 0;
                if (valid) c.Distort(cam[0] / cam[2], cam[1] / cam[2], u, v);
                valid = valid && u >= 0 && v >= 0 && u <= c.width - 1 && v <= c.height - 1;
            }
            if (valid && start < 0) start = x;
            if (!valid && start >= 0)
            {
                if (x - 1 - start > last[y] - first[y]) first[y] = start, last[y] = x - 1;
                start = -1;
            }
        }
    }
    Region best;
    for (int top = 0; top < h; ++top)
    {
        int left = 0, right = w - 1;
        for (int bottom = top; bottom < h && left <= right; ++bottom)
        {
            left = std::max(left, first[bottom]);
            right = std::min(right, last[bottom]);
            const long area = long(right - left + 1) * (bottom - top + 1);
            if (right >= left && area > long(best.width) * best.height)
                best = {left, top, right - left + 1, bottom - top + 1};
        }
    }
    return best;
}

void PrintCamera(int index, const CStereoRig::Camera& c)
{
    const CLensModel& lens = c.Lens();
    const std::string size =
        c.width == 0 && c.height == 0 ? "image size not in the file" : std::to_string(c.width) + "x" + std::to_string(c.height);
    std::printf("camera %d (%s): %s, %s, %s:", index, index == 0 ? "left" : "right", size.c_str(), lens.title,
                lens.CoefficientList().c_str());
    for (int i = 0; i < lens.CoefficientCount(); ++i) std::printf(" %.6g", c.coeffs[i]);
    std::printf("\n  focal length %.6g, %.6g; principal point %.6g, %.6g\n", c.K[0], c.K[4], c.K[2], c.K[5]);
}

int Show(const std::vector<std::string>& files)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(files, rig, error)) return Fail(error);
    std::string names;
    for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
    std::printf("%s: %s\n", names.c_str(), FormatTitle(rig.format));
    for (int i = 0; i < 2; ++i) PrintCamera(i, rig.cameras[i]);
    const double baseline = std::sqrt(rig.T[0] * rig.T[0] + rig.T[1] * rig.T[1] + rig.T[2] * rig.T[2]);
    const double cosine = std::max(-1.0, std::min(1.0, (rig.R[0] + rig.R[4] + rig.R[8] - 1) / 2));
    std::printf("baseline: %.6g (in the file's unit)\n", baseline);
    std::printf("rotation between the cameras: %.4f degrees\n", std::acos(cosine) * 180 / M_PI);
    if (!rig.rectified)
    {
        std::printf("rectification: none in the file (convert computes one)\n");
        return 0;
    }
    std::printf("rectified focal length: %.6g\n", rig.P1[0]);
    if (!rig.HasImageSize())
    {
        std::printf("valid region: unknown (the image size is not in the file)\n");
        return 0;
    }
    const Region r = ValidRegion(rig);
    std::printf("valid region: %dx%d at (%d, %d)\n", r.width, r.height, r.x, r.y);
    return 0;
}

int Convert(const std::vector<std::string>& files, const std::string& out, const std::string& format, bool alphaGiven,
            double alpha)
{
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(files, rig, error)) return Fail(error);
    const bool computing = alphaGiven || !rig.rectified;
    if (computing && !rig.HasImageSize())
        return Fail(files[0] + ": " + CStereoRig::kNoImageSize + ", which computing a rectification needs");
    if (computing && !rig.ComputeRectification(alpha))
        return Fail(files[0] + ": no rectification can be computed for this rig");
    if (!RigFiles::Save(rig, out, format, error)) return Fail(error);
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
    if (COptionParser::AnswersHelpOrVersion(args, help, "velmora-calib", VELMORA_VERSION)) return 0;
    if (args.empty()) return Usage("no command");
    const std::string command = args[0];
    if (command == "check") return CalibCheck::Run(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command != "show" && command != "convert") return Usage("unknown command \"" + command + "\"");

    std::vector<std::string> files;
    std::string out, format = "velmora";
    bool haveOut = false, alphaGiven = false;
    double alpha = 0;
    std::vector<COptionParser::Option> options;
    if (command == "convert")
        options = {
            {{"-o"}, 1,
             [&](const std::vector<std::string>& v) -> std::string {
                 if (haveOut) return "-o given twice";
                 out = v[0], haveOut = true;
                 return "";
             }},
            {{"--to"}, 1,
             [&](const std::vector<std::string>& v) -> std::string {
                 if (v[0] != "velmora" && v[0] != "opencv" && v[0] != "ros")
                     return "--to takes velmora, opencv or ros, not \"" + v[0] + "\"";
                 format = v[0];
                 return "";
             }},
            COptionParser::Number("--alpha", 0, 1, alpha, alphaGiven),
        };
    COptionParser parser(options, COptionParser::InlineValues::AllNames);
    parser.positional = [&](const std::string& word) {
        files.push_back(word);
        return std::string();
    };
    parser.unknown = [&](const std::string& word, const std::string&) {
        return (command == "show" ? "show takes no option " : "unknown option ") + word;
    };
    const std::string problem = parser.Parse(args, 1);
    if (!problem.empty()) return Usage(problem);
    if (files.empty()) return Usage(command + " needs a calibration file");
    if (command == "show") return Show(files);
    if (!haveOut || out.empty()) return Usage("convert needs -o OUT");
    return Convert(files, out, format, alphaGiven, alpha);
}
