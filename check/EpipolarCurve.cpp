#include "check/EpipolarCurve.h"

#include "calibration/Matrix3d.h"

#include <algorithm>
#include <cmath>

namespace {

// The 3 x 3 part of a 3 x 4 projection.
void LeftPart(const double P[12], double K[9])
{
    const double m[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    std::copy(m, m + 9, K);
}

}  // namespace

CEpipolarCurve::CEpipolarCurve(const CStereoRig& rig_) : rig(rig_), reach{0, 0}
{
    // The corners' rays bound what each camera sees.
    for (int k = 0; k < 2; ++k)
    {
        const CStereoRig::Camera& c = rig.cameras[k];
        reach[k] = 0;
        for (int corner = 0; corner < 4; ++corner)
        {
            double ray[3];
            const double u = corner % 2 ? c.width - 1 : 0, v = corner / 2 ? c.height - 1 : 0;
            if (Undistort(k, u, v, ray) && ray[2] > 0)
                reach[k] = std::max(reach[k], std::hypot(ray[0], ray[1]) / ray[2]);
        }
        reach[k] = reach[k] > 0 ? 1.05 * reach[k] : 1e9;
    }
}

// Newton on the lens from the distorted point, the Jacobian by central
// differences.
bool CEpipolarCurve::Undistort(int camera, double u, double v, double ray[3]) const
{
    const CStereoRig::Camera& c = rig.cameras[camera];
    const double xd = (u - c.K[2]) / c.K[0], yd = (v - c.K[5]) / c.K[4];
    double x = xd, y = yd;
    for (int iteration = 0; iteration < 30; ++iteration)
    {
        double pu, pv;
        c.Distort(x, y, pu, pv);
        const double ex = (pu - c.K[2]) / c.K[0] - xd, ey = (pv - c.K[5]) / c.K[4] - yd;
        if (std::fabs(ex) < 1e-12 && std::fabs(ey) < 1e-12) break;
        const double h = 1e-6;
        double j[4];
        for (int d = 0; d < 2; ++d)
        {
            double a, b, e, f;
            c.Distort(x + (d == 0 ? h : 0), y + (d == 1 ? h : 0), a, b);
            c.Distort(x - (d == 0 ? h : 0), y - (d == 1 ? h : 0), e, f);
            j[d] = (a - e) / (2 * h * c.K[0]), j[2 + d] = (b - f) / (2 * h * c.K[4]);
        }
        const double det = j[0] * j[3] - j[1] * j[2];
        if (!(std::fabs(det) > 1e-12)) return false;
        x -= (j[3] * ex - j[1] * ey) / det;
        y -= (j[0] * ey - j[2] * ex) / det;
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    double pu, pv;
    c.Distort(x, y, pu, pv);
    if (!(std::hypot(pu - u, pv - v) < 1e-3)) return false;
    ray[0] = x, ray[1] = y, ray[2] = 1;
    return true;
}

bool CEpipolarCurve::RayOf(View view, int camera, double x, double y, double ray[3]) const
{
    const CStereoRig::Camera& c = rig.cameras[camera];
    if (view == View::Raw) return Undistort(camera, x, y, ray);
    if (view == View::Undistorted)
    {
        ray[0] = (x - c.K[2]) / c.K[0], ray[1] = (y - c.K[5]) / c.K[4], ray[2] = 1;
        return true;
    }
    // Rectified pixel -> rectified ray -> the camera's ray.
    double K[9], inverse[9], fromRectified[9];
    LeftPart(camera == 0 ? rig.P1 : rig.P2, K);
    if (!rig.rectified || !Matrix3d::Invert(K, inverse)) return false;
    const double p[3] = {x, y, 1};
    double rectifiedRay[3], cameraRay[3];
    Matrix3d::Apply(inverse, p, rectifiedRay);
    Matrix3d::Transpose(camera == 0 ? rig.R1 : rig.R2, fromRectified);
    Matrix3d::Apply(fromRectified, rectifiedRay, cameraRay);
    if (view == View::Rectified)
    {
        std::copy(cameraRay, cameraRay + 3, ray);
        return true;
    }
    // With the lens left in, that ray's pixel through K alone is the raw
    // pixel the view shows there.
    if (!(cameraRay[2] > 0)) return false;
    return Undistort(camera, c.K[0] * cameraRay[0] / cameraRay[2] + c.K[2], c.K[4] * cameraRay[1] / cameraRay[2] + c.K[5],
                     ray);
}

bool CEpipolarCurve::PixelOf(View view, int camera, const double ray[3], double& x, double& y) const
{
    const CStereoRig::Camera& c = rig.cameras[camera];
    if (!(ray[2] > 0)) return false;
    const double nx = ray[0] / ray[2], ny = ray[1] / ray[2];
    if (view == View::Raw || view == View::RectifiedWithLens)
    {
        if (std::hypot(nx, ny) > reach[camera]) return false;
        c.Distort(nx, ny, x, y);
        if (view == View::Raw) return true;
        // The raw pixel, taken as if the lens were ideal, into the rectified view.
        const double ideal[3] = {(x - c.K[2]) / c.K[0], (y - c.K[5]) / c.K[4], 1};
        return PixelOf(View::Rectified, camera, ideal, x, y);
    }
    if (view == View::Undistorted)
    {
        x = c.K[0] * nx + c.K[2], y = c.K[4] * ny + c.K[5];
        return true;
    }
    if (!rig.rectified) return false;
    double K[9], rectifiedRay[3], p[3];
    LeftPart(camera == 0 ? rig.P1 : rig.P2, K);
    Matrix3d::Apply(camera == 0 ? rig.R1 : rig.R2, ray, rectifiedRay);
    Matrix3d::Apply(K, rectifiedRay, p);
    if (!(p[2] > 0)) return false;
    x = p[0] / p[2], y = p[1] / p[2];
    return true;
}

std::vector<std::vector<Vector2>> CEpipolarCurve::Curve(View view, int from, double x, double y) const
{
    std::vector<std::vector<Vector2>> runs;
    double ray[3];
    if ((from != 0 && from != 1) || !RayOf(view, from, x, y, ray)) return runs;
    // The other camera's frame: x1 = R x0 + T, and back.
    const int to = 1 - from;
    double turn[9], shift[3];
    if (from == 0)
    {
        std::copy(rig.R, rig.R + 9, turn);
        std::copy(rig.T, rig.T + 3, shift);
    }
    else
    {
        Matrix3d::Transpose(rig.R, turn);
        Matrix3d::Apply(turn, rig.T, shift);
        for (double& s : shift) s = -s;
    }
    double turned[3];
    Matrix3d::Apply(turn, ray, turned);
    // Points R d + s / depth, by inverse depth from far behind through
    // infinity to near: the disparity grows with it, so even steps of it are
    // even steps along the line. The span covers twice the image's width of
    // disparity either way.
    const CStereoRig::Camera& other = rig.cameras[to];
    const double baseline = std::sqrt(shift[0] * shift[0] + shift[1] * shift[1] + shift[2] * shift[2]);
    if (!(baseline > 0)) return runs;
    const double span = 2.0 * other.width / (other.K[0] * baseline);
    const int steps = 4 * other.width;
    std::vector<Vector2> run;
    for (int s = 0; s <= steps; ++s)
    {
        const double inverseDepth = span * (2.0 * s / steps - 1);
        const double point[3] = {turned[0] + shift[0] * inverseDepth, turned[1] + shift[1] * inverseDepth,
                                 turned[2] + shift[2] * inverseDepth};
        double px, py;
        const bool inside = PixelOf(view, to, point, px, py) && px >= -0.5 && py >= -0.5 &&
                            px <= other.width - 0.5 && py <= other.height - 0.5;
        if (inside) run.push_back({float(px), float(py)});
        if ((!inside || s == steps) && !run.empty())
        {
            runs.push_back(run);
            run.clear();
        }
    }
    return runs;
}
