// Feeds each input to one file reader through a file of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/PixelImage.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput("", data, size);
    if (path == nullptr) return 0;

    CPixelImage image;
#ifdef FUZZ_READER_bmp
    const bool ok = image.ReadBmpFile(path);
#else
    const bool ok = image.ReadPnmFile(path);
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
