#include "mapping/Undistortion.h"

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
#include "image/ErrorSink.h"
#include "mapping/MappingKernels.h"

#include <cstdio>

CUndistortion::CUndistortionMapper::CUndistortionMapper(bool interpolate)
    : CImageMapper(interpolate), camera(nullptr)
{
}

void CUndistortion::CUndistortionMapper::AttachCamera(CCameraModel* camera_)
{
    camera = camera_;
    ComputeMap(camera->imageWidth, camera->imageHeight);
}

void CUndistortion::CUndistortionMapper::MapToSource(const Vector2& target, Vector2& source)
{
    camera->ApplyLensDistortion(target, source);
}

void CUndistortion::CUndistortionMapper::MapRowToSource(int y, int width, Vector2* sources)
{
    ActiveMappingKernels().sourceRow(nullptr, camera, y, 0, width, sources);
}

CUndistortion::CUndistortion(bool interpolate)
    : stereoModel(new CStereoCameraModel), singleModel(new CCameraModel), firstCamera(nullptr),
      secondCamera(nullptr), firstMapper(new CUndistortionMapper(interpolate)),
      secondMapper(new CUndistortionMapper(interpolate))
{
}

CUndistortion::~CUndistortion()
{
    delete stereoModel;
    delete singleModel;
    delete firstMapper;
    delete secondMapper;
}

namespace {

// A mapper with the map of camera built, or none when it could not be.
CUndistortion::CUndistortionMapper* BuiltMapper(bool interpolate, CCameraModel* camera)
{
    CUndistortion::CUndistortionMapper* mapper = new CUndistortion::CUndistortionMapper(interpolate);
    mapper->AttachCamera(camera);
    if (mapper->mapComputed) return mapper;
    delete mapper;
    return nullptr;
}

}  // namespace

int CUndistortion::LoadCalibration(const char* path)
{
    // Read and built aside, and put in place only when every map it needs
    // was built: a failed load leaves cameras, models and maps as they were.
    // Any stereo failure falls back to the first camera, so a file with a
    // damaged trailer is still used for that camera.
    const bool interpolate = firstMapper->interpolate;
    CStereoCameraModel* stereo = new CStereoCameraModel;
    if (stereo->ReadFromFile(path, true))
    {
        CUndistortionMapper* first = BuiltMapper(interpolate, stereo->leftCamera);
        CUndistortionMapper* second = first ? BuiltMapper(interpolate, stereo->rightCamera) : nullptr;
        if (second != nullptr)
        {
            delete stereoModel;
            delete firstMapper;
            delete secondMapper;
            stereoModel = stereo;
            firstMapper = first;
            secondMapper = second;
            firstCamera = stereo->leftCamera;
            secondCamera = stereo->rightCamera;
            return 2;
        }
        delete first;
    }
    delete stereo;

    CCameraModel* single = new CCameraModel;
    if (single->ReadFromFile(path, 0, false))
    {
        if (CUndistortionMapper* first = BuiltMapper(interpolate, single))
        {
            // The second map stays, as does the model its camera lives in.
            delete singleModel;
            delete firstMapper;
            singleModel = single;
            firstMapper = first;
            firstCamera = single;
            secondCamera = nullptr;
            return 1;
        }
    }
    delete single;
    return 0;
}

void CUndistortion::UpdateMaps()
{
    if (firstCamera == nullptr && secondCamera == nullptr)
    {
        CErrorSink::Report(stdout, "error: CUndistortion object has not been initialized for "
                    "CUndistortion::UpdateMaps\n");
        return;
    }
    if (firstCamera != nullptr) firstMapper->AttachCamera(firstCamera);
    if (secondCamera != nullptr) secondMapper->AttachCamera(secondCamera);
}

void CUndistortion::UndistortImages(CPixelImage* const* inputs, CPixelImage* const* outputs)
{
    firstMapper->PerformMapping(inputs[0], outputs[0]);
    secondMapper->PerformMapping(inputs[1], outputs[1]);
}
