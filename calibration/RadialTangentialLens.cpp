// The radial-tangential (Brown-Conrady) lens: k1 k2 k3 radial, p1 p2
// tangential, on the pinhole's plane z = 1. OpenCV's 4 and 5 coefficient
// vectors, ROS plumb_bob, Kalibr pinhole with radtan (or none: all zero).
#include "calibration/LensFormulas.h"
#include "calibration/LensModel.h"

namespace {

using LensFormulas::Plane;
using LensMath::ScalarLanes;
constexpr CLensModel::PlaneDistortion Distort = LensFormulas::DistortPlane<ScalarLanes, Plane::RadialTangential>;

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
    CLensModel::EachRay<LensFormulas::ProjectPlane<ScalarLanes, Plane::RadialTangential>>,
    CLensModel::UnprojectOnPlane<Distort>,
    CLensModel::ReachOnPlane<Distort>,
    {402, {-0.2853, 0.0741, 0.00041, -0.00023, -0.0087}},
};
