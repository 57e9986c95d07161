// What a call from Python costs over the same call in C++: CStereoMapper's
// Apply on the sample rig's 640 x 480 pair, called directly and through
// velmora.Mapper.apply from a Python loop (into new arrays, and into the
// same ones through out=, as the C++ call does), in one process (an embedded
// interpreter), each raced against C++ in alternating batches (BatchRace.h).
// Then the GIL check: two Python threads warping a large pair each at the
// same time against one thread alone.
#include <pybind11/embed.h>

#include "bench/BatchRace.h"
#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tools/SampleRig.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace py = pybind11;

namespace {

const int kBatches = 41;
const int kCalls = 20;

// C++ Apply raced against run(n), n Python calls: whole batches on either
// side, so the Python loop runs in Python.
void PrintRace(const CStereoMapper& mapper, CPixelImage* const* inputs, CPixelImage* const* outputs,
               const py::object& run)
{
    double cpp = 0, python = 0;
    Race([&] { for (int i = 0; i < kCalls; ++i) mapper.Apply(inputs, outputs); },
         [&] { run(kCalls); }, 1, kBatches, cpp, python);
    cpp /= kCalls;
    python /= kCalls;
    std::printf(" %8.3f %10.3f %9.1f  ", cpp, python, 1000 * (python - cpp));
}

}  // namespace

int main()
{
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("velmora_bench_python_" + std::to_string(getpid())))
            .string();
    if (!MakeSampleRig(dir.c_str())) return 1;
    const std::string rigPath = dir + "/camera_brenx_640x480_4mm.txt";
    const std::string images[2] = {dir + "/distorted_left.bmp", dir + "/distorted_right.bmp"};

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load({rigPath}, rig, error))
    {
        std::printf("bench_python_call: %s\n", error.c_str());
        return 1;
    }
    CPixelImage in[2];
    std::unique_ptr<CPixelImage> out[2];
    for (int c = 0; c < 2; ++c)
    {
        if (!in[c].ReadImageFile(images[c].c_str())) return 1;
        out[c] = std::make_unique<CPixelImage>(&in[c]);
    }
    CPixelImage* inputs[2] = {&in[0], &in[1]};
    CPixelImage* outputs[2] = {out[0].get(), out[1].get()};

    py::scoped_interpreter interpreter;
    py::module_ sys = py::module_::import("sys");
    sys.attr("dont_write_bytecode") = true;  // nothing left in the source tree
    sys.attr("path").attr("insert")(0, VELMORA_PYTHON_DIR);
    sys.attr("path").attr("insert")(0, VELMORA_BENCH_DIR);
    py::module_ bench = py::module_::import("python_call");

    std::printf("\nCStereoMapper::Apply on a 640x480 RGB pair, C++ against velmora.Mapper.apply\n"
                "from Python, one process, median of %d batches of %d calls\n",
                kBatches, kCalls);
    std::printf("%-13s %-8s %8s %10s %9s   %8s %10s %9s\n", "mode", "sampling", "C++ ms",
                "Python ms", "cost us", "C++ ms", "out= ms", "cost us");
    const CStereoMapper::Mode modes[] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify,
                                         CStereoMapper::Mode::RectifyOnly};
    const char* const modeNames[] = {"undistort", "rectify", "rectify-only"};
    for (int m = 0; m < 3; ++m)
        for (bool interpolate : {false, true})
        {
            CStereoMapper mapper(modes[m], interpolate);
            if (!mapper.Build(rig)) return 1;
            std::printf("%-13s %-8s", modeNames[m], interpolate ? "bilinear" : "nearest");
            for (bool reuse : {false, true})
                PrintRace(mapper, inputs, outputs,
                          bench.attr("pair_call")(rigPath, modeNames[m],
                                                  interpolate ? "bilinear" : "nearest", reuse,
                                                  images[0], images[1]));
            std::printf("\n");
        }

    // The fixed cost: the same on a 16 x 12 grey pair, where the warp is
    // next to nothing.
    {
        CStereoRig tiny;
        const std::string tinyPath = bench.attr("opencv_rig")(dir, 16, 12).cast<std::string>();
        if (!RigFiles::Load({tinyPath}, tiny, error)) return 1;
        CStereoMapper mapper(CStereoMapper::Mode::Undistort, true);
        if (!mapper.Build(tiny)) return 1;
        CPixelImage tinyIn[2] = {{16, 12, GrayScale}, {16, 12, GrayScale}};
        CPixelImage tinyOut[2] = {{16, 12, GrayScale}, {16, 12, GrayScale}};
        CPixelImage* tinyInputs[2] = {&tinyIn[0], &tinyIn[1]};
        CPixelImage* tinyOutputs[2] = {&tinyOut[0], &tinyOut[1]};
        std::printf("%-22s", "16x12 grey, undistort");
        for (bool reuse : {false, true})
            PrintRace(mapper, tinyInputs, tinyOutputs,
                      bench.attr("pair_call")(tinyPath, "undistort", "bilinear", reuse));
        std::printf("\n");
    }

    const int width = 4000, height = 3000, calls = 10;
    const py::object largeRig = bench.attr("opencv_rig")(dir, width, height);
    const py::tuple times = bench.attr("two_threads")(largeRig, calls);
    const double one = times[0].cast<double>(), two = times[1].cast<double>();
    std::printf("\nGIL: %dx%d RGB pair, undistort bilinear, %d calls per thread\n"
                "one thread %.3f s, two threads at once %.3f s: %.2f times one thread "
                "(2.00 if the GIL were held)\n",
                width, height, calls, one, two, two / one);
    std::filesystem::remove_all(dir);
    return 0;
}
