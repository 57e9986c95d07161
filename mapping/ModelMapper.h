#pragma once

#include "calibration/Math3d.h"
#include "mapping/ExactMapper.h"

class CCameraModel;

// Exact-sampling map of one camera of the toolkit's own calibration file:
// the demo's single-precision geometry (a rectification homography, the
// camera's lens model, or both), so that the sources are the demo mappers'
// to the last bit.
class CModelMapper : public CExactMapper
{
public:
    explicit CModelMapper(bool interpolate);

    // homography: rectified pixel to ideal camera pixel, or null for none;
    // camera: its lens model is applied when lens is set. The camera must
    // outlive the mapper. Builds the map for the camera's image size.
    void Attach(const Matrix3* homography, const CCameraModel* camera, bool lens);

protected:
    void MapRowToSource(int y, int width, Vector2* sources) const override;

private:
    Matrix3 homography;
    bool hasHomography;
    const CCameraModel* camera;
    bool lens;
};
