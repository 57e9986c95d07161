#include "app/DemoArguments.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Velmora.h"
#include "calibration/StereoRig.h"
#include "capture/BitmapCapture.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

const char* const DemoArguments::kUsage = "usage: velmora [--calib FILE...] [LEFT RIGHT]\n";

namespace {

const char* const kHelp =
    "velmora: shows a stereo pair undistorted or rectified, with the time each pair takes.\n"
    "\n"
    "  --calib FILE  the rig: the toolkit's calibration file, OpenCV FileStorage\n"
    "                YAML/XML (one file, or intrinsics and extrinsics), two ROS\n"
    "                camera_info files, or a Kalibr camchain.yaml (default\n"
    "                camera_brenx_640x480_4mm.txt)\n"
    "  LEFT RIGHT    the two images: PNG, JPEG, PPM, PGM or BMP (default\n"
    "                distorted_left.bmp and distorted_right.bmp)\n";

struct Arguments
{
    std::vector<std::string> calibrations;
    std::vector<std::string> images;
};

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "error: %s\n%s", problem.c_str(), DemoArguments::kUsage);
    return 2;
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
        else if (a.size() > 1 && a[0] == '-')
            return Usage("unknown option " + a);
        else
            arguments.images.push_back(a);
    }
    if (arguments.images.empty())
        arguments.images = {"distorted_left.bmp", "distorted_right.bmp"};
    if (arguments.images.size() != 2) return Usage("give both a LEFT and a RIGHT image");
    if (arguments.calibrations.empty()) arguments.calibrations.push_back("camera_brenx_640x480_4mm.txt");

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(arguments.calibrations, rig, error)) return Usage(error);
    if (!rig.rectified && rig.format != "velmora" && !rig.ComputeRectification(0))
        return Usage(arguments.calibrations[0] + ": the rig cannot be rectified");
    // The images are checked here so that a bad one is named; the capture
    // reads them again when it opens.
    for (int k = 0; k < 2; ++k)
    {
        CPixelImage image;
        if (!ImageFiles::Read(arguments.images[k], image, error)) return Usage(error);
        const CStereoRig::Camera& camera = rig.cameras[k];
        if (image.width != camera.width || image.height != camera.height)
            return Usage(arguments.images[k] + ": " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " pixels, the calibration is for " +
                         std::to_string(camera.width) + " x " + std::to_string(camera.height));
    }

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
    CBitmapCapture capture(arguments.images[0].c_str(), arguments.images[1].c_str());
    capture.readImage = ReadAnyImage;
    CVelmora velmora;
    return velmora.Execute(capture, built);
}
