// make_video_frames DIR COUNT: the sample rig's two cameras as a short
// sequence, for turning into videos with ffmpeg. Frame k of each camera is
// its picture scrolled left by 8k pixels, so every frame differs everywhere
// from its neighbours. Writes DIR/left_NN.bmp and DIR/right_NN.bmp (colour)
// and DIR/left_NN.pgm and DIR/right_NN.pgm (the same frames in grey).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/ImageProcessor.h"
#include "image/PixelImage.h"
#include "tools/SampleRig.h"

namespace {

void Scroll(const CPixelImage& source, int shift, CPixelImage* target)
{
    const int w = source.width;
    for (int y = 0; y < source.height; ++y)
    {
        const uint8_t* from = source.pixels + static_cast<size_t>(y) * w * 3;
        uint8_t* to = target->pixels + static_cast<size_t>(y) * w * 3;
        std::memcpy(to, from + shift * 3, static_cast<size_t>(w - shift) * 3);
        std::memcpy(to + (w - shift) * 3, from, static_cast<size_t>(shift) * 3);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::printf("usage: make_video_frames DIR COUNT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const CSampleRig rig;
    CPixelImage picture(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
    CPixelImage frame(CSampleRig::kWidth, CSampleRig::kHeight, Rgb24);
    CPixelImage gray(CSampleRig::kWidth, CSampleRig::kHeight, GrayScale);
    const char* const names[2] = {"left", "right"};
    for (int camera = 0; camera < 2; ++camera)
    {
        rig.Render(camera, true, &picture);
        for (int k = 0; k < count; ++k)
        {
            Scroll(picture, (8 * k) % CSampleRig::kWidth, &frame);
            ImageProcessor::ConvertImage(&frame, &gray);
            char base[64];
            std::snprintf(base, sizeof base, "/%s_%02d", names[camera], k);
            if (!frame.WriteBmpFile((dir + base + ".bmp").c_str()) ||
                !gray.WritePnmFile((dir + base + ".pgm").c_str()))
            {
                std::printf("error: could not write %s%s\n", dir.c_str(), base);
                return 1;
            }
        }
    }
    return 0;
}
