#pragma once

#include <string>

#include "capture/VideoCaptureInterface.h"

// One or two image files served as a camera (or a stereo rig): read once at
// Open, then handed out unchanged on every capture. Colour files also get a
// planar copy at Open so that either layout costs one block copy per frame.
class CBitmapCapture : public CVideoCaptureInterface
{
public:
    explicit CBitmapCapture(const char* firstPath, const char* secondPath = nullptr);
    ~CBitmapCapture() override;

    CBitmapCapture(const CBitmapCapture&) = delete;
    CBitmapCapture& operator=(const CBitmapCapture&) = delete;

    bool Open() override;
    void Close() override;
    bool CaptureImage(CPixelImage** images) override;
    int32_t QueryWidth() override;
    int32_t QueryHeight() override;
    int32_t QueryImageType() override;
    int32_t QueryCameraCount() override;

    // Reads one file at Open: CPixelImage::ReadImageFile (BMP, PGM, PPM)
    // unless a program with more formats sets its own reader.
    bool (*readImage)(const char* path, CPixelImage* image);

    CPixelImage* leftImage;
    CPixelImage* leftPlanar;
    CPixelImage* rightImage;
    CPixelImage* rightPlanar;
    std::string leftPath;
    std::string rightPath;
    bool twoCameras;
    bool opened;
};
