// The C++ side of the Python package's equality tests: the toolkit's own
// calls on the same files, the results written as raw samples.
//
//   apply_reference MODE SAMPLING LEFT RIGHT OUT_LEFT OUT_RIGHT RIG [RIG2]
//
// MODE undistort, rectify or rectify-only; SAMPLING bilinear or nearest.

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool WriteRaw(const char* path, const CPixelImage& image)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    // Treats the samples as one packed block without row padding.
    const size_t size = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    const bool written = std::fwrite(image.pixels, 1, size, file) == size;
    // fclose stands first in the condition so that the file is closed even after a short write. It
    // also flushes buffered data, so a full disk may show up only here.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    // Seven arguments plus the program name make 8; the optional second rig file makes 9.
    if (argc < 8 || argc > 9)
    {
        std::fprintf(stderr, "usage: apply_reference MODE SAMPLING LEFT RIGHT OUT_LEFT OUT_RIGHT "
                             "RIG [RIG2]\n");
        return 2;
    }
    const std::string mode = argv[1];
    // Entries pair up by index with the names below, so both lists must keep the same order, and
    // the limit 3 in the search must match their length.
    CStereoMapper::Mode modes[] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify,
                                   CStereoMapper::Mode::RectifyOnly};
    const char* names[] = {"undistort", "rectify", "rectify-only"};
    int m = 0;
    while (m < 3 && mode != names[m]) ++m;
    if (m == 3 || (std::strcmp(argv[2], "bilinear") != 0 && std::strcmp(argv[2], "nearest") != 0))
    {
        std::fprintf(stderr, "apply_reference: unknown mode or sampling\n");
        return 2;
    }

    CStereoRig rig;
    std::string error;
    if (!RigFiles::Load(std::vector<std::string>(argv + 7, argv + argc), rig, error))
    {
        std::fprintf(stderr, "apply_reference: %s\n", error.c_str());
        return 1;
    }
    // The sampling word was checked above, so anything other than bilinear is nearest here.
    CStereoMapper mapper(modes[m], std::strcmp(argv[2], "bilinear") == 0);
    if (!mapper.Build(rig)) return 1;

    CPixelImage in[2];
    std::unique_ptr<CPixelImage> out[2];
    for (int c = 0; c < 2; ++c)
    {
        if (!in[c].ReadImageFile(argv[3 + c]))
        {
            std::fprintf(stderr, "apply_reference: cannot read %s\n", argv[3 + c]);
            return 1;
        }
        // The output is constructed from its input, which must therefore be read first; the
        // pointer delays construction until then.
        out[c] = std::make_unique<CPixelImage>(&in[c]);
    }
    // Apply takes arrays of plain pointers; in and out keep ownership.
    CPixelImage* inputs[2] = {&in[0], &in[1]};
    CPixelImage* outputs[2] = {out[0].get(), out[1].get()};
    mapper.Apply(inputs, outputs);
    for (int c = 0; c < 2; ++c)
        if (!WriteRaw(argv[5 + c], *out[c]))
        {
            std::fprintf(stderr, "apply_reference: cannot write %s\n", argv[5 + c]);
            return 1;
        }
    return 0;
}
