// The double sphere lens (Usenko, Demmel and Cremers; Kalibr ds): a ray
// through two unit spheres xi apart, then a pinhole blended by alpha with
// the point on the second sphere.
#include "calibration/LensFormulas.h"
#include "calibration/LensModel.h"

#include <cmath>

namespace {

// coeffs: xi alpha.
bool InDomain(const double* c, const double ray[3])
{
    const double d = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    return LensFormulas::DoubleSphereDomain<LensMath::ScalarLanes>(c, ray[2], d);
}

// Closed form: mz = (1 - alpha^2 r^2) / (alpha sqrt(1 - (2 alpha - 1) r^2)
// + 1 - alpha), then back through the first sphere.
bool Unproject(const double* c, const double K[9], double u, double v, double ray[3])
{
    const double xi = c[0], alpha = c[1];
    double mx, my;
    CLensModel::FromPixel(K, u, v, mx, my);
    const double r2 = mx * mx + my * my;
    const double root = 1 - (2 * alpha - 1) * r2;
    if (!(root >= 0)) return false;
    const double mz = (1 - alpha * alpha * r2) / (alpha * std::sqrt(root) + 1 - alpha);
    const double inner = mz * mz + (1 - xi * xi) * r2;
    if (!(inner >= 0)) return false;
    const double s = (mz * xi + std::sqrt(inner)) / (mz * mz + r2);
    ray[0] = s * mx, ray[1] = s * my, ray[2] = s * mz - xi;
    return InDomain(c, ray);
}

}  // namespace

extern const CLensModel kDoubleSphereLens = {
    LensModelId::DoubleSphere,
    "double-sphere",
    "double sphere",
    {"xi", "alpha"},
    {false, {}, {}},
    {nullptr, {}, false},
    {{"ds", 2, "none", 0}},
    0,
    InDomain,
    CLensModel::EachRay<LensFormulas::ProjectDoubleSphere<LensMath::ScalarLanes>>,
    Unproject,
    CLensModel::Everywhere,
    {205, {-0.18, 0.59}},
};
