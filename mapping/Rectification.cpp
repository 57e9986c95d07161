/*
 * Rectifies a stereo pair by giving each camera a lookup map from rectified pixels back into its
 * image. LoadCalibration reads a model and builds both maps from its matrices and cameras, and
 * RectifyImages then only applies them. The mappers point into the model's cameras, so model and
 * mappers are replaced together.
 */
#include "mapping/Rectification.h"

#include "calibration/CameraModel.h"
#include "calibration/StereoCameraModel.h"
#include "image/ErrorSink.h"
#include "mapping/MappingKernels.h"

#include <cstdio>

// The homography starts as the identity: pixel (5, 7) gives the divisor 1 and maps to (5, 7).
CRectification::CRectificationMapper::CRectificationMapper(bool interpolate, bool undistort_)
    : CImageMapper(interpolate), camera(nullptr), homography{1, 0, 0, 0, 1, 0, 0, 0, 1},
      undistort(undistort_)
{
}

void CRectification::CRectificationMapper::AttachHomography(const Matrix3& homography_,
                                                            CCameraModel* camera_)
{
    camera = camera_;
    CopyMatrix3(homography, homography_);
    ComputeMap(camera->imageWidth, camera->imageHeight);
}

void CRectification::CRectificationMapper::MapToSource(const Vector2& target, Vector2& source)
{
    HomographyTransform(homography, target, source);
    // Runs second, in place, because the lens model takes the ideal camera pixel that the
    // homography yields.
    if (undistort) camera->ApplyLensDistortion(source, source);
}

void CRectification::CRectificationMapper::MapRowToSource(int y, int width, Vector2* sources)
{
    ActiveMappingKernels().sourceRow(&homography, undistort ? camera : nullptr, y, 0, width,
                                     sources);
}

CRectification::CRectification(bool interpolate, bool undistort)
    : stereoModel(new CStereoCameraModel), loadedModel(nullptr),
      leftMapper(new CRectificationMapper(interpolate, undistort)),
      rightMapper(new CRectificationMapper(interpolate, undistort))
{
}

CRectification::~CRectification()
{
    delete stereoModel;
    delete leftMapper;
    delete rightMapper;
}

bool CRectification::LoadCalibration(const char* path)
{
    // Read and built aside, and put in place only when both maps were built:
    // a failed load leaves model and maps as they were, consistent with each
    // other.
    CStereoCameraModel* model = new CStereoCameraModel;
    if (!model->ReadFromFile(path, true))
    {
        delete model;
        return false;
    }
    // One pair of flags serves both sides, since the constructor gives both mappers the same
    // values.
    const bool interpolate = leftMapper->interpolate, undistort = leftMapper->undistort;
    CRectificationMapper* left = new CRectificationMapper(interpolate, undistort);
    CRectificationMapper* right = new CRectificationMapper(interpolate, undistort);
    left->AttachHomography(model->leftRectifyMatrix, model->leftCamera);
    right->AttachHomography(model->rightRectifyMatrix, model->rightCamera);
    if (!left->mapComputed || !right->mapComputed)
    {
        delete left;
        delete right;
        delete model;
        return false;
    }
    delete stereoModel;
    delete leftMapper;
    delete rightMapper;
    // Both pointers name one object, owned through stereoModel, which is why the destructor
    // deletes only that one. loadedModel stays null until a first load succeeds.
    stereoModel = loadedModel = model;
    leftMapper = left;
    rightMapper = right;
    return true;
}

void CRectification::UpdateMaps()
{
    if (loadedModel == nullptr)
    {
        CErrorSink::Report(stdout, "error: CRectification object has not been initialized for "
                    "CRectification::UpdateMaps\n");
        return;
    }
    // Attaching again copies the model's current matrices, so changes made to them after loading
    // reach the maps only through this call.
    leftMapper->AttachHomography(loadedModel->leftRectifyMatrix, loadedModel->leftCamera);
    rightMapper->AttachHomography(loadedModel->rightRectifyMatrix, loadedModel->rightCamera);
}

void CRectification::RectifyImages(CPixelImage* const* inputs, CPixelImage* const* outputs)
{
    leftMapper->PerformMapping(inputs[0], outputs[0]);
    rightMapper->PerformMapping(inputs[1], outputs[1]);
}
