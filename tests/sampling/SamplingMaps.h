#pragma once

// The maps whose sampling error is measured (sampling_dump, ExactSamplingTest
// and sampling_error.py): both cameras of real calibrations of each format
// and lens model, undistorted and rectified, at 640 x 480, with one image of
// uniform noise mapped through them.
#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tools/SampleRig.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sampling {

struct MeasuredRig
{
    const char* name;
    std::vector<std::string> files;  // in tests/io/data; none: the toolkit's own file
};

inline std::vector<MeasuredRig> MeasuredRigs()
{
    return {{"toolkit-radtan", {}},
            {"opencv-radtan", {"sample_opencv.yml"}},
            {"opencv-rational", {"rational_opencv.yml"}},
            {"opencv-fisheye", {"fisheye_opencv.yml"}},
            {"ros-rational", {"rational_left.yaml", "rational_right.yaml"}},
            {"kalibr-radtan", {"sample_camchain.yaml"}},
            {"kalibr-equidistant", {"fisheye_camchain.yaml"}}};
}

const CStereoMapper::Mode kModes[] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify};

inline const char* ModeName(CStereoMapper::Mode mode)
{
    return mode == CStereoMapper::Mode::Undistort ? "undistort" : "rectify";
}

// rig read as the tools read it, rectified with alpha 0 where its file has
// no rectification; the toolkit's own file is written into scratch first.
inline bool LoadRig(const MeasuredRig& r, const std::string& ioData, const std::string& scratch,
                    CStereoRig& rig, std::string& error)
{
    std::vector<std::string> paths;
    if (r.files.empty())
    {
        paths.push_back(scratch + "/camera_brenx_640x480_4mm.txt");
        if (!CSampleRig().WriteCalibration(paths[0].c_str()))
        {
            error = "cannot write " + paths[0];
            return false;
        }
    }
    for (const std::string& f : r.files) paths.push_back(ioData + "/" + f);
    if (!RigFiles::Load(paths, rig, error)) return false;
    if (!rig.rectified && !rig.ComputeRectification(0))
    {
        error = "cannot rectify " + std::string(r.name);
        return false;
    }
    return true;
}

// The image mapped: uniform noise, the hardest case for interpolation.
inline void FillNoise(CPixelImage& image)
{
    std::mt19937 rng(2024);
    const size_t n = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    for (size_t i = 0; i < n; ++i) image.pixels[i] = static_cast<uint8_t>(rng() >> 24);
}

}  // namespace sampling
