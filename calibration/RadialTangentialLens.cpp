// The radial-tangential (Brown-Conrady) lens: k1 k2 k3 radial, p1 p2
// tangential, on the pinhole's plane z = 1. OpenCV's 4 and 5 coefficient
// vectors, ROS plumb_bob, Kalibr pinhole with radtan (or none: all zero).
#include "calibration/LensModel.h"

namespace {

// In the evaluation order of OpenCV's map builder.
void Distort(const double* k, double x, double y, double& xd, double& yd)
{
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2, xy2 = 2 * x * y;
    const double kr = 1 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2;
    xd = x * kr + k[2] * xy2 + k[3] * (r2 + 2 * x2);
    yd = y * kr + k[2] * (r2 + 2 * y2) + k[3] * xy2;
}

}  // namespace

extern const CLensModel kRadialTangentialLens = {
    LensModelId::RadialTangential,
    "radial-tangential",
    "radial-tangential",
    {"k1", "k2", "p1", "p2", "k3"},
    {false, {4, 5}, {}},
    {"plumb_bob", {5, 4}, true},
    {{"pinhole", 0, "radtan", 4}, {"pinhole", 0, "none", 0}},
    4,
    CLensModel::InFront,
    CLensModel::ProjectOnPlane<Distort>,
    CLensModel::UnprojectOnPlane<Distort>,
    CLensModel::ReachOnPlane<Distort>,
    {402, {-0.2853, 0.0741, 0.00041, -0.00023, -0.0087}},
};
