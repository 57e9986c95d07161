#include "app/DemoArguments.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Velmora.h"
#include "calibration/StereoRig.h"
#include "capture/BitmapCapture.h"
#include "capture/V4l2Capture.h"
#include "capture/VideoFileCapture.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

const char* const DemoArguments::kUsage =
    "usage: velmora [--calib FILE...] [LEFT RIGHT | --video LEFT RIGHT [--loop] | --video-sbs FILE [--loop]\n"
    "               | --camera DEV0 DEV1]\n";

namespace {

const char* const kHelp =
    "velmora: shows a stereo pair undistorted or rectified, with the time each pair takes.\n"
    "\n"
    "  --calib FILE  the rig: the toolkit's calibration file, OpenCV FileStorage\n"
    "                YAML/XML (one file, or intrinsics and extrinsics), two ROS\n"
    "                camera_info files, or a Kalibr camchain.yaml (default\n"
    "                camera_brenx_640x480_4mm.txt)\n"
    "  LEFT RIGHT    the two images: PNG, JPEG, PPM, PGM or BMP (default\n"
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
    std::vector<std::string> images;
    // "video", "video-sbs" or "camera" with its files or devices; empty for images.
    std::string source;
    std::vector<std::string> sourcePaths;
    bool loop = false;
};

// An empty problem: the line was printed already.
int Usage(const std::string& problem)
{
    if (!problem.empty()) std::fprintf(stderr, "error: %s\n", problem.c_str());
    std::fputs(DemoArguments::kUsage, stderr);
    return 2;
}

// Empty when frames of width x height fit camera k of the rig.
std::string SizeMismatch(const std::string& source, int width, int height, const CStereoRig& rig, int k)
{
    const CStereoRig::Camera& camera = rig.cameras[k];
    if (width == camera.width && height == camera.height) return "";
    return source + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, the calibration is for " + std::to_string(camera.width) + " x " +
           std::to_string(camera.height);
}

// A recording played at its own pace, or the two cameras asked for the
// calibration's frame size.
std::unique_ptr<CVideoCaptureInterface> LiveSource(const Arguments& arguments, const CStereoRig& rig)
{
    const std::vector<std::string>& paths = arguments.sourcePaths;
    if (arguments.source == "camera")
        return std::make_unique<CV4l2Capture>(paths[0].c_str(), paths[1].c_str(), rig.cameras[0].width,
                                              rig.cameras[0].height, 30);
    auto video = std::make_unique<CVideoFileCapture>(paths[0].c_str(),
                                                     paths.size() > 1 ? paths[1].c_str() : nullptr);
    video->SetLooping(arguments.loop);
    video->SetPaced(true);
    return video;
}

bool ReadAnyImage(const char* path, CPixelImage* image)
{
    std::string error;
    return ImageFiles::Read(path, *image, error);
}

}  // namespace

int DemoArguments::Run(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs(kHelp, stdout);
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--calib")
        {
            if (i + 1 >= argc) return Usage("--calib needs a value");
            arguments.calibrations.push_back(argv[++i]);
        }
        else if (a == "--video" || a == "--video-sbs" || a == "--camera")
        {
            const int count = a == "--video-sbs" ? 1 : 2;
            if (!arguments.source.empty()) return Usage("give one source of frames");
            if (i + count >= argc)
                return Usage(a + (count == 1 ? " needs a value" : " needs two values"));
            arguments.source = a.substr(2);
            for (int k = 0; k < count; ++k) arguments.sourcePaths.push_back(argv[++i]);
        }
        else if (a == "--loop")
            arguments.loop = true;
        else if (a.size() > 1 && a[0] == '-')
            return Usage("unknown option " + a);
        else
            arguments.images.push_back(a);
    }
    if (!arguments.source.empty() && !arguments.images.empty()) return Usage("give one source of frames");
    if (arguments.loop && arguments.source.compare(0, 5, "video") != 0)
        return Usage("--loop is for --video and --video-sbs");
    if (arguments.images.empty() && arguments.source.empty())
        arguments.images = {"distorted_left.bmp", "distorted_right.bmp"};
    if (arguments.source.empty() && arguments.images.size() != 2)
        return Usage("give both a LEFT and a RIGHT image");
    if (arguments.calibrations.empty()) arguments.calibrations.push_back("camera_brenx_640x480_4mm.txt");

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(arguments.calibrations, rig, error)) return Usage(error);
    // A file without the image size takes it from the first frames, which
    // the rectification to compute needs.
    const bool sized = rig.HasImageSize();
    if (!sized && arguments.source == "camera")
        return Usage(arguments.calibrations[0] + ": " + CStereoRig::kNoImageSize +
                     ", which the cameras are asked for");
    const bool unrectifiable = !rig.rectified && rig.format != "velmora";
    if (sized && unrectifiable && !rig.ComputeRectification(0))
        return Usage(arguments.calibrations[0] + ": the rig cannot be rectified");
    // The sources are checked here so that a bad one is named; the capture
    // opens them again when the run starts.
    std::unique_ptr<CVideoCaptureInterface> capture;
    if (arguments.source.empty())
    {
        for (int k = 0; k < 2; ++k)
        {
            CPixelImage image;
            if (!ImageFiles::Read(arguments.images[k], image, error)) return Usage(error);
            if (!rig.HasImageSize() && !rig.SetImageSize(image.width, image.height, error))
                return Usage(arguments.images[k] + ": " + error);
            const std::string mismatch = SizeMismatch(arguments.images[k], image.width, image.height, rig, k);
            if (!mismatch.empty()) return Usage(mismatch);
        }
        auto bitmaps = std::make_unique<CBitmapCapture>(arguments.images[0].c_str(), arguments.images[1].c_str());
        bitmaps->readImage = ReadAnyImage;
        capture = std::move(bitmaps);
    }
    else
    {
        capture = LiveSource(arguments, rig);
        // The capture's own line names what failed.
        if (!capture->Open()) return Usage("");
        if (!sized && !rig.SetImageSize(capture->QueryWidth(), capture->QueryHeight(), error))
            return Usage(arguments.sourcePaths[0] + ": " + error);
        for (int k = 0; k < 2; ++k)
        {
            const std::string& path = arguments.sourcePaths[std::min<size_t>(k, arguments.sourcePaths.size() - 1)];
            const std::string mismatch = SizeMismatch(path, capture->QueryWidth(), capture->QueryHeight(), rig, k);
            if (!mismatch.empty()) return Usage(mismatch);
        }
    }

    if (!sized && unrectifiable && !rig.ComputeRectification(0))
        return Usage(arguments.calibrations[0] + ": the rig cannot be rectified");

    const CStereoMapper::Mode modes[3] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify,
                                          CStereoMapper::Mode::RectifyOnly};
    std::unique_ptr<CStereoMapper> mappers[3];
    const CStereoMapper* built[3];
    for (int m = 0; m < 3; ++m)
    {
        mappers[m].reset(new CStereoMapper(modes[m], true));
        if (!mappers[m]->Build(rig)) return Usage(arguments.calibrations[0] + ": the maps cannot be built");
        built[m] = mappers[m].get();
    }
    CVelmora velmora;
    return velmora.Execute(*capture, built, &rig);
}
