#include "mapping/LensMapper.h"

#include "calibration/Matrix3d.h"

#include <cmath>
#include <cstdint>
#include <limits>

CLensMapper::CLensMapper(bool interpolate)
    : CImageMapper(interpolate), toRay{1, 0, 0, 0, 1, 0, 0, 0, 1}, lens(true)
{
}

bool CLensMapper::Attach(const CStereoRig::Camera& camera_, const double* rotation,
                         const double* newMatrix, bool lens_)
{
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double m[9];
    Matrix3d::Multiply(newMatrix, rotation ? rotation : identity, m);
    if (!Matrix3d::Invert(m, m)) return false;
    const int W = camera_.width, H = camera_.height;
    if (W < 1 || H < 1 || static_cast<int64_t>(W) * H > INT32_MAX / 4) return false;
    camera = camera_;
    for (int i = 0; i < 9; ++i) toRay[i] = m[i];
    lens = lens_;
    ComputeMap(W, H);
    return true;
}

void CLensMapper::Source(double column, double row, Vector2& source) const
{
    const double* m = toRay;
    const double X = m[0] * column + m[1] * row + m[2];
    const double Y = m[3] * column + m[4] * row + m[5];
    const double Z = m[6] * column + m[7] * row + m[8];
    const double ray[3] = {X, Y, Z};
    double u, v;
    if (lens ? !camera.Project(ray, u, v) : !(Z > 0))
    {
        // Outside the lens's domain (behind the camera): no source, which
        // the map treats as outside.
        source.x = source.y = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    if (!lens)
    {
        const double w = 1 / Z, x = X * w, y = Y * w;
        const double* K = camera.K;
        u = K[0] * x + K[1] * y + K[2];
        v = K[4] * y + K[5];
    }
    source.x = static_cast<float>(u);
    source.y = static_cast<float>(v);
}

void CLensMapper::MapToSource(const Vector2& target, Vector2& source)
{
    Source(target.x, target.y, source);
}

void CLensMapper::MapRowToSource(int y, int width, Vector2* sources)
{
    for (int x = 0; x < width; ++x) Source(x, y, sources[x]);
}
