/*
 * Hands a rig camera's geometry to the lens row kernels. Attach has to succeed first, as it fills
 * the fields that Geometry() passes on. Single targets then go to the scalar reference and whole
 * rows to the active kernel set.
 */
#include "mapping/LensMapper.h"

#include "calibration/Matrix3d.h"
#include "mapping/MapBuildKernels.h"

#include <cmath>
#include <cstdint>

CLensMapper::CLensMapper(bool interpolate)
    : CExactMapper(interpolate), toRay{1, 0, 0, 0, 1, 0, 0, 0, 1}, lens(true), reachCosine(-1)
{
}

bool CLensMapper::Attach(const CStereoRig::Camera& camera_, const double* rotation,
                         const double* newMatrix, bool lens_)
{
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double m[9];
    Matrix3d::Multiply(newMatrix, rotation ? rotation : identity, m);
    // Inverted in the local m, so that a failure here or at the size check leaves the stored
    // geometry as it was.
    if (!Matrix3d::Invert(m, m)) return false;
    const int W = camera_.width, H = camera_.height;
    if (W < 1 || H < 1 || static_cast<int64_t>(W) * H > INT32_MAX / 4) return false;
    camera = camera_;
    for (int i = 0; i < 9; ++i) toRay[i] = m[i];
    lens = lens_;
    reachCosine = camera.ReachCosine();
    ComputeMap(W, H);
    return true;
}

LensRow CLensMapper::Geometry() const
{
    // The row points at toRay instead of copying it, so it must not outlive this mapper.
    return {toRay, camera.K, camera.coeffs, camera.model, lens, reachCosine};
}

void CLensMapper::Source(double column, double row, Vector2& source) const
{
    LensSource(Geometry(), column, row, source);
}

void CLensMapper::MapRowToSource(int y, int width, Vector2* sources) const
{
    ActiveMapBuildKernels().sourceRow(Geometry(), y, 0, width, sources);
}
