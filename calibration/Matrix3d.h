#pragma once

// Double-precision 3x3 operations (row-major, nine numbers) of the rig
// geometry. Every output may be one of the inputs.
namespace Matrix3d
{
void Multiply(const double a[9], const double b[9], double out[9]);
void Transpose(const double m[9], double out[9]);
// False, leaving out untouched, when m is singular.
bool Invert(const double m[9], double out[9]);
void Apply(const double m[9], const double v[3], double out[3]);
// Rotation from an axis scaled by the angle (radians), and back. The
// rotation is first made orthonormal, so a matrix read from a file with a
// few digits still gives its nearest rotation's vector.
void RotationFromVector(const double r[3], double rotation[9]);
void VectorFromRotation(const double rotation[9], double r[3]);
// The nearest rotation (orthogonal polar factor) of a near-rotation.
void Orthonormalize(const double m[9], double out[9]);
}  // namespace Matrix3d
