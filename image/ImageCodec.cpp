/*
 * Matches file paths to codecs by their endings, lists the built-in codecs and tells whether a
 * picture has anything to write.
 */
#include "image/ImageCodec.h"

#include <cctype>

#include "image/BmpCodec.h"
#include "image/PnmCodec.h"

namespace {

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string InCase(std::string text, int (*change)(int))
{
    // tolower and toupper are undefined for negative values, so a char goes through unsigned char
    // first.
    for (char& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Strict matching takes an extension as listed or wholly in capitals, so ".bmp" and ".BMP" pass
// but ".Bmp" does not. Otherwise case is ignored, provided the listed extensions are lower case.
bool CImageCodec::EndsPath(const std::string& path, bool strict) const
{
    const std::string folded = InCase(path, std::tolower);
    for (const char* extension : extensions)
        if (extension != nullptr &&
            (strict ? EndsWith(path, extension) || EndsWith(path, InCase(extension, std::toupper))
                    : EndsWith(folded, extension)))
            return true;
    return false;
}

const std::vector<const CImageCodec*>& CImageCodec::CoreCodecs()
{
    static const std::vector<const CImageCodec*> codecs = {&BmpCodec::kCodec, &PnmCodec::kPgm, &PnmCodec::kPpm};
    return codecs;
}

bool CImageCodec::HasSamples(const CPixelImage& image)
{
    return image.pixels != nullptr && image.width > 0 && image.height > 0 &&
           (image.type == GrayScale || image.type == Rgb24 || image.type == Rgb24Planar);
}
