// The equidistant fisheye: the angle theta of a ray from the axis, bent by
// an odd polynomial (k1..k4 on theta^3..theta^9), is the distance from the
// centre on the image plane. OpenCV's fisheye, ROS and Kalibr equidistant.
#include "calibration/LensFormulas.h"
#include "calibration/LensMath.h"
#include "calibration/LensModel.h"

#include <cmath>

namespace {

using LensMath::kPi;

// Solves theta (1 + k1 theta^2 + ... + k4 theta^8) = theta_d by Newton.
bool Unproject(const double* k, const double K[9], double u, double v, double ray[3])
{
    double xd, yd;
    CLensModel::FromPixel(K, u, v, xd, yd);
    const double thetaD = std::sqrt(xd * xd + yd * yd);
    if (thetaD == 0)
    {
        ray[0] = 0, ray[1] = 0, ray[2] = 1;
        return true;
    }
    double theta = thetaD, residual = 1;
    for (int iteration = 0; iteration < 60 && std::fabs(residual) > 1e-14; ++iteration)
    {
        const double t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
        residual = theta * (1 + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8) - thetaD;
        const double slope = 1 + 3 * k[0] * t2 + 5 * k[1] * t4 + 7 * k[2] * t6 + 9 * k[3] * t8;
        if (!(slope > 0)) return false;
        theta -= residual / slope;
    }
    if (!(std::fabs(residual) <= 1e-12) || theta < 0 || theta >= kPi) return false;
    const double s = LensMath::Sin(theta) / thetaD;
    ray[0] = xd * s, ray[1] = yd * s, ray[2] = LensMath::Cos(theta);
    return true;
}

// The first angle where theta_d stops growing, or pi.
double Reach(const double* k)
{
    auto Slope = [k](double t) {
        const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
        return 1 + 3 * k[0] * t2 + 5 * k[1] * t4 + 7 * k[2] * t6 + 9 * k[3] * t8;
    };
    const int steps = 3600;
    for (int i = 1; i <= steps; ++i)
    {
        double high = kPi * i / steps;
        if (Slope(high) > 0) continue;
        double low = kPi * (i - 1) / steps;
        while (high - low > 1e-13)
        {
            const double middle = (low + high) / 2;
            (Slope(middle) > 0 ? low : high) = middle;
        }
        return low;
    }
    return kPi;
}

}  // namespace

extern const CLensModel kEquidistantLens = {
    LensModelId::Equidistant,
    "equidistant",
    "equidistant fisheye",
    {"k1", "k2", "k3", "k4"},
    {true, {4}, {}},
    {"equidistant", {4}, false},
    {{"pinhole", 0, "equidistant", 4}},
    0,
    CLensModel::InFront,
    CLensModel::EachRay<LensFormulas::ProjectEquidistant<LensMath::ScalarLanes>>,
    Unproject,
    Reach,
    {255, {-0.0118, 0.0213, -0.0147, 0.0036}},
};
