/*
 * Reads one or two image files into memory at Open and copies them out on each CaptureImage, with
 * no file access or layout conversion per frame. Open goes through the replaceable readImage
 * pointer and makes a planar twin of each Rgb24 image; CaptureImage then picks whichever of the
 * two matches the caller's image. While opened is false, captures fail and the size and type
 * queries give -1. The object owns its images and their twins.
 */
#include "capture/BitmapCapture.h"

#include <cstdio>

#include "image/ErrorSink.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

// Rebuilds the planar copy of a colour image. Any other layout drops the
// copy, so a file reopened as grey never serves the colours of an older one.
void RefreshPlanarCopy(const CPixelImage* image, CPixelImage*& planar)
{
    // planar refers to the owner's own pointer, so it must be null again before the early return;
    // otherwise the destructor would delete the old copy a second time.
    delete planar;
    planar = nullptr;
    if (image->type != Rgb24) return;
    planar = new CPixelImage(image->width, image->height, Rgb24Planar);
    ImageProcessor::ConvertImage(image, planar, false, nullptr);
}

// The stored image whose format matches target, or null.
const CPixelImage* MatchingSource(const CPixelImage* target, const CPixelImage* image,
                                  const CPixelImage* planar)
{
    if (target->HasSameFormat(image)) return image;
    if (planar != nullptr && target->HasSameFormat(planar)) return planar;
    return nullptr;
}

bool ReadWithTheCoreReaders(const char* path, CPixelImage* image)
{
    return image->ReadImageFile(path);
}

}  // namespace

// A null secondPath means one camera: rightImage then stays null, and twoCameras keeps Open and
// CaptureImage from following it.
CBitmapCapture::CBitmapCapture(const char* firstPath, const char* secondPath)
    : readImage(ReadWithTheCoreReaders), leftImage(new CPixelImage()), leftPlanar(nullptr),
      rightImage(nullptr), rightPlanar(nullptr),
      leftPath(firstPath != nullptr ? firstPath : ""), twoCameras(secondPath != nullptr), opened(false)
{
    if (twoCameras)
    {
        rightPath = secondPath;
        rightImage = new CPixelImage();
    }
}

CBitmapCapture::~CBitmapCapture()
{
    delete leftImage;
    delete rightImage;
    delete leftPlanar;
    delete rightPlanar;
}

bool CBitmapCapture::Open()
{
    // Cleared first, so a reopen that fails partway leaves the capture refusing frames.
    opened = false;
    if (!readImage(leftPath.c_str(), leftImage)) return false;
    RefreshPlanarCopy(leftImage, leftPlanar);
    if (twoCameras)
    {
        if (!readImage(rightPath.c_str(), rightImage)) return false;
        // The sizes must agree because QueryWidth and QueryHeight answer for both cameras from the
        // left image.
        if (rightImage->width != leftImage->width || rightImage->height != leftImage->height)
            return false;
        RefreshPlanarCopy(rightImage, rightPlanar);
    }
    opened = true;
    return true;
}

void CBitmapCapture::Close()
{
}

bool CBitmapCapture::CaptureImage(CPixelImage** images)
{
    if (!opened) return false;
    const int cameras = twoCameras ? 2 : 1;
    const CPixelImage* stored[2] = {leftImage, rightImage};
    const CPixelImage* planar[2] = {leftPlanar, rightPlanar};
    for (int i = 0; i < cameras; ++i)
    {
        // Cameras are matched and copied one after the other, so when the second has no match,
        // images[0] already holds the new frame.
        const CPixelImage* source = MatchingSource(images[i], stored[i], planar[i]);
        if (source == nullptr)
        {
            CErrorSink::Report(stdout, "error: images are not compatible in CBitmapCapture::CaptureImage\n");
            return false;
        }
        ImageProcessor::CopyImage(source, images[i], nullptr, false);
    }
    return true;
}

int32_t CBitmapCapture::QueryWidth()
{
    return opened ? leftImage->width : -1;
}

int32_t CBitmapCapture::QueryHeight()
{
    return opened ? leftImage->height : -1;
}

int32_t CBitmapCapture::QueryImageType()
{
    return opened ? static_cast<int32_t>(leftImage->type) : -1;
}

int32_t CBitmapCapture::QueryCameraCount()
{
    return twoCameras ? 2 : 1;
}
