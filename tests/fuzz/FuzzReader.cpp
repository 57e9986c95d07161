// Feeds each input to one file reader through a file of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "image/PixelImage.h"

namespace {

const std::string& InputPath()
{
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/velmora_fuzz_" +
               std::to_string(getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = fopen(InputPath().c_str(), "wb");
    if (file == nullptr) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    CPixelImage image;
#ifdef FUZZ_READER_bmp
    const bool ok = image.ReadBmpFile(InputPath().c_str());
#else
    const bool ok = image.ReadPnmFile(InputPath().c_str());
#endif
    // A successful read leaves an owned buffer covering every sample.
    if (ok)
    {
        if (image.pixels == nullptr || !image.ownsMemory) abort();
        const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
        volatile uint8_t last = image.pixels[bytes - 1];
        (void)last;
    }
    return 0;
}
