#include "calibration/StereoRig.h"

#include "calibration/CalibrationFileLayout.h"
#include "calibration/CameraModel.h"
#include "calibration/LensMath.h"
#include "calibration/Matrix3d.h"
#include "calibration/RectifiedView.h"
#include "calibration/StereoCameraModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using LensMath::kPi;

double Norm(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void Scale(double v[3], double s)
{
    v[0] *= s, v[1] *= s, v[2] *= s;
}

const double kMaxRectifiedAngle = CStereoRig::kMaxRectifiedDegrees * kPi / 180;

double Degrees(double radians)
{
    return radians * 180 / kPi;
}

// One camera as a rectification sees it: its lens, the rotation taking its
// frame to the rectified one, and the cosine of the lens's reach.
struct View
{
    const CStereoRig::Camera& camera;
    const double* rotation;
    double reachCosine;
};

// Where the source pixel (u, v) of a camera lands on the rectified plane.
// 1: it lands at (x, y); 0: its ray lies beyond kMaxRectifiedAngle, and
// (x, y) is the point at that angle in its direction; -1: no ray, or one
// beyond the lens's reach.
int RectifiedPoint(const View& view, double u, double v, double& x, double& y)
{
    double ray[3];
    if (!view.camera.Unproject(u, v, ray) || !(ray[2] > view.reachCosine * Norm(ray))) return -1;
    Matrix3d::Apply(view.rotation, ray, ray);
    if (ray[2] > LensMath::Cos(kMaxRectifiedAngle) * Norm(ray))
    {
        x = ray[0] / ray[2];
        y = ray[1] / ray[2];
        return 1;
    }
    const double side = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1]);
    if (!(side > 0)) return -1;
    x = ray[0] / side * LensMath::Tan(kMaxRectifiedAngle);
    y = ray[1] / side * LensMath::Tan(kMaxRectifiedAngle);
    return 0;
}

// The point a border sample gives the rectification: its own, or where the
// lens stops imaging rays one to one on the way to it from the principal
// point (a lens that folds inside the image, or images nothing in its
// corners). False where not even the principal point has a ray.
bool UsablePoint(const View& view, double u, double v, double& x, double& y)
{
    if (RectifiedPoint(view, u, v, x, y) >= 0) return true;
    const double cu = view.camera.K[2], cv = view.camera.K[5];
    if (RectifiedPoint(view, cu, cv, x, y) < 0) return false;
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i)
    {
        const double middle = (low + high) / 2;
        (RectifiedPoint(view, cu + middle * (u - cu), cv + middle * (v - cv), x, y) >= 0 ? low : high) = middle;
    }
    return RectifiedPoint(view, cu + low * (u - cu), cv + low * (v - cv), x, y) >= 0;
}

// Bounds on the rectified plane of image borders: an inner rectangle
// (every point inside comes from inside the images) or an outer one (holds
// the image of every border pixel).
struct Extent
{
    double left = -HUGE_VAL, right = HUGE_VAL, top = -HUGE_VAL, bottom = HUGE_VAL;
};

// side: 0 left, 1 right, 2 top, 3 bottom edge of the rectangle
// [x0, x1] x [y0, y1], sampled about a pixel apart. inner: tighten the
// inner bounds of that side; otherwise widen the outer bounds.
bool TraceEdge(const View& view, double x0, double x1, double y0, double y1, int side, bool inner, Extent& e)
{
    const bool vertical = side < 2;
    const double length = vertical ? y1 - y0 : x1 - x0;
    const int n = length > 1 ? static_cast<int>(std::ceil(length)) : 1;
    for (int i = 0; i <= n; ++i)
    {
        const double along = (vertical ? y0 : x0) + length * i / n;
        const double u = vertical ? (side == 0 ? x0 : x1) : along;
        const double v = vertical ? along : (side == 2 ? y0 : y1);
        double x, y;
        if (!UsablePoint(view, u, v, x, y)) return false;
        if (inner)
        {
            if (side == 0 && x > e.left) e.left = x;
            if (side == 1 && x < e.right) e.right = x;
            if (side == 2 && y > e.top) e.top = y;
            if (side == 3 && y < e.bottom) e.bottom = y;
        }
        else
        {
            if (x < e.left) e.left = x;
            if (x > e.right) e.right = x;
            if (y < e.top) e.top = y;
            if (y > e.bottom) e.bottom = y;
        }
    }
    return true;
}

double AngleFromAxis(const double ray[3])
{
    return LensMath::Atan2(std::sqrt(ray[0] * ray[0] + ray[1] * ray[1]), ray[2]);
}

}  // namespace

void CStereoRig::Camera::SetLens(LensModel lens, const double* values, int count)
{
    model = lens;
    for (int i = 0; i < CLensModel::kMaxCoefficients; ++i) coeffs[i] = i < count ? values[i] : 0;
}

bool CStereoRig::Camera::Project(const double ray[3], double& u, double& v) const
{
    if (!Lens().inDomain(coeffs, ray)) return false;
    double pixel[2];
    ProjectRays(ray, 1, pixel);
    u = pixel[0], v = pixel[1];
    return true;
}

void CStereoRig::Camera::Distort(double x, double y, double& u, double& v) const
{
    const double ray[3] = {x, y, 1};
    if (!Project(ray, u, v)) u = v = std::nan("");
}

bool CStereoRig::Camera::Unproject(double u, double v, double ray[3]) const
{
    return Lens().unproject(coeffs, K, u, v, ray);
}

bool CStereoRig::HasImageSize() const
{
    return cameras[0].width != 0 || cameras[0].height != 0 || cameras[1].width != 0 || cameras[1].height != 0;
}

bool CStereoRig::SetImageSize(int width, int height, std::string& error)
{
    if (width < 1 || height < 1 || width > 65536 || height > 65536)
    {
        error = std::to_string(width) + " x " + std::to_string(height) + " is not an image size";
        return false;
    }
    if (HasImageSize())
    {
        for (int k = 0; k < 2; ++k)
        {
            error = SizeMismatch(k, width, height);
            if (!error.empty()) return false;
        }
        return true;
    }
    CStereoRig sized = *this;
    for (Camera& c : sized.cameras) c.width = width, c.height = height;
    if (!sized.Usable(error))
    {
        error = "at " + std::to_string(width) + " x " + std::to_string(height) + " pixels " + error;
        return false;
    }
    *this = sized;
    return true;
}

bool CStereoRig::Usable(std::string& problem) const
{
    struct Numbers
    {
        const char* name;
        const double* values;
        int count;
    };
    const Numbers all[] = {{"camera 0's K", cameras[0].K, 9},
                           {"camera 0's lens coefficients", cameras[0].coeffs, CLensModel::kMaxCoefficients},
                           {"camera 1's K", cameras[1].K, 9},
                           {"camera 1's lens coefficients", cameras[1].coeffs, CLensModel::kMaxCoefficients},
                           {"R", R, 9}, {"T", T, 3}, {"R1", R1, 9}, {"R2", R2, 9},
                           {"P1", P1, 12}, {"P2", P2, 12}, {"Q", Q, 16}};
    for (const Numbers& n : all)
        for (int i = 0; i < n.count; ++i)
            if (!std::isfinite(n.values[i]))
            {
                problem = std::string(n.name) + " holds a number that is not finite";
                return false;
            }
    if (rectified && HasImageSize() && !CRectifiedView(*this).AnyValid())
    {
        problem = kNothingInView;
        return false;
    }
    return true;
}

std::string CStereoRig::SizeMismatch(int camera, int width, int height) const
{
    const Camera& c = cameras[camera];
    if (c.width == width && c.height == height) return "";
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, the calibration is for " +
           std::to_string(c.width) + " x " + std::to_string(c.height);
}

bool CStereoRig::Resized(int width, int height, CStereoRig& out, std::string& error) const
{
    if (!HasImageSize())
    {
        error = kNoImageSize;
        return false;
    }
    CStereoRig rig = *this;
    if (!rig.SetImageSize(cameras[0].width, cameras[0].height, error)) return false;  // both cameras one size
    if (width < 1 || height < 1 || width > 65536 || height > 65536)
    {
        error = std::to_string(width) + " x " + std::to_string(height) + " is not an image size";
        return false;
    }
    const double sx = double(width) / cameras[0].width, sy = double(height) / cameras[0].height;
    for (Camera& c : rig.cameras)
    {
        c.K[0] *= sx, c.K[2] *= sx, c.K[4] *= sy, c.K[5] *= sy;
        c.width = width, c.height = height;
    }
    if (rig.rectified && sx == sy)
    {
        for (double* P : {rig.P1, rig.P2})
            for (int i = 0; i < 8; ++i) P[i] *= sx;
        // Q takes pixels and disparities of the old size: (x, y, d) = (x', y', d') / s.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) rig.Q[4 * i + j] /= sx;
    }
    else
        rig.rectified = false;
    rig.maps = MapSource::Record;
    out = rig;
    return true;
}

bool CStereoRig::Scaled(double factor, CStereoRig& out, std::string& error) const
{
    if (!HasImageSize())
    {
        error = kNoImageSize;
        return false;
    }
    const int W = cameras[0].width, H = cameras[0].height;
    // A factor given in decimal digits (0.3) scales by a hair off whole.
    const double w = W * factor, h = H * factor;
    const double width = std::round(w), height = std::round(h);
    if (!(width >= 1 && height >= 1 && width <= 65536 && height <= 65536) || std::fabs(w - width) > 1e-9 * width ||
        std::fabs(h - height) > 1e-9 * height)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%dx%d times %g is not a whole number of pixels", W, H, factor);
        error = text;
        return false;
    }
    return Resized(static_cast<int>(width), static_cast<int>(height), out, error);
}

bool CStereoRig::Cropped(int x, int y, int width, int height, CStereoRig& out, std::string& error) const
{
    if (!HasImageSize())
    {
        error = kNoImageSize;
        return false;
    }
    const int W = cameras[0].width, H = cameras[0].height;
    if (cameras[1].width != W || cameras[1].height != H)
    {
        error = std::string(kSizesDiffer) + " (" + std::to_string(W) + "x" + std::to_string(H) + " and " +
                std::to_string(cameras[1].width) + "x" + std::to_string(cameras[1].height) + ")";
        return false;
    }
    if (x < 0 || y < 0 || width < 1 || height < 1 || x > W - width || y > H - height)
    {
        error = std::to_string(width) + "x" + std::to_string(height) + " at (" + std::to_string(x) + ", " +
                std::to_string(y) + ") does not lie inside the " + std::to_string(W) + "x" + std::to_string(H) +
                " images";
        return false;
    }
    CStereoRig rig = *this;
    for (Camera& c : rig.cameras)
    {
        c.K[2] -= x, c.K[5] -= y;
        c.width = width, c.height = height;
    }
    if (rig.rectified)
    {
        for (double* P : {rig.P1, rig.P2})
            for (int i = 0; i < 4; ++i) P[i] -= x * P[8 + i], P[4 + i] -= y * P[8 + i];
        // Q takes the old pixels: (x, y) = (x' + x0, y' + y0), disparity alike.
        for (int i = 0; i < 4; ++i) rig.Q[4 * i + 3] += rig.Q[4 * i] * x + rig.Q[4 * i + 1] * y;
    }
    rig.maps = MapSource::Record;
    out = rig;
    return true;
}

bool CStereoRig::ComputeRectification(double alpha)
{
    std::string reason;
    return ComputeRectification(alpha, reason);
}

std::string CStereoRig::CannotRectify(const std::string& reason) const
{
    return (path.empty() ? "" : path + ": ") + "the rig cannot be rectified: " + reason;
}

std::string CStereoRig::RectificationLimit(int camera) const
{
    const Camera& c = cameras[camera];
    const double reach = c.Reach();
    double widest = 0;
    bool folded = false;
    const int W = c.width, H = c.height;
    for (int i = 0; i < 2 * (W + H); ++i)
    {
        const double u = i < W ? i : i < W + H ? W - 1 : i < 2 * W + H ? 2 * W + H - 1 - i : 0;
        const double v = i < W ? 0 : i < W + H ? i - W : i < 2 * W + H ? H - 1 : 2 * (W + H) - 1 - i;
        double ray[3];
        if (!c.Unproject(u, v, ray) || AngleFromAxis(ray) > reach)
            folded = true;
        else
            widest = std::fmax(widest, AngleFromAxis(ray));
    }
    char text[160];
    if (folded && reach < kPi)
        std::snprintf(text, sizeof text, "the lens folds back beyond %.1f degrees from the axis, inside the image",
                      Degrees(reach));
    else if (folded)
        std::snprintf(text, sizeof text, "part of the image has no ray (the lens model holds to %.1f degrees)",
                      Degrees(widest));
    else if (widest > kMaxRectifiedAngle)
        std::snprintf(text, sizeof text, "the image reaches %.1f degrees from the axis; a rectified image holds %g",
                      Degrees(widest), kMaxRectifiedDegrees);
    else
        return "";
    return text;
}

bool CStereoRig::ComputeRectification(double alpha, std::string& reason, double fovDegrees)
{
    if (!(alpha >= 0 && alpha <= 1))
    {
        reason = "alpha lies outside [0, 1]";
        return false;
    }
    if (!(fovDegrees >= 0 && fovDegrees <= 2 * kMaxRectifiedDegrees))
    {
        reason = "the field of view lies outside (0, " + std::to_string(int(2 * kMaxRectifiedDegrees)) + "] degrees";
        return false;
    }
    const Camera& first = cameras[0];
    const int W = first.width, H = first.height;
    if (!HasImageSize())
    {
        reason = kNoImageSize;
        return false;
    }
    if (cameras[1].width != W || cameras[1].height != H)
    {
        reason = std::string(kSizesDiffer) + " (" + std::to_string(W) + "x" + std::to_string(H) + " and " +
                 std::to_string(cameras[1].width) + "x" + std::to_string(cameras[1].height) + ")";
        return false;
    }
    reason = kNoCommonView;
    if (W < 3 || H < 3) return false;
    for (const Camera& c : cameras)
        if (!(c.K[0] > 0 && c.K[4] > 0)) return false;

    // Each camera turned by half the relative rotation, in opposite senses,
    // then both by the rotation that takes the baseline onto the x axis (the
    // y axis for cameras stacked one above the other).
    double half[3], halfRotation[9];
    Matrix3d::VectorFromRotation(R, half);
    Scale(half, -0.5);
    Matrix3d::RotationFromVector(half, halfRotation);
    double t[3];
    Matrix3d::Apply(halfRotation, T, t);
    const int axis = std::fabs(t[0]) > std::fabs(t[1]) ? 0 : 1;
    const double along = t[axis], length = Norm(t);
    if (!(length > 0) || !std::isfinite(length))
    {
        reason = kNoBaseline;
        return false;
    }
    double target[3] = {0, 0, 0};
    target[axis] = along > 0 ? 1 : -1;
    double turn[3] = {t[1] * target[2] - t[2] * target[1], t[2] * target[0] - t[0] * target[2],
                      t[0] * target[1] - t[1] * target[0]};
    const double sine = Norm(turn);
    if (sine > 0) Scale(turn, LensMath::Atan2(sine, std::fabs(along)) / sine);
    double align[9], rotations[2][9], halfTransposed[9];
    Matrix3d::RotationFromVector(turn, align);
    Matrix3d::Transpose(halfRotation, halfTransposed);
    Matrix3d::Multiply(align, halfTransposed, rotations[0]);
    Matrix3d::Multiply(align, halfRotation, rotations[1]);
    double rectifiedT[3];
    Matrix3d::Apply(rotations[1], T, rectifiedT);

    // One camera matrix for both. On the rectified plane, alpha 0 fills the
    // image with the part that both cameras see from inside their images
    // (the intersection of the inner rectangles); alpha 1 fits the union of
    // everything they see into it. Positions a map samples (nearest and
    // bilinear alike) run from 0 to size - 2, pixel centres to size - 1; a
    // thousandth of a pixel in covers the rounding of the map's floats.
    const double m = 1e-3;
    Extent both, all = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (int k = 0; k < 2; ++k)
    {
        const View view{cameras[k], rotations[k], cameras[k].ReachCosine()};
        for (int side = 0; side < 4; ++side)
            if (!TraceEdge(view, m, W - 2 - m, m, H - 2 - m, side, true, both) ||
                !TraceEdge(view, 0, W - 1, 0, H - 1, side, false, all))
            {
                reason = kNoRay;
                return false;
            }
    }
    if (!(both.left < both.right && both.top < both.bottom) || !std::isfinite(all.left) ||
        !std::isfinite(all.right) || !std::isfinite(all.top) || !std::isfinite(all.bottom))
        return false;
    // Bounds clamped at kMaxRectifiedAngle bound a part of the plane the
    // camera need not see at all (cameras turned far apart): the middle of
    // the part both see must come from inside both images.
    for (int k = 0; k < 2; ++k)
    {
        const Camera& c = cameras[k];
        const double middle[3] = {(both.left + both.right) / 2, (both.top + both.bottom) / 2, 1};
        double toCamera[9], ray[3], u, v;
        Matrix3d::Transpose(rotations[k], toCamera);
        Matrix3d::Apply(toCamera, middle, ray);
        if (!c.Project(ray, u, v) || !(ray[2] > LensMath::Cos(c.Reach()) * Norm(ray)) ||
            !(u >= 0 && v >= 0 && u <= W - 1 && v <= H - 1))
            return false;
    }
    double f, cx, cy;
    if (fovDegrees > 0)
    {
        // The given view across the width, centred on the rectified axis.
        f = (W - 1) / 2.0 / LensMath::Tan(fovDegrees * kPi / 360);
        cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    }
    else
    {
        const double fillWidth = (W - 1) / (both.right - both.left);
        const double fillHeight = (H - 1) / (both.bottom - both.top);
        const double fitWidth = (W - 1) / (all.right - all.left);
        const double fitHeight = (H - 1) / (all.bottom - all.top);
        const double fill = fillWidth > fillHeight ? fillWidth : fillHeight;
        const double fit = fitWidth < fitHeight ? fitWidth : fitHeight;
        f = fill * (1 - alpha) + fit * alpha;
        const double middleX = ((both.left + both.right) * (1 - alpha) + (all.left + all.right) * alpha) / 2;
        const double middleY = ((both.top + both.bottom) * (1 - alpha) + (all.top + all.bottom) * alpha) / 2;
        cx = (W - 1) / 2.0 - f * middleX, cy = (H - 1) / 2.0 - f * middleY;
    }
    if (!(f > 0) || !std::isfinite(f) || !std::isfinite(cx) || !std::isfinite(cy)) return false;

    for (int i = 0; i < 9; ++i) R1[i] = rotations[0][i], R2[i] = rotations[1][i];
    const double p[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) P1[i] = P2[i] = p[i];
    P2[4 * axis + 3] = rectifiedT[axis] * f;
    const double q[16] = {1, 0, 0, -cx, 0, 1, 0, -cy, 0, 0, 0, f, 0, 0, -1 / rectifiedT[axis], 0};
    for (int i = 0; i < 16; ++i) Q[i] = q[i];
    rectified = true;
    maps = MapSource::Record;
    reason.clear();
    return true;
}

namespace {

namespace Layout = CalibrationFileLayout;

const std::uintmax_t kMaxFileSize = 1 << 20;

// Reads the file as the stereo model does ("%d", then "%f" each) and keeps
// the numbers; error says where it stops.
bool ScanVelmoraFile(const std::string& path, float numbers[Layout::kNumbers], std::string& error)
{
    // A FIFO or a device would block or never end, and the file is a few
    // kilobytes.
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    {
        error = "not a regular file";
        return false;
    }
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, code) > kMaxFileSize && !code)
    {
        error = "larger than a calibration file (over 1 MiB)";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
    {
        error = "cannot be opened";
        return false;
    }
    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1)
    {
        std::fclose(file);
        error = "does not begin with the camera count";
        return false;
    }
    if (count != Layout::kCameraCount)
    {
        std::fclose(file);
        error = "holds " + std::to_string(count) + " camera blocks, not " + std::to_string(Layout::kCameraCount);
        return false;
    }
    for (int i = 0; i < Layout::kNumbers; ++i)
    {
        if (std::fscanf(file, "%f", &numbers[i]) != 1)
        {
            std::fclose(file);
            error = "number " + std::to_string(i + 1) + " (in " + Layout::PartOf(i) +
                    ") is missing or not a number";
            return false;
        }
    }
    std::fclose(file);
    return true;
}

// The rectification behind the trailer, when it has the standard form: Q of
// horizontal stereo with zero disparity at infinity, homographies
// K_i R_i^T P_i^-1 with rotations R_i, consistent with the pose.
bool RectificationFromTrailer(CStereoRig& rig, const float* q, const Matrix3 homographies[2])
{
    const double Q[16] = {q[0], q[1], q[2],  q[3],  q[4],  q[5],  q[6],  q[7],
                          q[8], q[9], q[10], q[11], q[12], q[13], q[14], q[15]};
    const double form[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13})
        if (Q[i] != form[i]) return false;
    const double f = Q[11], cx = -Q[3], cy = -Q[7];
    if (!(f > 0) || !(Q[14] != 0) || !std::isfinite(f) || !std::isfinite(Q[14])) return false;
    const double tx = -1 / Q[14];
    const double cxRight = cx + Q[15] / Q[14];

    double rotations[2][9];
    for (int k = 0; k < 2; ++k)
    {
        const CStereoRig::Camera& c = rig.cameras[k];
        const float* h = &homographies[k].r0;
        const double H[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]};
        const double P[9] = {f, 0, k == 0 ? cx : cxRight, 0, f, cy, 0, 0, 1};
        double kInverse[9], m[9];
        if (!Matrix3d::Invert(c.K, kInverse)) return false;
        // K^-1 H P = s R^T for some scale s.
        Matrix3d::Multiply(kInverse, H, m);
        Matrix3d::Multiply(m, P, m);
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        if (!(det != 0) || !std::isfinite(det)) return false;
        const double s = std::cbrt(det);
        double rt[9], check[9];
        for (int i = 0; i < 9; ++i) rt[i] = m[i] / s;
        Matrix3d::Transpose(rt, check);
        Matrix3d::Multiply(rt, check, check);
        for (int i = 0; i < 9; ++i)
            if (std::fabs(check[i] - (i % 4 == 0 ? 1 : 0)) > 1e-4) return false;
        Matrix3d::Orthonormalize(rt, rt);
        Matrix3d::Transpose(rt, rotations[k]);
    }

    // Both rotations must bring the pose to a translation along x of the
    // length in Q, and the cameras to one orientation.
    double t[3], relative[9], left[9];
    Matrix3d::Apply(rotations[1], rig.T, t);
    const double length = Norm(rig.T), tolerance = 1e-3 * length;
    if (!(std::fabs(t[0] - tx) <= tolerance && std::fabs(t[1]) <= tolerance &&
          std::fabs(t[2]) <= tolerance))
        return false;
    Matrix3d::Transpose(rotations[0], left);
    Matrix3d::Multiply(rotations[1], rig.R, relative);
    Matrix3d::Multiply(relative, left, relative);
    for (int i = 0; i < 9; ++i)
        if (std::fabs(relative[i] - (i % 4 == 0 ? 1 : 0)) > 1e-4) return false;

    for (int i = 0; i < 9; ++i) rig.R1[i] = rotations[0][i], rig.R2[i] = rotations[1][i];
    const double p1[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    const double p2[12] = {f, 0, cxRight, tx * f, 0, f, cy, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) rig.P1[i] = p1[i], rig.P2[i] = p2[i];
    for (int i = 0; i < 16; ++i) rig.Q[i] = Q[i];
    rig.rectified = true;
    return true;
}

}  // namespace

bool CStereoRig::ReadVelmoraFile(const std::string& path, std::string& error)
{
    float numbers[Layout::kNumbers];
    if (!ScanVelmoraFile(path, numbers, error)) return false;
    CStereoCameraModel model;
    if (!model.ReadFromFile(path.c_str(), true))
    {
        error = "cannot be read as a stereo calibration";
        return false;
    }

    CStereoRig rig;
    const CCameraModel* models[2] = {model.leftCamera, model.rightCamera};
    for (int k = 0; k < 2; ++k)
    {
        const CCameraModel& m = *models[k];
        Camera& c = rig.cameras[k];
        c.width = m.imageWidth;
        c.height = m.imageHeight;
        const double K[9] = {m.focalPx.x, 0, m.centerPx.x, 0, m.focalPx.y, m.centerPx.y, 0, 0, 1};
        for (int i = 0; i < 9; ++i) c.K[i] = K[i];
        // The file's lens: k1 k2 p1 p2 of the radial-tangential model.
        const double lens[Layout::kLensCount] = {m.lensCoeffs[0], m.lensCoeffs[1], m.lensCoeffs[2], m.lensCoeffs[3]};
        c.SetLens(LensModel::RadialTangential, lens, Layout::kLensCount);
    }
    const float* r = &model.rightCamera->worldToCamRotation.r0;
    for (int i = 0; i < 9; ++i) rig.R[i] = r[i];
    const Vector3& t = model.rightCamera->worldToCamTranslation;
    rig.T[0] = t.x, rig.T[1] = t.y, rig.T[2] = t.z;
    const Matrix3 homographies[2] = {model.leftRectifyMatrix, model.rightRectifyMatrix};
    RectificationFromTrailer(rig, numbers + Layout::kDisparityToDepth, homographies);
    rig.format = "velmora";
    rig.path = path;
    rig.maps = MapSource::VelmoraFile;
    *this = rig;
    return true;
}

bool CStereoRig::LensFromOpenCV(const double* d, int count, Camera& camera, std::string& error, bool fisheye)
{
    // The lengths OpenCV reads for the flag, and (for the fisheye refusal)
    // with the coefficients they hold.
    const CLensModel* lens = nullptr;
    std::vector<int> counts;
    std::string described;
    for (int m = 0; m < CLensModel::Count(); ++m)
    {
        const CLensModel& model = *CLensModel::All()[m];
        if (model.opencv.fisheye != fisheye) continue;
        for (int n : model.opencv.counts)
        {
            if (n == 0) break;
            if (n == count) lens = &model;
            counts.push_back(n);
            described += (described.empty() ? "" : " or ") + std::to_string(n) + " (" + model.CoefficientList() + ")";
        }
    }
    if (lens == nullptr)
    {
        std::sort(counts.begin(), counts.end());
        std::string expected;
        for (size_t i = 0; i < counts.size(); ++i)
            expected += (i == 0 ? "" : i + 1 == counts.size() ? " or " : ", ") + std::to_string(counts[i]);
        error = fisheye ? std::to_string(count) + " coefficients, a fisheye lens has " + described
                        : "distortion vector has " + std::to_string(count) + " coefficients; expected " + expected;
        return false;
    }
    const int own = lens->CoefficientCount();
    for (int i = own; i < count; ++i)
    {
        if (d[i] != 0)
        {
            char value[32];
            std::snprintf(value, sizeof value, "%.9g", d[i]);
            error = std::string("distortion coefficient ") + lens->opencv.zeroTerms[i - own] + " is " + value +
                    "; only zero is supported";
            return false;
        }
    }
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(d[i]))
        {
            error = "distortion coefficient " + std::to_string(i + 1) + " is not a finite number";
            return false;
        }
    }
    camera.SetLens(lens->id, d, std::min(count, own));
    return true;
}
