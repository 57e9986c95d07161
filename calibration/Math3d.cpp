/*
 * Single-precision vector and matrix arithmetic without state or error reports. Functions whose
 * results mix several elements finish them in locals, or copy the input, before the first write;
 * the elementwise ones write directly, because each result needs only the element it replaces.
 * Keep that order when editing, or calls that reuse an input as output break.
 */
#include "calibration/Math3d.h"

void CopyVector3(Vector3& destination, const Vector3& source)
{
    destination = source;
}

void CopyMatrix3(Matrix3& destination, const Matrix3& source)
{
    destination = source;
}

void MatrixTimesVector(const Matrix3& m, const Vector3& v, Vector3& out)
{
    const float x = v.x, y = v.y, z = v.z;
    const float ox = m.r0 * x + m.r1 * y + m.r2 * z;
    const float oy = m.r3 * x + m.r4 * y + m.r5 * z;
    const float oz = m.r6 * x + m.r7 * y + m.r8 * z;
    out.x = ox;
    out.y = oy;
    out.z = oz;
}

void MatrixTimesMatrix(const Matrix3& a, const Matrix3& b, Matrix3& out)
{
    const Matrix3 r = {
        a.r0 * b.r0 + a.r1 * b.r3 + a.r2 * b.r6,
        a.r0 * b.r1 + a.r1 * b.r4 + a.r2 * b.r7,
        a.r0 * b.r2 + a.r1 * b.r5 + a.r2 * b.r8,
        a.r3 * b.r0 + a.r4 * b.r3 + a.r5 * b.r6,
        a.r3 * b.r1 + a.r4 * b.r4 + a.r5 * b.r7,
        a.r3 * b.r2 + a.r4 * b.r5 + a.r5 * b.r8,
        a.r6 * b.r0 + a.r7 * b.r3 + a.r8 * b.r6,
        a.r6 * b.r1 + a.r7 * b.r4 + a.r8 * b.r7,
        a.r6 * b.r2 + a.r7 * b.r5 + a.r8 * b.r8,
    };
    out = r;
}

void ScaleVector3(const Vector3& v, float s, Vector3& out)
{
    out.x = s * v.x;
    out.y = s * v.y;
    out.z = s * v.z;
}

void SubtractVector3(const Vector3& a, const Vector3& b, Vector3& out)
{
    out.x = a.x - b.x;
    out.y = a.y - b.y;
    out.z = a.z - b.z;
}

void TransposeMatrix3(const Matrix3& m, Matrix3& out)
{
    out.r0 = m.r0;
    out.r4 = m.r4;
    out.r8 = m.r8;
    // Each mirrored pair is swapped through t, since in place the write to r1 destroys the value
    // that r3 needs.
    float t = m.r1;
    out.r1 = m.r3;
    out.r3 = t;
    t = m.r2;
    out.r2 = m.r6;
    out.r6 = t;
    t = m.r5;
    out.r5 = m.r7;
    out.r7 = t;
}

void InvertMatrix3(const Matrix3& m, Matrix3& out)
{
    // The copy keeps the cofactors below reading the original elements once out, possibly the same
    // matrix, is being filled.
    const Matrix3 c = m;
    // The determinant, expanded along the third row.
    const float det = c.r6 * (c.r1 * c.r5 - c.r2 * c.r4) + c.r7 * (c.r2 * c.r3 - c.r0 * c.r5) +
                      c.r8 * (c.r0 * c.r4 - c.r1 * c.r3);
    const float d = 1.0f / det;
    out.r0 = (c.r4 * c.r8 - c.r5 * c.r7) * d;
    out.r1 = (c.r2 * c.r7 - c.r1 * c.r8) * d;
    out.r2 = (c.r1 * c.r5 - c.r2 * c.r4) * d;
    out.r3 = (c.r5 * c.r6 - c.r3 * c.r8) * d;
    out.r4 = (c.r0 * c.r8 - c.r2 * c.r6) * d;
    out.r5 = (c.r2 * c.r3 - c.r0 * c.r5) * d;
    out.r6 = (c.r3 * c.r7 - c.r4 * c.r6) * d;
    out.r7 = (c.r1 * c.r6 - c.r0 * c.r7) * d;
    out.r8 = (c.r0 * c.r4 - c.r1 * c.r3) * d;
}

Vector2& SetVector2(Vector2& v, float x, float y)
{
    v.x = x;
    v.y = y;
    return v;
}

// The point is taken as (x, y, 1), so r2 and r5 shift it. With an identity h changed to r2 = 5 and
// r8 = 2, (1, 2) gives X = 6, Y = 2, W = 2 and so (3, 1).
Vector2& HomographyTransform(const Matrix3& h, const Vector2& p, Vector2& out)
{
    const float px = p.x, py = p.y;
    const float X = h.r0 * px + h.r1 * py + h.r2;
    const float Y = h.r3 * px + h.r4 * py + h.r5;
    const float W = h.r6 * px + h.r7 * py + h.r8;
    out.x = X / W;
    out.y = Y / W;
    return out;
}
