#pragma once

// Single-precision 2-D/3-D records and the 3x3 operations of the camera
// models. Every operation gives the same result when its output is one of its
// inputs; the camera code relies on that.

struct Vector2
{
    float x, y;
};

struct Vector3
{
    float x, y, z;
};

// Row-major: r0 r1 r2 is the first row.
struct Matrix3
{
    float r0, r1, r2, r3, r4, r5, r6, r7, r8;
};

void CopyVector3(Vector3& destination, const Vector3& source);
void CopyMatrix3(Matrix3& destination, const Matrix3& source);
void MatrixTimesVector(const Matrix3& m, const Vector3& v, Vector3& out);
void MatrixTimesMatrix(const Matrix3& a, const Matrix3& b, Matrix3& out);
void ScaleVector3(const Vector3& v, float s, Vector3& out);
void SubtractVector3(const Vector3& a, const Vector3& b, Vector3& out);
void TransposeMatrix3(const Matrix3& m, Matrix3& out);
// Adjugate times one reciprocal of the determinant; a singular matrix gives
// non-finite elements, silently.
void InvertMatrix3(const Matrix3& m, Matrix3& out);
Vector2& SetVector2(Vector2& v, float x, float y);
// p through h with perspective division; W = 0 gives non-finite coordinates.
Vector2& HomographyTransform(const Matrix3& h, const Vector2& p, Vector2& out);
