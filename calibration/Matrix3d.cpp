/*
 * Double-precision matrix products, inverses and conversions between rotation matrices and
 * axis-angle vectors. Results are built in local arrays and copied out last, which is what lets
 * the functions call one another in place, as Orthonormalize does with Transpose.
 * VectorFromRotation first passes its input through Orthonormalize, which in turn rests on Invert.
 */
#include "calibration/Matrix3d.h"

#include "calibration/LensMath.h"

#include <cmath>

namespace Matrix3d
{

void Multiply(const double a[9], const double b[9], double out[9])
{
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    for (int i = 0; i < 9; ++i) out[i] = r[i];
}

void Transpose(const double m[9], double out[9])
{
    const double r[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
    for (int i = 0; i < 9; ++i) out[i] = r[i];
}

bool Invert(const double m[9], double out[9])
{
    // The adjugate, already transposed; its first column with m's first row then gives the
    // determinant.
    const double a[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8],
                         m[1] * m[5] - m[2] * m[4], m[5] * m[6] - m[3] * m[8],
                         m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7],
                         m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * a[0] + m[1] * a[3] + m[2] * a[6];
    // Zero, NaN and overflowing determinants stop here, before out is written. There is no
    // tolerance: a nearly singular matrix is still inverted.
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    for (int i = 0; i < 9; ++i) out[i] = a[i] / det;
    return true;
}

void Apply(const double m[9], const double v[3], double out[3])
{
    const double r[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                         m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                         m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

void Orthonormalize(const double m[9], double out[9])
{
    // Newton's iteration for the polar factor, X <- (X + X^-T) / 2; it
    // converges quadratically from any near-rotation.
    double x[9];
    for (int i = 0; i < 9; ++i) x[i] = m[i];
    // A rotation equals its own inverse transpose and so stays put. Twice the identity goes 2,
    // 1.25, 1.025, 1.0003 on the diagonal. The cap ends the loop where rounding keeps the change
    // above the threshold.
    for (int iteration = 0; iteration < 30; ++iteration)
    {
        double inverse[9];
        // A singular iterate ends the loop and is returned as it stands.
        if (!Invert(x, inverse)) break;
        Transpose(inverse, inverse);
        double change = 0;
        for (int i = 0; i < 9; ++i)
        {
            const double next = 0.5 * (x[i] + inverse[i]);
            change += std::fabs(next - x[i]);
            x[i] = next;
        }
        if (change < 1e-15) break;
    }
    for (int i = 0; i < 9; ++i) out[i] = x[i];
}

void RotationFromVector(const double r[3], double rotation[9])
{
    const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Without this the axis would be 0 / 0; components so small that their squares underflow also
    // give the identity.
    if (theta < 1e-300)
    {
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) rotation[i] = identity[i];
        return;
    }
    const double x = r[0] / theta, y = r[1] / theta, z = r[2] / theta;
    const double c = LensMath::Cos(theta), s = LensMath::Sin(theta), c1 = 1 - c;
    // c I + (1 - c) n n^T + s [n]x
    const double m[9] = {c + c1 * x * x,     c1 * x * y - s * z, c1 * x * z + s * y,
                         c1 * x * y + s * z, c + c1 * y * y,     c1 * y * z - s * x,
                         c1 * x * z - s * y, c1 * y * z + s * x, c + c1 * z * z};
    for (int i = 0; i < 9; ++i) rotation[i] = m[i];
}

void VectorFromRotation(const double rotation[9], double r[3])
{
    double m[9];
    Orthonormalize(rotation, m);
    // The skew part, 2 sin(theta) times the axis; the trace below is 1 + 2 cos(theta).
    double x = m[7] - m[5], y = m[2] - m[6], z = m[3] - m[1];
    const double s = std::sqrt((x * x + y * y + z * z) * 0.25);
    double c = (m[0] + m[4] + m[8] - 1) * 0.5;
    // Rounding can push the cosine slightly past 1 or -1.
    c = c > 1 ? 1 : c < -1 ? -1 : c;
    // s is not negative, so theta lies in [0, pi]; using both sine and cosine keeps it accurate at
    // either end, where one of them hardly changes.
    const double theta = LensMath::Atan2(s, c);
    if (s < 1e-5 && c < 0)
    {
        // Near half a turn the skew part vanishes: the axis comes from the
        // diagonal, its signs from the symmetric part.
        x = std::sqrt(std::fmax((m[0] + 1) * 0.5, 0));
        y = std::sqrt(std::fmax((m[4] + 1) * 0.5, 0)) * (m[1] < 0 ? -1 : 1);
        z = std::sqrt(std::fmax((m[8] + 1) * 0.5, 0)) * (m[2] < 0 ? -1 : 1);
        // With x the smallest, m[1] and m[2] say little about the signs, so m[5], about 2 y z,
        // decides. For a half turn about (0, 0.71, -0.71) both are 0 and m[5] is -1, which turns z
        // negative.
        if (std::fabs(x) < std::fabs(y) && std::fabs(x) < std::fabs(z) &&
            (m[5] > 0) != (y * z > 0))
            z = -z;
        const double scale = theta / std::sqrt(x * x + y * y + z * z);
        r[0] = x * scale, r[1] = y * scale, r[2] = z * scale;
        return;
    }
    if (s < 1e-300)
    {
        r[0] = r[1] = r[2] = 0;
        return;
    }
    // 2 s n = (x, y, z); for small angles theta / (2 s) tends to 1 / 2.
    const double scale = theta / (2 * s);
    // A quarter turn about z has z = 2 and s = 1, so the scale is pi / 4 and the result (0, 0, pi
    // / 2).
    r[0] = x * scale, r[1] = y * scale, r[2] = z * scale;
}

}  // namespace Matrix3d
