#pragma once

#include "calibration/StereoRig.h"
#include "mapping/ExactMapper.h"
#include "mapping/MapBuildKernels.h"

// Map of one camera of a rig in double precision: each target pixel is
// taken back through (newMatrix * rotation)^-1 to a ray in the camera frame
// and then through the camera's lens model (or, without the lens, straight
// through K) to the source pixel, as the source format's own map builder
// does it. Undistortion is newMatrix = K with no rotation; rectification
// uses the rig's P and R of that camera. Rays beyond the lens's reach
// (where a fitted polynomial folds back) have no source.
class CLensMapper : public CExactMapper
{
public:
    explicit CLensMapper(bool interpolate);

    // Stores the geometry and builds the map for the camera's image size
    // (Computed() tells whether it could be). rotation null is the
    // identity; newMatrix is 3x3 (the left part of P).
    // False, building nothing, when newMatrix * rotation is singular or the
    // camera's size is not one a map can have.
    bool Attach(const CStereoRig::Camera& camera, const double* rotation, const double* newMatrix,
                bool lens);

    // The source of target (column, row) as the map holds it; not a number
    // where the target's ray lies behind the camera.
    void Source(double column, double row, Vector2& source) const;

protected:
    void MapRowToSource(int y, int width, Vector2* sources) const override;

private:
    // What the source rows (MapBuildKernels) take.
    LensRow Geometry() const;

    CStereoRig::Camera camera;
    double toRay[9];  // target pixel -> ray in the camera frame
    bool lens;
    // Rays further from the axis than the lens's reach, where its image
    // folds back onto itself, have no source: the cosine of the reach, or
    // -1 for a lens that does not fold.
    double reachCosine;
};
