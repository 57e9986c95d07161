// Feeds each input, as a file, to the image codecs of the table, as
// ImageFiles reads and measures a file: the codec is told from the content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/ImageCodec.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput("image", data, size);
    if (path == nullptr) return 0;

    ImageHeader header;
    std::string headerError;
    const bool measured = ImageFiles::ReadHeader(path, header, headerError);
    CPixelImage image;
    std::string error;
    const bool ok = ImageFiles::Read(path, image, error);
    // A failure always says why; what the header says is what a decoding
    // gives; a decoding leaves an owned buffer covering every sample, and a
    // failed one none.
    if (measured != headerError.empty() || ok != error.empty()) abort();
    if (ok)
    {
        if (!measured || header.width != image.width || header.height != image.height || header.type != image.type)
            abort();
        if (image.pixels == nullptr || !image.ownsMemory) abort();
        const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
        volatile uint8_t last = image.pixels[bytes - 1];
        (void)last;
    }
    else if (image.pixels != nullptr)
        abort();
    return 0;
}
