#include "mapping/LensMapper.h"

#include "calibration/LensMath.h"
#include "calibration/Matrix3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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
    if (!Matrix3d::Invert(m, m)) return false;
    const int W = camera_.width, H = camera_.height;
    if (W < 1 || H < 1 || static_cast<int64_t>(W) * H > INT32_MAX / 4) return false;
    camera = camera_;
    for (int i = 0; i < 9; ++i) toRay[i] = m[i];
    lens = lens_;
    const double reach = camera.Reach();
    reachCosine = reach < 3.14159265358979323846 ? LensMath::Cos(reach) : -1;
    ComputeMap(W, H);
    return true;
}

void CLensMapper::Ray(double column, double row, double ray[3]) const
{
    const double* m = toRay;
    ray[0] = m[0] * column + m[1] * row + m[2];
    ray[1] = m[3] * column + m[4] * row + m[5];
    ray[2] = m[6] * column + m[7] * row + m[8];
}

void CLensMapper::Sources(const double* rays, int count, Vector2* sources) const
{
    // Not a number behind the camera or outside the lens's domain: no
    // source, which the map treats as outside.
    double pixels[2 * kRun];
    if (lens)
    {
        camera.ProjectRays(rays, count, pixels);
        // Within the reach: z > cos(reach) |ray|, squared where both sides
        // are positive (a reach below 90 degrees), so no square root.
        if (reachCosine > -1)
            for (int i = 0; i < count; ++i)
            {
                const double* ray = rays + 3 * i;
                const double z = ray[2], side2 = ray[0] * ray[0] + ray[1] * ray[1];
                const double c2 = reachCosine * reachCosine;
                const bool within = reachCosine >= 0 ? z > 0 && z * z * (1 - c2) > c2 * side2
                                                     : z > reachCosine * std::sqrt(side2 + z * z);
                if (!within) pixels[2 * i] = pixels[2 * i + 1] = std::numeric_limits<double>::quiet_NaN();
            }
    }
    else
        for (int i = 0; i < count; ++i)
        {
            const double* ray = rays + 3 * i;
            double* pixel = pixels + 2 * i;
            if (!(ray[2] > 0))
            {
                pixel[0] = pixel[1] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const double w = 1 / ray[2], x = ray[0] * w, y = ray[1] * w;
            const double* K = camera.K;
            pixel[0] = K[0] * x + K[1] * y + K[2];
            pixel[1] = K[4] * y + K[5];
        }
    for (int i = 0; i < count; ++i)
        sources[i] = {static_cast<float>(pixels[2 * i]), static_cast<float>(pixels[2 * i + 1])};
}

void CLensMapper::Source(double column, double row, Vector2& source) const
{
    double ray[3];
    Ray(column, row, ray);
    Sources(ray, 1, &source);
}

void CLensMapper::MapRowToSource(int y, int width, Vector2* sources) const
{
    double rays[3 * kRun];
    for (int start = 0; start < width; start += kRun)
    {
        const int n = std::min(kRun, width - start);
        for (int i = 0; i < n; ++i) Ray(start + i, y, rays + 3 * i);
        Sources(rays, n, sources + start);
    }
}
