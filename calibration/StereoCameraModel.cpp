/*
 * Holds a two-camera rig, loaded from a calibration file or posed by the caller, and derives the
 * fundamental matrices from the right camera's pose relative to the left. Both routes move the
 * left camera to the origin, compute the fundamentals there, and then put the given poses back
 * unless the left frame was asked for. The fundamentals are therefore the same whichever frame the
 * cameras end in.
 */
#include "calibration/StereoCameraModel.h"

#include <cstdio>

namespace {

const Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const Vector3 kZero = {0, 0, 0};

// Takes in only focal lengths and centre, no lens coefficients, so the fundamentals built on it
// relate undistorted pixels.
Matrix3 PinholeMatrix(const CCameraModel& camera)
{
    return {camera.focalPx.x, 0, camera.centerPx.x, 0, camera.focalPx.y, camera.centerPx.y,
            0, 0, 1};
}

}  // namespace

CStereoCameraModel::CStereoCameraModel()
    : leftRectifyMatrix(kIdentity), rightRectifyMatrix(kIdentity),
      leftCamera(new CCameraModel), rightCamera(new CCameraModel)
{
    imageWidth = leftCamera->imageWidth;
    imageHeight = leftCamera->imageHeight;
    // Right camera 100 units along the left camera's +x axis, axes parallel.
    AssignExtrinsics(kIdentity, kZero, kIdentity, {-100, 0, 0}, false);
}

CStereoCameraModel::~CStereoCameraModel()
{
    delete leftCamera;
    delete rightCamera;
}

bool CStereoCameraModel::ReadFromFile(const char* path, bool toLeftFrame)
{
    if (!leftCamera->ReadFromFile(path, 0, false)) return false;
    if (!rightCamera->ReadFromFile(path, 1, false)) return false;

    if (toLeftFrame)
    {
        MakeLeftCameraOrigin();
        ComputeFundamentals();
    }
    else
    {
        // Copies, not references: MakeLeftCameraOrigin overwrites the file's poses, which are put
        // back once the fundamentals are computed.
        const Matrix3 leftRotation = leftCamera->worldToCamRotation;
        const Vector3 leftTranslation = leftCamera->worldToCamTranslation;
        const Matrix3 rightRotation = rightCamera->worldToCamRotation;
        const Vector3 rightTranslation = rightCamera->worldToCamTranslation;
        MakeLeftCameraOrigin();
        ComputeFundamentals();
        leftCamera->ReplaceRotation(leftRotation);
        leftCamera->ReplaceTranslation(leftTranslation);
        rightCamera->ReplaceRotation(rightRotation);
        rightCamera->ReplaceTranslation(rightTranslation);
    }

    // Third pass over the file: the trailer after both camera blocks.
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    int count = 0;
    bool ok = std::fscanf(file, "%d", &count) == 1 && count == 2;
    float skipped;
    for (int i = 0; ok && i < 70; ++i) ok = std::fscanf(file, "%f", &skipped) == 1;
    float* left = &leftRectifyMatrix.r0;
    float* right = &rightRectifyMatrix.r0;
    // The first nine numbers fill the left matrix, the next nine the right: i = 9 lands in
    // right[0].
    for (int i = 0; ok && i < 18; ++i)
        ok = std::fscanf(file, "%f", i < 9 ? &left[i] : &right[i - 9]) == 1;
    // Closed before ok is tested, so a short or malformed trailer leaves no open file.
    std::fclose(file);
    if (!ok) return false;

    imageWidth = leftCamera->imageWidth;
    imageHeight = leftCamera->imageHeight;
    return true;
}

void CStereoCameraModel::AssignExtrinsics(const Matrix3& leftRotation,
                                          const Vector3& leftTranslation,
                                          const Matrix3& rightRotation,
                                          const Vector3& rightTranslation, bool keepLeftFrame)
{
    // The arguments are read again after MakeLeftCameraOrigin, so they must not refer to the
    // cameras' own pose fields.
    leftCamera->ReplaceRotation(leftRotation);
    leftCamera->ReplaceTranslation(leftTranslation);
    rightCamera->ReplaceRotation(rightRotation);
    rightCamera->ReplaceTranslation(rightTranslation);
    MakeLeftCameraOrigin();
    ComputeFundamentals();
    if (keepLeftFrame) return;
    leftCamera->ReplaceRotation(leftRotation);
    leftCamera->ReplaceTranslation(leftTranslation);
    rightCamera->ReplaceRotation(rightRotation);
    rightCamera->ReplaceTranslation(rightTranslation);
}

void CStereoCameraModel::MakeLeftCameraOrigin()
{
    Matrix3 m;
    // From xL = RL X + tL and xR = RR X + tR follows xR = m xL + (tR - m tL), with m = RR RL^T.
    // With no rotation, tL = (10, 0, 0) and tR = (-90, 0, 0) give v = (-100, 0, 0). Both results
    // must be complete before the left pose is reset.
    MatrixTimesMatrix(rightCamera->worldToCamRotation, leftCamera->camToWorldRotation, m);
    Vector3 v;
    MatrixTimesVector(m, leftCamera->worldToCamTranslation, v);
    SubtractVector3(rightCamera->worldToCamTranslation, v, v);
    leftCamera->ReplaceRotation(kIdentity);
    leftCamera->ReplaceTranslation(kZero);
    rightCamera->ReplaceRotation(m);
    rightCamera->ReplaceTranslation(v);
}

void CStereoCameraModel::ComputeFundamentals()
{
    const Vector3& t = rightCamera->worldToCamTranslation;
    // The cross-product matrix of t: t = (-100, 0, 0) gives rows (0, 0, 0), (0, 0, 100), (0, -100,
    // 0).
    Matrix3 essential = {0, -t.z, t.y, t.z, 0, -t.x, -t.y, t.x, 0};
    MatrixTimesMatrix(essential, rightCamera->worldToCamRotation, essential);

    Matrix3 leftInverse = PinholeMatrix(*leftCamera);
    InvertMatrix3(leftInverse, leftInverse);
    Matrix3 rightInverseT = PinholeMatrix(*rightCamera);
    InvertMatrix3(rightInverseT, rightInverseT);
    TransposeMatrix3(rightInverseT, rightInverseT);

    MatrixTimesMatrix(rightInverseT, essential, fundamentalLR);
    MatrixTimesMatrix(fundamentalLR, leftInverse, fundamentalLR);
    // Transposing xR^T F xL = 0 swaps the roles of the two images.
    TransposeMatrix3(fundamentalLR, fundamentalRL);
}
