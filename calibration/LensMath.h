#pragma once

#include <cmath>

// The few functions of angles the lens models need, from + - * / and sqrt
// alone, which IEEE 754 rounds the same everywhere: so that a map is the
// same to the last bit whichever C library the program runs on (the libm
// functions' last bits differ between glibc and the Windows builds'
// runtime). Within 2 ulp of the exact value over the lenses' domains (the
// test against libm gives the figures); argument reduction and rational or
// polynomial approximations of the classic minimax kind.
//
// Atan is written for lanes (ScalarLanes below, or a vector set's), so that
// a vector set evaluating many rays at once gives each lane the bits the
// scalar function gives: the same operations in the same order, selects
// instead of branches.
namespace LensMath
{
const double kPi = 3.14159265358979323846;

// One number at a time: what the lens models' reference formulas use.
// (File: a type of the file that instantiates templates on it, for code
// compiled for another instruction set that must not be merged with the
// reference's.)
template <typename File = void>
struct ScalarLanesOf
{
    using V = double;
    using M = bool;
    static V Splat(double x) { return x; }
    static V Sqrt(V x) { return std::sqrt(x); }
    static V Select(M m, V a, V b) { return m ? a : b; }
    static M And(M a, M b) { return a && b; }
    static bool All(M m) { return m; }
};
using ScalarLanes = ScalarLanesOf<>;

// atan(a) = a + a AtanRational(a^2) for |a| <= 0.66: z P(z) / Q(z).
template <typename L>
__attribute__((always_inline)) inline typename L::V AtanRational(typename L::V z)
{
    using V = typename L::V;
    const V p = (((-8.750608600031904122785E-1 * z - 1.615753718733365076637E1) * z -
                  7.500855792314704667340E1) * z - 1.228866684490136173410E2) * z -
                6.485021904942025371773E1;
    const V q = ((((z + 2.485846490142306297962E1) * z + 1.650270098316988542046E2) * z +
                  4.328810604912902668951E2) * z + 4.853903996359136964868E2) * z +
                1.945506571482613964425E2;
    return z * p / q;
}

// atan(x) for every x (NaN stays NaN): reduced to |x| <= 0.66 through
// atan(x) = pi/2 - atan(1/x) and pi/4 + atan((x - 1)/(x + 1)), then x + x^3
// P(x^2) / Q(x^2).
template <typename L>
__attribute__((always_inline)) inline typename L::V Atan(typename L::V x)
{
    using V = typename L::V;
    const V zero = L::Splat(0);
    const typename L::M negative = x < zero;
    const V a = L::Select(negative, zero - x, x);
    const typename L::M big = a > L::Splat(2.41421356237309504880);  // tan(3 pi / 8)
    const typename L::M middle = a > L::Splat(0.66);
    // pi/2 and pi/4 as two doubles each: the low part is added to the
    // small result before the high part.
    const double moreBits = 6.123233995736765886130E-17;
    // One division for the three cases (a / 1 = a exactly).
    const V one = L::Splat(1);
    const V reduced = L::Select(big, zero - one, L::Select(middle, a - 1.0, a)) /
                      L::Select(big, a, L::Select(middle, a + 1.0, one));
    const V base = L::Select(big, L::Splat(kPi / 2), L::Select(middle, L::Splat(kPi / 4), zero));
    const V low = L::Select(big, L::Splat(moreBits), L::Select(middle, L::Splat(0.5 * moreBits), zero));
    const V z = reduced * reduced;
    const V t = reduced * AtanRational<L>(z) + reduced;
    const V y = base + (t + low);
    // 0 keeps its sign.
    return L::Select(a == zero, x, L::Select(negative, zero - y, y));
}

inline double Atan(double x)
{
    return Atan<ScalarLanes>(x);
}
// Functions of their arguments alone (const), so that a loop that needs
// one of a lens's constants computes it once.
// atan2(y, x): the angle of (x, y) in [-pi, pi].
__attribute__((const)) double Atan2(double y, double x);
// For |x| up to a few thousand radians (the lenses' angles are below 2 pi).
__attribute__((const)) double Sin(double x);
__attribute__((const)) double Cos(double x);
__attribute__((const)) double Tan(double x);
}  // namespace LensMath
