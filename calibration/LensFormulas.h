#pragma once

// The projections of the lens models, written once for lanes (LensMath's
// ScalarLanes, or a vector set's): each lane of a vector set gets the bits
// the scalar reference gets, the same operations in the same order, selects
// instead of branches. The descriptors' project (the reference, one ray at a
// time) and the map builder's vector sets both go through these.
//
// Each takes a ray (x, y, z) in the camera frame, the model's coefficients
// and the camera matrix K, and gives the pixel (u, v), not a number where
// the ray lies outside the model's domain. L::V is a number or a vector of
// them, L::M a truth or a vector of them.
#include "calibration/LensMath.h"

#include <limits>

namespace LensFormulas
{
template <typename L>
using V = typename L::V;

template <typename L>
V<L> NotANumber()
{
    return L::Splat(std::numeric_limits<double>::quiet_NaN());
}

// The camera matrix (fx 0 cx / 0 fy cy / 0 0 1) onto the plane's point,
// not a number outside the domain.
template <typename L>
void ToPixel(const double K[9], typename L::M inside, V<L> x, V<L> y, V<L>& u, V<L>& v)
{
    u = L::Select(inside, K[0] * x + K[2], NotANumber<L>());
    v = L::Select(inside, K[4] * y + K[5], NotANumber<L>());
}

// The distortions on the plane z = 1, in the evaluation order of OpenCV's
// map builder: radial-tangential (k1 k2 p1 p2 k3), rational (its radial
// factor divided by 1 + k4 r^2 + k5 r^4 + k6 r^6), and the unified model's
// (k1 k2 p1 p2, no k3).
enum class Plane
{
    RadialTangential,
    Rational,
    Unified
};

template <typename L, Plane kind>
void DistortPlane(const double* k, V<L> x, V<L> y, V<L>& xd, V<L>& yd)
{
    const V<L> x2 = x * x, y2 = y * y, r2 = x2 + y2, xy2 = 2.0 * x * y;
    V<L> kr;
    if (kind == Plane::Unified)
        kr = 1.0 + (k[1] * r2 + k[0]) * r2;
    else
        kr = 1.0 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2;
    if (kind == Plane::Rational) kr = kr / (1.0 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2);
    xd = x * kr + k[2] * xy2 + k[3] * (r2 + 2.0 * x2);
    yd = y * kr + k[2] * (r2 + 2.0 * y2) + k[3] * xy2;
}

// Radial-tangential and rational: through the plane z = 1 in front of the
// camera.
template <typename L, Plane kind>
void ProjectPlane(const double* k, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u, V<L>& v)
{
    const V<L> w = 1.0 / z;
    V<L> xd, yd;
    DistortPlane<L, kind>(k, x * w, y * w, xd, yd);
    ToPixel<L>(K, z > L::Splat(0), xd, yd, u, v);
}

// Equidistant: the angle theta from the axis, bent by k1..k4 on theta^3 ..
// theta^9, as the distance from the centre; through the plane z = 1, as
// OpenCV's fisheye map builder projects. (Divisions cost most here: the
// plane's point through one reciprocal.)
template <typename L>
void ProjectEquidistant(const double* k, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u,
                        V<L>& v)
{
    const V<L> w = 1.0 / z, px = x * w, py = y * w;
    const V<L> r = L::Sqrt(px * px + py * py);
    const V<L> theta = LensMath::Atan<L>(r);
    const V<L> theta2 = theta * theta, theta4 = theta2 * theta2;
    const V<L> theta6 = theta4 * theta2, theta8 = theta4 * theta4;
    const V<L> thetaD = theta * (1.0 + k[0] * theta2 + k[1] * theta4 + k[2] * theta6 + k[3] * theta8);
    const V<L> scale = L::Select(r == L::Splat(0), L::Splat(1), thetaD / r);
    ToPixel<L>(K, z > L::Splat(0), px * scale, py * scale, u, v);
}

// Unified (xi k1 k2 p1 p2): through the unit sphere, seen from xi behind
// its centre, then the radial-tangential distortion. Kalibr's domain: not
// beyond -xi |X| (-|X| / xi when xi > 1).
template <typename L>
typename L::M UnifiedDomain(const double* c, V<L> z, V<L> d)
{
    const double xi = c[0];
    return z > -(xi <= 1 ? xi : 1 / xi) * d;
}

template <typename L>
void ProjectUnified(const double* c, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u, V<L>& v)
{
    const V<L> d = L::Sqrt(x * x + y * y + z * z);
    const V<L> w = 1.0 / (z + c[0] * d);
    V<L> xd, yd;
    DistortPlane<L, Plane::Unified>(c + 1, x * w, y * w, xd, yd);
    ToPixel<L>(K, UnifiedDomain<L>(c, z, d), xd, yd, u, v);
}

// Double sphere (xi alpha): through two unit spheres xi apart, then a
// pinhole blended by alpha with the point on the second. Rays beyond
// -w2 |X| fold back (the paper's w1, w2).
template <typename L>
typename L::M DoubleSphereDomain(const double* c, V<L> z, V<L> d)
{
    const double xi = c[0], alpha = c[1];
    const double w1 = alpha <= 0.5 ? alpha / (1 - alpha) : (1 - alpha) / alpha;
    const double w2 = (w1 + xi) / std::sqrt(2 * w1 * xi + xi * xi + 1);
    return z > -w2 * d;
}

template <typename L>
void ProjectDoubleSphere(const double* c, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u,
                         V<L>& v)
{
    const double xi = c[0], alpha = c[1];
    const V<L> d1 = L::Sqrt(x * x + y * y + z * z);
    const V<L> z1 = xi * d1 + z;
    const V<L> d2 = L::Sqrt(x * x + y * y + z1 * z1);
    const V<L> w = 1.0 / (alpha * d2 + (1 - alpha) * z1);
    ToPixel<L>(K, DoubleSphereDomain<L>(c, z, d1), x * w, y * w, u, v);
}

// Extended unified (alpha beta): the unified sphere stretched into an
// ellipsoid by beta, the pinhole blended by alpha. Rays beyond -w rho fold
// back.
template <typename L>
typename L::M ExtendedUnifiedDomain(const double* c, V<L> z, V<L> rho)
{
    const double alpha = c[0];
    const double w = alpha > 0.5 ? (1 - alpha) / alpha : alpha / (1 - alpha);
    return z > -w * rho;
}

template <typename L>
void ProjectExtendedUnified(const double* c, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u,
                            V<L>& v)
{
    const double alpha = c[0], beta = c[1];
    const V<L> rho = L::Sqrt(beta * (x * x + y * y) + z * z);
    const V<L> w = 1.0 / (alpha * rho + (1 - alpha) * z);
    ToPixel<L>(K, ExtendedUnifiedDomain<L>(c, z, rho), x * w, y * w, u, v);
}

// Field of view (w): on the pinhole's plane the radius r becomes
// atan(2 r tan(w / 2)) / w; near w = 0 or r = 0 the factor's limits. The
// projection takes the lens's constants as FovConstants gives them, worked
// out once for many rays.
inline const double* FovConstants(const double* c, double constants[2])
{
    const double w = c[0];
    constants[0] = w;
    constants[1] = w * w < 1e-10 ? 0 : 2 * LensMath::Tan(w / 2);
    return constants;
}

template <typename L>
void ProjectFov(const double* constants, const double K[9], V<L> x, V<L> y, V<L> z, V<L>& u, V<L>& v)
{
    const double w = constants[0], t = constants[1];
    const V<L> iz = 1.0 / z, px = x * iz, py = y * iz;
    V<L> s = L::Splat(1);
    if (!(w * w < 1e-10))
    {
        // Where r t is at most 0.66, atan(r t) / (r t) = 1 + AtanRational
        // of (r t)^2, which takes neither the root nor atan's reduction nor
        // the division by r: the factor from r^2 alone (r = 0 included).
        const V<L> r2 = px * px + py * py, a2 = r2 * (t * t);
        const typename L::M near = a2 <= L::Splat(0.66 * 0.66);
        s = (t / w) * (1.0 + LensMath::AtanRational<L>(a2));
        if (!L::All(near))
        {
            const V<L> r = L::Sqrt(r2);
            s = L::Select(near, s, LensMath::Atan<L>(r * t) / (r * w));
        }
    }
    ToPixel<L>(K, z > L::Splat(0), px * s, py * s, u, v);
}

}  // namespace LensFormulas
