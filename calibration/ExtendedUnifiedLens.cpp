// The extended unified lens (Khomutenko, Garcia and Martinet; Kalibr
// eucm): the unified model with its sphere stretched into an ellipsoid by
// beta, the pinhole blended by alpha.
#include "calibration/LensFormulas.h"
#include "calibration/LensModel.h"

#include <cmath>

namespace {

// coeffs: alpha beta.
bool InDomain(const double* c, const double ray[3])
{
    const double beta = c[1];
    const double rho = std::sqrt(beta * (ray[0] * ray[0] + ray[1] * ray[1]) + ray[2] * ray[2]);
    return LensFormulas::ExtendedUnifiedDomain<LensMath::ScalarLanes>(c, ray[2], rho);
}

// Closed form: mz = (1 - beta alpha^2 r^2) / (alpha sqrt(1 - (2 alpha - 1)
// beta r^2) + 1 - alpha).
bool Unproject(const double* c, const double K[9], double u, double v, double ray[3])
{
    const double alpha = c[0], beta = c[1];
    double mx, my;
    CLensModel::FromPixel(K, u, v, mx, my);
    const double r2 = mx * mx + my * my;
    const double root = 1 - (2 * alpha - 1) * beta * r2;
    if (!(root > 0)) return false;
    const double mz = (1 - beta * alpha * alpha * r2) / (alpha * std::sqrt(root) + 1 - alpha);
    const double n = 1 / std::sqrt(r2 + mz * mz);
    ray[0] = mx * n, ray[1] = my * n, ray[2] = mz * n;
    return InDomain(c, ray);
}

}  // namespace

extern const CLensModel kExtendedUnifiedLens = {
    LensModelId::ExtendedUnified,
    "extended-unified",
    "extended unified",
    {"alpha", "beta"},
    {false, {}, {}},
    {nullptr, {}, false},
    {{"eucm", 2, "none", 0}},
    0,
    InDomain,
    CLensModel::EachRay<LensFormulas::ProjectExtendedUnified<LensMath::ScalarLanes>>,
    Unproject,
    CLensModel::Everywhere,
    {240, {0.62, 1.04}},
};
