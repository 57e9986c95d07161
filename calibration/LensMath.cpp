/*
 * Computes sine, cosine, tangent and the four-quadrant arctangent from polynomials and plain
 * arithmetic. Sin, Cos and Tan pass a finite, non-negative angle to Reduce, which folds it to
 * within pi/4 of zero and reports the octant. The octant then picks the polynomial and the sign.
 * Atan2 adds the quadrant to what Atan gives for the quotient.
 */
#include "calibration/LensMath.h"

namespace LensMath
{
namespace {

// x reduced by a multiple j of pi/4 (pi/4 in three parts, so that the
// reduction loses nothing for the arguments taken), j even, and j mod 8.
double Reduce(double x, int& octant)
{
    long long j = static_cast<long long>(x * 1.27323954473516268615);  // 4 / pi
    double y = static_cast<double>(j);
    // Rounding an odd j up centres the remainder on zero: x = 1 gives j = 1, then 2, and leaves 1
    // - pi/2, about -0.571.
    if (j & 1) ++j, y += 1;
    octant = static_cast<int>(j & 7);
    return ((x - y * 7.85398125648498535156E-1) - y * 3.77489470793079817668E-8) -
           y * 2.69515142907905952645E-15;
}

// sin and cos on [-pi/4, pi/4].
double SinNear(double z)
{
    const double zz = z * z;
    const double p = ((((1.58962301576546568060E-10 * zz - 2.50507477628578072866E-8) * zz +
                        2.75573136213857245213E-6) * zz - 1.98412698295895385996E-4) * zz +
                      8.33333333332211858878E-3) * zz - 1.66666666666666307295E-1;
    return z + z * (zz * p);
}

double CosNear(double z)
{
    const double zz = z * z;
    const double p = ((((-1.13585365213876817300E-11 * zz + 2.08757008419747316778E-9) * zz -
                        2.75573141792967388112E-7) * zz + 2.48015872888517045348E-5) * zz -
                      1.38888888888730564116E-3) * zz + 4.16666666666665929218E-2;
    return 1.0 - 0.5 * zz + zz * zz * p;
}

}  // namespace

double Sin(double x)
{
    if (!std::isfinite(x)) return x - x;
    const bool negative = x < 0;
    int j;
    const double z = Reduce(negative ? -x : x, j);
    bool flip = negative;
    // Half a turn only changes the sign, so octants 4 and 6 fold onto 0 and 2. For x = 4 the
    // octant is 6, z is about -0.712, and the result is -cos(z), about -0.757.
    if (j > 3) flip = !flip, j -= 4;
    const double y = j == 1 || j == 2 ? CosNear(z) : SinNear(z);
    return flip ? -y : y;
}

double Cos(double x)
{
    if (!std::isfinite(x)) return x - x;
    int j;
    const double z = Reduce(x < 0 ? -x : x, j);
    bool flip = false;
    if (j > 3) flip = true, j -= 4;
    // A quarter turn makes cosine into minus sine; from octant 6 the two flips cancel.
    if (j > 1) flip = !flip;
    const double y = j == 1 || j == 2 ? SinNear(z) : CosNear(z);
    return flip ? -y : y;
}

// tan z = z + z^3 P(z^2) / Q(z^2) on [-pi/4, pi/4]; -1 / tan beyond.
double Tan(double x)
{
    if (!std::isfinite(x)) return x - x;
    const bool negative = x < 0;
    int j;
    const double z = Reduce(negative ? -x : x, j);
    const double zz = z * z;
    double y = z;
    if (zz > 1e-14)
    {
        const double p = (-1.30936939181383777646E4 * zz + 1.15351664838587416140E6) * zz -
                         1.79565251976484877988E7;
        const double q = (((zz + 1.36812963470692954678E4) * zz - 1.32089234440210967447E6) * zz +
                          2.50083801823357915839E7) * zz - 5.38695755929454629881E7;
        y = z + z * (zz * p / q);
    }
    // Tangent repeats every pi, so octants 2 and 6 are treated alike.
    if (j & 2) y = -1 / y;
    return negative ? -y : y;
}

double Atan2(double y, double x)
{
    if (std::isnan(x) || std::isnan(y)) return x + y;
    // Zero x is settled before the division, and two infinities after it, since their quotient
    // would be NaN.
    if (x == 0) return y == 0 ? (std::signbit(x) ? std::copysign(kPi, y) : y) : std::copysign(kPi / 2, y);
    if (std::isinf(x) && std::isinf(y))
        return std::copysign(x > 0 ? kPi / 4 : 3 * kPi / 4, y);
    const double a = Atan(y / x);
    if (x > 0) return a;
    // The sign bit, unlike y < 0, tells -0 from 0, giving -pi or pi on the negative x axis.
    // Atan2(1, -1) is -pi/4 + pi = 3 pi/4.
    return std::signbit(y) ? a - kPi : a + kPi;
}

}  // namespace LensMath
