// Reads the calibration named on the command line through the installed
// Velmora::io and checks it is the sample rig (640 x 480, about 100 apart).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "velmora/calibration/StereoRig.h"
#include "velmora/io/RigFiles.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf("usage: read_rig FILE...\n");
        return 2;
    }
    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(std::vector<std::string>(argv + 1, argv + argc), rig, error))
    {
        std::printf("read_rig: %s\n", error.c_str());
        return 1;
    }
    const double baseline = std::sqrt(rig.T[0] * rig.T[0] + rig.T[1] * rig.T[1] + rig.T[2] * rig.T[2]);
    if (rig.cameras[0].width != 640 || rig.cameras[1].height != 480 || std::fabs(baseline - 100) > 0.1)
    {
        std::printf("read_rig: unexpected rig %dx%d, baseline %g\n", rig.cameras[0].width, rig.cameras[1].height,
                    baseline);
        return 1;
    }
    std::printf("read_rig: %s rig, baseline %.3f\n", rig.format.c_str(), baseline);
    return 0;
}
