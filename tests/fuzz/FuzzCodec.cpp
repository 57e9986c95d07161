// Feeds each input straight to one image decoder of velmora_io.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/PixelImage.h"
#include "io/JpegCodec.h"
#include "io/PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPixelImage image;
    std::string error;
#ifdef FUZZ_CODEC_png
    const bool ok = PngCodec::Decode(data, size, image, error);
#else
    const bool ok = JpegCodec::Decode(data, size, image, error);
#endif
    // A successful decode leaves an owned buffer covering every sample; a
    // failed one none, and a reason.
    if (ok)
    {
        if (image.pixels == nullptr || !image.ownsMemory || !error.empty()) abort();
        const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
        volatile uint8_t last = image.pixels[bytes - 1];
        (void)last;
    }
    else if (image.pixels != nullptr || error.empty())
        abort();
    return 0;
}
