// Feeds each input to the calibration readers through a file of its own:
// alone, as both files of a pair, and for a chain's cameras 2 and 1. A rig
// that reads must also survive being written in every format that takes it
// and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "calibration/StereoRig.h"
#include "io/RigFiles.h"

namespace {

const std::string& InputPath()
{
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/velmora_fuzz_rig_" + std::to_string(getpid()) +
#ifdef FUZZ_READER_xml
               ".xml";
#else
               ".yml";
#endif
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Each target keeps to its syntax: XML begins with '<', YAML does not.
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    const bool xml = first != std::string::npos && bytes[first] == '<';
#ifdef FUZZ_READER_xml
    if (!xml) return 0;
#else
    if (xml) return 0;
#endif
    FILE* file = fopen(InputPath().c_str(), "wb");
    if (file == nullptr) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    // Alone, as both files of a pair, and a chain's third and second camera.
    const std::vector<std::string> one = {InputPath()}, two = {InputPath(), InputPath()};
    const struct
    {
        const std::vector<std::string>& paths;
        RigFiles::Pair pair;
    } loads[] = {{one, {0, 1}}, {two, {0, 1}}, {one, {2, 1}}};
    for (const auto& load : loads)
    {
        CStereoRig rig;
        std::string error;
        if (!RigFiles::Load(load.paths, rig, error, load.pair))
        {
            if (error.empty() || error.find('\n') != std::string::npos) abort();
            continue;
        }
        // Whatever a writer accepts reads back.
        for (const char* format : {"opencv", "ros", "velmora", "kalibr"})
        {
            const std::string out = InputPath() + ".out.yaml";
            if (!RigFiles::Save(rig, out, format, error))
            {
                if (error.empty() || error.find('\n') != std::string::npos) abort();
                continue;
            }
            const std::vector<std::string> written =
                std::string(format) == "ros" ? RigFiles::RosPaths(out) : std::vector<std::string>{out};
            CStereoRig back;
            if (!RigFiles::Load(written, back, error))
            {
                fprintf(stderr, "written as %s, not read back: %s\n", format, error.c_str());
                abort();
            }
            for (const std::string& path : written) remove(path.c_str());
        }
    }
    return 0;
}
