// The field-of-view distortion (Devernay and Faugeras; Kalibr pinhole with
// fov): on the pinhole's plane the radius r becomes atan(2 r tan(w / 2)) / w.
#include "calibration/LensFormulas.h"
#include "calibration/LensMath.h"
#include "calibration/LensModel.h"

#include <cmath>

namespace {

using LensMath::kPi;

// r = tan(r_d w) / (2 tan(w / 2)), while r_d w is below a right angle.
bool Unproject(const double* c, const double K[9], double u, double v, double ray[3])
{
    const double w = c[0];
    double xd, yd;
    CLensModel::FromPixel(K, u, v, xd, yd);
    const double rd = std::sqrt(xd * xd + yd * yd);
    double s = 1;
    if (w * w >= 1e-10)
    {
        if (!(rd * std::fabs(w) < kPi / 2)) return false;
        const double t = 2 * LensMath::Tan(w / 2);
        s = rd * rd < 1e-20 ? w / t : LensMath::Tan(rd * w) / (rd * t);
    }
    ray[0] = xd * s, ray[1] = yd * s, ray[2] = 1;
    return true;
}

}  // namespace

extern const CLensModel kFovLens = {
    LensModelId::Fov,
    "fov",
    "field-of-view",
    {"w"},
    {false, {}, {}},
    {nullptr, {}, false},
    {{"pinhole", 0, "fov", 1}},
    0,
    CLensModel::InFront,
    CLensModel::EachRay<LensFormulas::ProjectFov<LensMath::ScalarLanes>, LensFormulas::FovConstants>,
    Unproject,
    CLensModel::Everywhere,
    {330, {0.93}},
};
