// OpenCV's rational lens: the radial-tangential model with its radial
// factor divided by a second polynomial (k4 k5 k6). OpenCV's 8 coefficient
// vector (12 and 14 with their thin-prism and tilt terms zero), ROS
// rational_polynomial.
#include "calibration/LensModel.h"

namespace {

// In the evaluation order of OpenCV's map builder.
void Distort(const double* k, double x, double y, double& xd, double& yd)
{
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2, xy2 = 2 * x * y;
    const double numerator = 1 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2;
    const double denominator = 1 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2;
    const double kr = numerator / denominator;
    xd = x * kr + k[2] * xy2 + k[3] * (r2 + 2 * x2);
    yd = y * kr + k[2] * (r2 + 2 * y2) + k[3] * xy2;
}

}  // namespace

extern const CLensModel kRationalLens = {
    LensModelId::Rational,
    "rational",
    "rational",
    {"k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"},
    {false,
     {8, 12, 14},
     {"s1 (thin prism)", "s2 (thin prism)", "s3 (thin prism)", "s4 (thin prism)", "tauX (sensor tilt)",
      "tauY (sensor tilt)"}},
    {"rational_polynomial", {8}, true},
    {},
    4,
    CLensModel::InFront,
    CLensModel::ProjectOnPlane<Distort>,
    CLensModel::UnprojectOnPlane<Distort>,
    CLensModel::ReachOnPlane<Distort>,
    {402, {1.8, 0.35, 0.0006, -0.0004, 0.004, 2.15, 0.92, 0.06}},
};
