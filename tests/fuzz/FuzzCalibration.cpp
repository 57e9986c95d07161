// Feeds each input as a calibration file to every reader and loader of it,
// then applies every map they built to a grey and a colour image.
#include <cstddef>
#include <cstdint>

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
#include "image/PixelImage.h"
#include "mapping/ImageMapper.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

// Maps up to this size are built and applied; larger ones that a map may
// have are legitimate but would only make each run slow, so such inputs
// stop after reading.
const int64_t kLargestFuzzedMap = int64_t(1) << 16;

bool TooLargeToMap(const CCameraModel& camera)
{
    const int64_t pixels = static_cast<int64_t>(camera.imageWidth) * camera.imageHeight;
    return camera.imageWidth >= 1 && camera.imageHeight >= 1 &&
           camera.imageWidth <= CImageMapper::kMaxMapSide && camera.imageHeight <= CImageMapper::kMaxMapSide &&
           pixels <= CImageMapper::kMaxMapPixels && pixels > kLargestFuzzedMap;
}

void Apply(CImageMapper* mapper)
{
    if (!mapper->mapComputed) return;
    for (ImageType type : {GrayScale, Rgb24})
    {
        CPixelImage input(mapper->mapWidth, mapper->mapHeight, type);
        CPixelImage output(mapper->mapWidth, mapper->mapHeight, type);
        for (size_t i = 0; i < static_cast<size_t>(input.width) * input.height * input.bytesPerPixel; ++i)
            input.pixels[i] = static_cast<uint8_t>(i * 37);
        mapper->PerformMapping(&input, &output);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput("calibration_", data, size);
    if (path == nullptr) return 0;

    bool large = false;
    for (int index : {0, 1, 2, 7})
        for (bool reset : {false, true})
        {
            CCameraModel camera;
            if (camera.ReadFromFile(path, index, reset) && index < 2) large = large || TooLargeToMap(camera);
        }
    for (bool toLeftFrame : {true, false})
    {
        CStereoCameraModel rig;
        rig.ReadFromFile(path, toLeftFrame);
    }
    if (large) return 0;

    // The loaders print their refusals; the run is about what they do.
    for (bool interpolate : {false, true})
    {
        CUndistortion undistortion(interpolate);
        undistortion.LoadCalibration(path);
        Apply(undistortion.firstMapper);
        Apply(undistortion.secondMapper);
        for (bool undistort : {false, true})
        {
            CRectification rectification(interpolate, undistort);
            rectification.LoadCalibration(path);
            Apply(rectification.leftMapper);
            Apply(rectification.rightMapper);
        }
    }
    return 0;
}
