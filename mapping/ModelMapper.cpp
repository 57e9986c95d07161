/*
 * Turns a homography, a lens model or both into source positions: Attach stores the geometry, and
 * MapRowToSource passes it to the active kernels, null standing for a skipped step.
 */
#include "mapping/ModelMapper.h"

#include "calibration/CameraModel.h"
#include "mapping/MappingKernels.h"

CModelMapper::CModelMapper(bool interpolate)
    : CExactMapper(interpolate), homography(), hasHomography(false), camera(nullptr), lens(false)
{
}

void CModelMapper::Attach(const Matrix3* homography_, const CCameraModel* camera_, bool lens_)
{
    hasHomography = homography_ != nullptr;
    if (hasHomography) CopyMatrix3(homography, *homography_);
    camera = camera_;
    lens = lens_;
    // The size comes from the camera, so it must be non-null even when lens is false.
    ComputeMap(camera->imageWidth, camera->imageHeight);
}

void CModelMapper::MapRowToSource(int y, int width, Vector2* sources) const
{
    ActiveMappingKernels().sourceRow(hasHomography ? &homography : nullptr, lens ? camera : nullptr,
                                     y, 0, width, sources);
}
