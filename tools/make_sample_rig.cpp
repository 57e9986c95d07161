// make_sample_rig DIR: writes the demo's stereo pair and calibration file.
#include <cstdio>

#include "tools/SampleRig.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::printf("usage: make_sample_rig DIR\n");
        return 2;
    }
    return MakeSampleRig(argv[1]) ? 0 : 1;
}
