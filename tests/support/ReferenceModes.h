/*
 * Produces reference images by running the toolkit on a stored bitmap pair. ComputeReferencePair
 * captures both images, sends them through rectification, undistortion or neither, and copies the
 * resulting pixels into a ReferencePair that no longer depends on the toolkit objects.
 */
#pragma once

// The image pair that one processing mode of the demonstration should show,
// computed straight from the toolkit on the rig in the working directory.
#include <cstdint>
#include <vector>

#include "capture/BitmapCapture.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"

struct ReferencePair
{
    int width = 0;
    int height = 0;
    ImageType type = GrayScale;
    std::vector<uint8_t> left;
    std::vector<uint8_t> right;
    bool complete = false;  // rig and calibration were read
};

inline ReferencePair ComputeReferencePair(bool undistort, bool rectify)
{
    const char* const calibration = "camera_brenx_640x480_4mm.txt";
    ReferencePair result;
    CBitmapCapture capture("distorted_left.bmp", "distorted_right.bmp");
    // Returns with zero sizes, no pixels and complete false; a failed capture further down returns
    // with the sizes set but still no pixels.
    if (!capture.Open()) return result;
    result.width = capture.QueryWidth();
    result.height = capture.QueryHeight();
    result.type = static_cast<ImageType>(capture.QueryImageType());
    CPixelImage inLeft(result.width, result.height, result.type);
    CPixelImage inRight(&inLeft), outLeft(&inLeft), outRight(&inLeft);
    CPixelImage* inputs[2] = {&inLeft, &inRight};
    CPixelImage* outputs[2] = {&outLeft, &outRight};
    if (!capture.CaptureImage(inputs)) return result;
    bool loaded = true;
    // Rectification takes precedence: with both flags set, undistort is only passed on to
    // CRectification.
    if (rectify)
    {
        CRectification rectification(true, undistort);
        loaded = rectification.LoadCalibration(calibration);
        rectification.RectifyImages(inputs, outputs);
    }
    else if (undistort)
    {
        CUndistortion undistortion(true);
        // Here success is the return value 2, whereas CRectification's result is used directly as
        // the flag.
        loaded = undistortion.LoadCalibration(calibration) == 2;
        undistortion.UndistortImages(inputs, outputs);
    }
    else
    {
        // With no processing the captured images themselves are the output.
        outputs[0] = &inLeft;
        outputs[1] = &inRight;
    }
    const size_t size = static_cast<size_t>(inLeft.width) * inLeft.height * inLeft.bytesPerPixel;
    result.left.assign(outputs[0]->pixels, outputs[0]->pixels + size);
    result.right.assign(outputs[1]->pixels, outputs[1]->pixels + size);
    // Pixels are copied even when the calibration failed to load, so check complete before
    // comparing them.
    result.complete = loaded;
    return result;
}
