#pragma once

#include "mapping/ImageMapper.h"

class CCameraModel;
class CPixelImage;
class CStereoCameraModel;

// Removes lens distortion from a camera pair (or a single camera) through
// one lookup map per camera, built from the calibration file.
class CUndistortion
{
public:
    // Map whose sources follow one camera's lens model.
    class CUndistortionMapper : public CImageMapper
    {
    public:
        explicit CUndistortionMapper(bool interpolate);

        // Stores the camera and builds the map for its image size.
        void AttachCamera(CCameraModel* camera);
        void MapToSource(const Vector2& target, Vector2& source) override;

        CCameraModel* camera;

    protected:
        // The lens model for a whole row, as MapToSource gives it per pixel.
        void MapRowToSource(int y, int width, Vector2* sources) override;
    };

    // interpolate: bilinear sampling, otherwise nearest.
    explicit CUndistortion(bool interpolate);
    ~CUndistortion();

    CUndistortion(const CUndistortion&) = delete;
    CUndistortion& operator=(const CUndistortion&) = delete;

    // 2: stereo calibration loaded, 1: a single camera, 0: nothing (the
    // active cameras, their models and maps are then left as they were). A
    // calibration counts as loaded only when the maps of its cameras could be
    // built.
    int LoadCalibration(const char* path);
    void UpdateMaps();
    // inputs and outputs: two images each, left (or only) camera first.
    void UndistortImages(CPixelImage* const* inputs, CPixelImage* const* outputs);

    CStereoCameraModel* stereoModel;
    CCameraModel* singleModel;
    CCameraModel* firstCamera;
    CCameraModel* secondCamera;
    CUndistortionMapper* firstMapper;
    CUndistortionMapper* secondMapper;
};
