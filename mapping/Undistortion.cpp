#include "mapping/Undistortion.h"

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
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

int CUndistortion::LoadCalibration(const char* path)
{
    // Any stereo failure falls back to the first camera, so a file with a
    // damaged trailer is still used for that camera.
    if (stereoModel->ReadFromFile(path, true))
    {
        firstCamera = stereoModel->leftCamera;
        secondCamera = stereoModel->rightCamera;
        UpdateMaps();
        return 2;
    }
    if (singleModel->ReadFromFile(path, 0, false))
    {
        firstCamera = singleModel;
        secondCamera = nullptr;
        UpdateMaps();
        return 1;
    }
    return 0;
}

void CUndistortion::UpdateMaps()
{
    if (firstCamera == nullptr && secondCamera == nullptr)
    {
        std::printf("error: CUndistortion object has not been initialized for "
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
