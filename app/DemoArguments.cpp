/*
 * Turns a command line into a running demo, or into an error and exit code 2. Parse fills an
 * Arguments record and applies the rules that span several options; Run then loads the rig,
 * settles the image size, computes a rectification where one is needed, tries the source and
 * builds the mappers. The size must be known before the rectification is computed, so a rig
 * without one waits for the first image or the opened capture. The reason for a failed
 * rectification is carried in one string, which decides how many mappers are built and what the
 * window offers.
 */
#include "app/DemoArguments.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Velmora.h"
#include "calibration/StereoRig.h"
#include "capture/CaptureFactory.h"
#include "cli/OptionParser.h"
#include "cli/RigOptions.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

const char* const DemoArguments::kUsage =
    "usage: velmora [--calib FILE...] [--pair I,J] [--fov DEG]\n"
    "               [LEFT RIGHT | --video LEFT RIGHT [--loop] | --video-sbs FILE [--loop] | --camera DEV0 DEV1]\n";

namespace {

// Built at start-up rather than a plain literal, because the image formats are listed by
// ImageFiles.
const std::string kHelp =
    "velmora: shows a stereo pair undistorted or rectified, with the time each pair takes.\n"
    "\n"
    "  --calib FILE  the rig: the toolkit's calibration file, OpenCV FileStorage\n"
    "                YAML/XML (one file, or intrinsics and extrinsics), two ROS\n"
    "                camera_info files, or a Kalibr camchain.yaml (default\n"
    "                camera_brenx_640x480_4mm.txt)\n"
    "  --pair I,J    the cameras I and J of a camchain (default 0,1)\n"
    "  --fov DEG     rectified images DEG degrees across (1 to 160), for\n"
    "                wide-angle lenses\n"
    "  LEFT RIGHT    the two images: " + ImageFiles::FormatList(ImageFiles::Listing::Titles, ", ", " or ") +
    " (default\n"
    "                distorted_left.bmp and distorted_right.bmp)\n"
    "  --video LEFT RIGHT\n"
    "                a recording of the rig: two video files, any format FFmpeg\n"
    "                decodes, played at its own rate; the demo ends with it\n"
    "  --video-sbs FILE\n"
    "                the same in one file, the left camera in its left half\n"
    "  --loop        play the recording again and again\n"
    "  --camera DEV0 DEV1\n"
    "                the rig live: two V4L2 cameras (left, right), asked for the\n"
    "                calibration's frame size at 30 frames per second\n";

struct Arguments
{
    std::vector<std::string> calibrations;
    RigFiles::Pair pair;
    // Stays 0 without --fov and is passed on as such; fovGiven tells whether the option was used.
    double fov = 0;
    bool fovGiven = false;
    std::vector<std::string> images;
    // A source named by its option (--video, --video-sbs, --camera); unset
    // for the two images.
    bool sourceGiven = false;
    CaptureFactory::Source source;
    bool help = false;
};

// An empty problem: the line was printed already.
int Usage(const std::string& problem)
{
    if (!problem.empty()) std::fprintf(stderr, "error: %s\n", problem.c_str());
    std::fputs(DemoArguments::kUsage, stderr);
    return 2;
}

// The options of the command line: --calib, every source the factory names
// by an option, --loop, --help.
std::string Parse(int argc, char** argv, Arguments& arguments)
{
    using Values = std::vector<std::string>;
    // The actions hold references to arguments, which belongs to the caller and outlives the
    // parser.
    std::vector<COptionParser::Option> options = {
        {{"--help", "-h"}, 0,
         [&](const Values&) {
             arguments.help = true;
             return std::string();
         },
         nullptr, true},
        {{"--calib"}, 1,
         [&](const Values& v) {
             arguments.calibrations.push_back(v[0]);
             return std::string();
         }},
        {{"--loop"}, 0,
         [&](const Values&) {
             arguments.source.loop = true;
             return std::string();
         }},
        RigOptions::Pair(arguments.pair),
        RigOptions::Fov(arguments.fov, arguments.fovGiven),
    };
    for (const CaptureFactory::KindInfo& kind : CaptureFactory::Kinds())
    {
        if (kind.option == nullptr) continue;
        // kind is captured by copy, so each action keeps its own entry after the loop has moved
        // on.
        options.push_back({{std::string("--") + kind.option}, kind.pathCount,
                           [&arguments, kind](const Values& v) {
                               arguments.sourceGiven = true;
                               arguments.source.kind = kind.kind;
                               arguments.source.paths = v;
                               return std::string();
                           },
                           [&arguments] { return arguments.sourceGiven ? "give one source of frames" : ""; }});
    }
    COptionParser parser(options, COptionParser::InlineValues::None);
    parser.positional = [&](const std::string& word) {
        arguments.images.push_back(word);
        return std::string();
    };
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string problem = parser.Parse(args);
    // With --help the checks below are skipped, so it works beside an incomplete choice of source.
    if (!problem.empty() || arguments.help) return problem;
    if (arguments.sourceGiven && !arguments.images.empty()) return "give one source of frames";
    // Checked after the whole line is read, so --loop may stand before or after its source.
    // sourceGiven is tested first because the kind is set only by a source option.
    if (arguments.source.loop && !(arguments.sourceGiven && CaptureFactory::Info(arguments.source.kind).canLoop))
        return "--loop is for --video and --video-sbs";
    // The default pair stands in for no images at all, not for a missing one: a single name leaves
    // a size of 1 and is refused below.
    if (arguments.images.empty() && !arguments.sourceGiven)
        arguments.images = {"distorted_left.bmp", "distorted_right.bmp"};
    if (!arguments.sourceGiven && arguments.images.size() != 2) return "give both a LEFT and a RIGHT image";
    if (arguments.calibrations.empty()) arguments.calibrations.push_back("camera_brenx_640x480_4mm.txt");
    return "";
}

}  // namespace

// Every failure before the window goes through Usage and returns 2; after that the code is
// Execute's own, 0 or 1.
int DemoArguments::Run(int argc, char** argv)
{
    Arguments arguments;
    const std::string problem = Parse(argc, argv, arguments);
    if (!problem.empty()) return Usage(problem);
    if (arguments.help)
    {
        std::fputs(kHelp.c_str(), stdout);
        std::fputs(kUsage, stdout);
        return 0;
    }

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(arguments.calibrations, rig, error, arguments.pair)) return Usage(error);
    // A file without the image size takes it from the first frames, which
    // the rectification to compute needs.
    const bool sized = rig.HasImageSize();
    CaptureFactory::Source& source = arguments.source;
    // Parse keeps the two images outside source; from here on they are handled through it like the
    // other kinds.
    if (!arguments.sourceGiven)
    {
        source.kind = CaptureFactory::Kind::ImagePair;
        source.paths = arguments.images;
    }
    if (!sized && source.kind == CaptureFactory::Kind::CameraPair)
        return Usage(arguments.calibrations[0] + ": " + CStereoRig::kNoImageSize +
                     ", which the cameras are asked for");
    // A rig that cannot be rectified still shows its first mode, the
    // undistortion; its rectifying modes are greyed out with the reason.
    const bool computing =
        arguments.fovGiven || (!rig.rectified && rig.maps != CStereoRig::MapSource::VelmoraFile);
    // Receives the reason when a computation fails; while it is empty, the rectifying modes are
    // built below.
    std::string unrectifiable;
    // This attempt needs a size from the calibration. Without one, the same call is made further
    // down, after the source has supplied it; sized is fixed by then, so at most one of the two
    // runs.
    if (sized && computing && !rig.ComputeRectification(0, unrectifiable, arguments.fov))
        rig.rectified = false;
    // A recording plays at its own pace; the cameras are asked for the
    // calibration's frame size.
    source.paced = true;
    source.width = rig.cameras[0].width;
    source.height = rig.cameras[0].height;
    std::unique_ptr<CVideoCaptureInterface> capture = CaptureFactory::Make(source);
    // The source is checked here so that a bad one is named; the run opens
    // it again when it starts. Two images are read one by one first, since
    // their capture does not say which of them does not fit.
    if (source.kind == CaptureFactory::Kind::ImagePair)
        for (int k = 0; k < 2; ++k)
        {
            CPixelImage image;
            if (!ImageFiles::Read(source.paths[k], image, error)) return Usage(error);
            // With no size in the calibration, the left image supplies it. Each image is then
            // compared with the rig, so that a misfit is reported under its own file name.
            if (!rig.HasImageSize() && !rig.SetImageSize(image.width, image.height, error))
                return Usage(source.paths[k] + ": " + error);
            const std::string mismatch = rig.SizeMismatch(k, image.width, image.height);
            if (!mismatch.empty()) return Usage(source.paths[k] + ": " + mismatch);
        }
    else
    {
        // The capture's own line names what failed.
        if (!capture->Open()) return Usage("");
        // One size stands for both cameras here, since the capture reports a single width and
        // height.
        const int width = capture->QueryWidth(), height = capture->QueryHeight();
        if (!sized && !rig.SetImageSize(width, height, error))
            return Usage(CaptureFactory::PathOf(source, 0) + ": " + error);
        for (int k = 0; k < 2; ++k)
        {
            const std::string mismatch = rig.SizeMismatch(k, width, height);
            if (!mismatch.empty()) return Usage(CaptureFactory::PathOf(source, k) + ": " + mismatch);
        }
    }

    if (!sized && computing && !rig.ComputeRectification(0, unrectifiable, arguments.fov)) rig.rectified = false;

    // The order is the one CVelmora::Execute indexes: 0 undistorts, 1 rectifies with the
    // undistortion folded in, 2 rectifies only.
    const CStereoMapper::Mode modes[3] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify,
                                          CStereoMapper::Mode::RectifyOnly};
    std::unique_ptr<CStereoMapper> mappers[3];
    const CStereoMapper* built[3] = {nullptr, nullptr, nullptr};
    // With a reason set, just the undistortion is built; entries 1 and 2 of built stay null, and
    // the frame loop tests them before use.
    for (int m = 0; m < (unrectifiable.empty() ? 3 : 1); ++m)
    {
        mappers[m].reset(new CStereoMapper(modes[m], true));
        if (!mappers[m]->Build(rig)) return Usage(arguments.calibrations[0] + ": the maps cannot be built");
        // built borrows the pointers; mappers owns them until Run returns, after the window loop
        // has ended.
        built[m] = mappers[m].get();
    }
    CVelmora velmora;
    if (!unrectifiable.empty())
    {
        CStereoRig unnamed = rig;
        unnamed.path.clear();
        velmora.DisableRectify(unnamed.CannotRectify(unrectifiable));
        // Without a rig no overlay is made, which leaves the label's place at x = 240 free for the
        // reason.
        return velmora.Execute(*capture, built);
    }
    return velmora.Execute(*capture, built, &rig);
}
