// The file readers and writers of CPixelImage: the toolkit's own codecs
// (BMP, PGM, PPM) behind the members that name a file.
#include <string>

#include "image/BmpCodec.h"
#include "image/CodecSupport.h"
#include "image/ImageCodec.h"
#include "image/OutputFile.h"
#include "image/PixelImage.h"
#include "image/PnmCodec.h"

namespace {

// The codec whose ending the path has, exactly as listed (".bmp" or ".BMP",
// never ".Bmp"), or none.
const CImageCodec* CodecOfPath(const char* path)
{
    for (const CImageCodec* codec : CImageCodec::CoreCodecs())
        if (codec->EndsPath(path, true)) return codec;
    return nullptr;
}

bool ReadWith(const CImageCodec& codec, const char* path, CPixelImage& image)
{
    image.ReleasePixels();
    CodecSupport::File file(fopen(path, "rb"));
    std::string error;
    return file && codec.decode(file.get(), image, error);
}

// The file appears whole or not at all.
bool WriteWith(const CImageCodec& codec, const char* path, const CPixelImage& image)
{
    COutputFile file(path);
    std::string error;
    return codec.encode(image, ImageWriteOptions(), file, error) && file.Commit();
}

}  // namespace

bool CPixelImage::ReadImageFile(const char* path)
{
    const CImageCodec* codec = CodecOfPath(path);
    return codec != nullptr && ReadWith(*codec, path, *this);
}

bool CPixelImage::ReadBmpFile(const char* path)
{
    return ReadWith(BmpCodec::kCodec, path, *this);
}

bool CPixelImage::ReadPnmFile(const char* path)
{
    return ReadWith(PnmCodec::kPpm, path, *this);
}

bool CPixelImage::WriteImageFile(const char* path) const
{
    const CImageCodec* codec = CodecOfPath(path);
    return codec != nullptr && WriteWith(*codec, path, *this);
}

bool CPixelImage::WriteBmpFile(const char* path) const
{
    return WriteWith(BmpCodec::kCodec, path, *this);
}

bool CPixelImage::WritePnmFile(const char* path) const
{
    return WriteWith(PnmCodec::kPpm, path, *this);
}
