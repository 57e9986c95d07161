/*
 * Loads one camera's block from a calibration file, holds its pose with the inverse, and maps
 * ideal pixels to distorted ones. ReadFromFile skips to the wanted block, fills the fields through
 * a table of pointers and then brings the inverse pose up to date. The Replace methods and the
 * constructor reach that same step, RefreshInverse, so code that writes the world-to-camera fields
 * directly must call it afterwards.
 */
#include "calibration/CameraModel.h"

#include <climits>
#include <cstdio>

namespace {

const Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const Vector3 kZero = {0, 0, 0};

// Sizes are rounded by adding one half and truncating toward zero. Values no
// int can hold saturate (NaN gives 0) instead of overflowing the conversion.
int32_t RoundSize(float value)
{
    const double v = static_cast<double>(value) + 0.5;
    // The negated comparison is also true for NaN, which v != v then tells apart from a value that
    // is too small.
    if (!(v > static_cast<double>(INT_MIN) - 1.0)) return v != v ? 0 : INT_MIN;
    if (!(v < static_cast<double>(INT_MAX) + 1.0)) return INT_MAX;
    return static_cast<int32_t>(v);
}

bool ReadNumber(FILE* file, float& value)
{
    return std::fscanf(file, "%f", &value) == 1;
}

}  // namespace

CCameraModel::CCameraModel()
    : camToWorldRotation(kIdentity), camToWorldTranslation(kZero), imageWidth(640),
      imageHeight(480), centerPx{320, 240}, focalPx{580, 580}, lensCoeffs{},
      worldToCamRotation(kIdentity), worldToCamTranslation(kZero)
{
    ReplaceRotation(kIdentity);
    ReplaceTranslation(kZero);
    for (float& c : lensCoeffs) c = 0;
}

CCameraModel::~CCameraModel() = default;

bool CCameraModel::ReadFromFile(const char* path, int cameraIndex, bool resetExtrinsics)
{
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;

    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1 || cameraIndex < 0 || count <= cameraIndex)
    {
        std::fclose(file);
        return false;
    }

    // 64-bit: long is 32 bits on Windows, and 27 blocks of a large index overflow it.
    float skipped;
    // Blocks have no markers, so position alone finds them: camera 1 starts after 27 numbers.
    for (int64_t i = 0; i < 27 * static_cast<int64_t>(cameraIndex); ++i)
    {
        if (!ReadNumber(file, skipped))
        {
            std::fclose(file);
            return false;
        }
    }

    // Each number goes to its field the moment it is read, so a failure
    // part-way leaves the earlier fields updated.
    float width = 0, height = 0;
    // The order is the file's order. The camera matrix comes row by row, so its skew, zeros and
    // last row land in skipped, and only the focal lengths and centre are kept.
    float* targets[27] = {
        &width, &height,
        &focalPx.x, &skipped, &centerPx.x, &skipped, &focalPx.y, &centerPx.y,
        &skipped, &skipped, &skipped,
        &lensCoeffs[0], &lensCoeffs[1], &lensCoeffs[2], &lensCoeffs[3],
        &worldToCamRotation.r0, &worldToCamRotation.r1, &worldToCamRotation.r2,
        &worldToCamRotation.r3, &worldToCamRotation.r4, &worldToCamRotation.r5,
        &worldToCamRotation.r6, &worldToCamRotation.r7, &worldToCamRotation.r8,
        &worldToCamTranslation.x, &worldToCamTranslation.y, &worldToCamTranslation.z,
    };
    for (float* target : targets)
    {
        if (!ReadNumber(file, *target))
        {
            std::fclose(file);
            return false;
        }
    }
    // Sizes are read as floats, so 639.5 in the file becomes 640.
    imageWidth = RoundSize(width);
    imageHeight = RoundSize(height);
    std::fclose(file);

    if (resetExtrinsics)
    {
        ReplaceRotation(kIdentity);
        ReplaceTranslation(kZero);
    }
    else
    {
        RefreshInverse();
    }
    return true;
}

// Works on the plane at unit depth, so the coefficients do not depend on the focal length. With
// centre 320, 240, focal length 580, k1 = 0.1 and the rest zero, the pixel 900, 240 gives x = 1,
// radial = 1.1 and u = 958. Both results wait in locals until the end, which lets distorted be the
// same object as ideal.
Vector2& CCameraModel::ApplyLensDistortion(const Vector2& ideal, Vector2& distorted) const
{
    const float k1 = lensCoeffs[0], k2 = lensCoeffs[1], p1 = lensCoeffs[2], p2 = lensCoeffs[3];
    const float x = (ideal.x - centerPx.x) / focalPx.x;
    const float y = (ideal.y - centerPx.y) / focalPx.y;
    const float r2 = x * x + y * y;
    const float radial = k2 * r2 * r2 + (k1 * r2 + 1);
    const float dx = p2 * (r2 + 2 * x * x) + p1 * (2 * x * y);
    const float u = (x * radial + dx) * focalPx.x + centerPx.x;
    const float dy = p1 * (r2 + 2 * y * y) + p2 * (2 * x * y);
    const float v = (y * radial + dy) * focalPx.y + centerPx.y;
    distorted.x = u;
    distorted.y = v;
    return distorted;
}

void CCameraModel::ReplaceRotation(const Matrix3& rotation)
{
    CopyMatrix3(worldToCamRotation, rotation);
    RefreshInverse();
}

void CCameraModel::ReplaceTranslation(const Vector3& translation)
{
    CopyVector3(worldToCamTranslation, translation);
    RefreshInverse();
}

// Solving x = R * X + t for X gives the transpose of R and -(transpose * t). The transpose equals
// the inverse only for a true rotation, and it must be computed first because the translation uses
// it. A change to either half of the pose needs this step.
void CCameraModel::RefreshInverse()
{
    TransposeMatrix3(worldToCamRotation, camToWorldRotation);
    MatrixTimesVector(camToWorldRotation, worldToCamTranslation, camToWorldTranslation);
    ScaleVector3(camToWorldTranslation, -1, camToWorldTranslation);
}
