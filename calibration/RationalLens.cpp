// OpenCV's rational lens: the radial-tangential model with its radial
// factor divided by a second polynomial (k4 k5 k6). OpenCV's 8 coefficient
// vector (12 and 14 with their thin-prism and tilt terms zero), ROS
// rational_polynomial.
#include "calibration/LensFormulas.h"
#include "calibration/LensModel.h"

namespace {

using LensFormulas::Plane;
using LensMath::ScalarLanes;
constexpr CLensModel::PlaneDistortion Distort = LensFormulas::DistortPlane<ScalarLanes, Plane::Rational>;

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
    CLensModel::EachRay<LensFormulas::ProjectPlane<ScalarLanes, Plane::Rational>>,
    CLensModel::UnprojectOnPlane<Distort>,
    CLensModel::ReachOnPlane<Distort>,
    {402, {1.8, 0.35, 0.0006, -0.0004, 0.004, 2.15, 0.92, 0.06}},
};
