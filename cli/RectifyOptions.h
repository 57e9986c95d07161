#pragma once

#include <string>
#include <vector>

#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

// velmora-rectify's command line: its usage and help texts, its options,
// and the table that reads them.
namespace RectifyOptions
{
extern const std::string kUsage;
extern const std::string kHelp;

struct Options
{
    std::vector<std::string> calibrations;
    std::string left, right, out;
    CStereoMapper::Mode mode = CStereoMapper::Mode::Rectify;
    std::string modeName = "rectify";
    bool nearest = false;
    bool alphaGiven = false;
    double alpha = 0;
    bool fovGiven = false;
    double fov = 0;  // degrees across, instead of alpha
    RigFiles::Pair pair;
    bool scaleGiven = false;
    double scale = 1;  // the images' size against the calibration's
    ImageFiles::Format format = nullptr;  // none: same as the input
    ImageFiles::WriteOptions writeOptions;
    int threads = 0;  // after Parse: at least 1
    int shardIndex = 0, shardCount = 1;
    bool overwrite = false;
    bool resume = false;
    bool quiet = false;
    std::string verify;  // --verify OUT: the folder whose manifests are checked
};

// The processors this process may run on (its affinity: a batch scheduler's
// allocation), at least 1.
int UsableProcessors();

// Reads the options (--help and --version answered before): empty when the
// run goes ahead, otherwise the problem for the usage line.
std::string Parse(const std::vector<std::string>& args, Options& options);
}  // namespace RectifyOptions
