// The unified omnidirectional lens (Mei and Rives; Kalibr omni, OpenCV's
// omnidir): a ray through the unit sphere, seen from xi behind its centre
// by a pinhole, then the radial-tangential distortion (k1 k2 p1 p2, zero
// for Kalibr's none) on that pinhole's plane.
#include "calibration/LensFormulas.h"
#include "calibration/LensModel.h"

#include <cmath>

namespace {

// coeffs: xi k1 k2 p1 p2.
void Distort(const double* c, double x, double y, double& xd, double& yd)
{
    LensFormulas::DistortPlane<LensMath::ScalarLanes, LensFormulas::Plane::Unified>(c + 1, x, y, xd, yd);
}

bool InDomain(const double* c, const double ray[3])
{
    const double d = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    return LensFormulas::UnifiedDomain<LensMath::ScalarLanes>(c, ray[2], d);
}

// The distortion undone on the plane, then the point lifted onto the
// sphere: lambda = (xi + sqrt(1 + (1 - xi^2) r^2)) / (1 + r^2).
bool Unproject(const double* c, const double K[9], double u, double v, double ray[3])
{
    double xd, yd, plane[3];
    CLensModel::FromPixel(K, u, v, xd, yd);
    if (!CLensModel::InvertOnPlane(Distort, c, xd, yd, plane)) return false;
    const double xi = c[0], r2 = plane[0] * plane[0] + plane[1] * plane[1];
    const double root = 1 + (1 - xi * xi) * r2;
    if (!(root >= 0)) return false;
    const double lambda = (xi + std::sqrt(root)) / (1 + r2);
    ray[0] = lambda * plane[0], ray[1] = lambda * plane[1], ray[2] = lambda - xi;
    return InDomain(c, ray);
}

// Where the distortion folds on the plane, as the angle of the ray that
// lands there.
double Reach(const double* c)
{
    const double m = CLensModel::PlaneReach(Distort, c);
    if (!std::isfinite(m)) return LensMath::kPi;
    const double xi = c[0], root = 1 + (1 - xi * xi) * m * m;
    if (!(root >= 0)) return LensMath::kPi;
    const double lambda = (xi + std::sqrt(root)) / (1 + m * m);
    return LensMath::Atan2(lambda * m, lambda - xi);
}

}  // namespace

extern const CLensModel kUnifiedLens = {
    LensModelId::Unified,
    "unified",
    "omnidirectional unified",
    {"xi", "k1", "k2", "p1", "p2"},
    {false, {}, {}},
    {nullptr, {}, false},
    {{"omni", 1, "radtan", 4}, {"omni", 1, "none", 0}},
    0,
    InDomain,
    CLensModel::EachRay<LensFormulas::ProjectUnified<LensMath::ScalarLanes>>,
    Unproject,
    Reach,
    {576, {0.92, -0.21, 0.043, 0.0004, -0.0003}},
};
