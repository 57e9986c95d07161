#pragma once

#include "calibration/Math3d.h"
#include "mapping/ImageMapper.h"

class CCameraModel;
class CPixelImage;
class CStereoCameraModel;

// Warps a calibrated camera pair so that corresponding points share a row,
// through one lookup map per camera built from the rectification
// homographies; with undistort the lens model is folded into the same map.
class CRectification
{
public:
    // Map from rectified pixels through a homography (and optionally the
    // camera's lens model) into the camera image.
    class CRectificationMapper : public CImageMapper
    {
    public:
        CRectificationMapper(bool interpolate, bool undistort);

        // Stores camera and homography and builds the map for the camera's
        // image size.
        void AttachHomography(const Matrix3& homography, CCameraModel* camera);
        void MapToSource(const Vector2& target, Vector2& source) override;

        CCameraModel* camera;
        Matrix3 homography;  // rectified pixel -> ideal camera pixel
        bool undistort;

    protected:
        // Homography and lens model for a whole row, as MapToSource gives
        // them per pixel.
        void MapRowToSource(int y, int width, Vector2* sources) override;
    };

    CRectification(bool interpolate, bool undistort);
    ~CRectification();

    CRectification(const CRectification&) = delete;
    CRectification& operator=(const CRectification&) = delete;

    // True when a stereo calibration was read and both maps built; on false
    // the model and the maps of before stay in use, unchanged.
    bool LoadCalibration(const char* path);
    void UpdateMaps();
    // inputs and outputs: two images each, left first.
    void RectifyImages(CPixelImage* const* inputs, CPixelImage* const* outputs);

    CStereoCameraModel* stereoModel;
    CStereoCameraModel* loadedModel;
    CRectificationMapper* leftMapper;
    CRectificationMapper* rightMapper;
};
