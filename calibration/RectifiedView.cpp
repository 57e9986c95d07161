/*
 * Finds which pixels of the rectified image both cameras can really see. The constructor prepares,
 * per camera, the way back from a rectified pixel to a ray in the camera's frame; Valid follows it
 * and checks where the lens images the ray. AnyValid and LargestRegion are searches over Valid.
 */
#include "calibration/RectifiedView.h"

#include "calibration/Matrix3d.h"
#include "calibration/StereoRig.h"

#include <algorithm>
#include <cmath>
#include <vector>

CRectifiedView::CRectifiedView(const CStereoRig& rig_)
    : rig(rig_), invertible(true), inverse{}, toCamera{}, reachCosine{}
{
    for (int i = 0; i < 2; ++i)
    {
        // Rays beyond the lens's reach land inside the image folded back.
        reachCosine[i] = rig.cameras[i].ReachCosine();
        const double* P = i == 0 ? rig.P1 : rig.P2;
        // The left 3 x 3 part of the projection; its fourth column is left out, as only the ray's
        // direction is needed.
        const double A[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
        // Invert stands first so that it runs for the second camera even after the first has
        // failed.
        invertible = Matrix3d::Invert(A, inverse[i]) && invertible;
        Matrix3d::Transpose(i == 0 ? rig.R1 : rig.R2, toCamera[i]);
    }
}

bool CRectifiedView::Valid(int x, int y) const
{
    if (!invertible) return false;
    for (int i = 0; i < 2; ++i)
    {
        const CStereoRig::Camera& c = rig.cameras[i];
        const double p[3] = {double(x), double(y), 1};
        double ray[3], cam[3], u, v;
        Matrix3d::Apply(inverse[i], p, ray);
        Matrix3d::Apply(toCamera[i], ray, cam);
        // Compares cosines, which fall as the angle grows: z / |ray| must exceed the reach's
        // cosine. The first test also keeps the division below from a zero z.
        if (!(cam[2] > 0) ||
            !(cam[2] > reachCosine[i] * std::sqrt(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2])))
            return false;
        c.Distort(cam[0] / cam[2], cam[1] / cam[2], u, v);
        // Negated so that NaN coordinates count as outside.
        if (!(u >= 0 && v >= 0 && u <= c.width - 1 && v <= c.height - 1)) return false;
    }
    return true;
}

bool CRectifiedView::AnyValid() const
{
    const int w = rig.cameras[0].width, h = rig.cameras[0].height;
    // At most about 512 samples a side: 1920 x 1080 gives a step of 4. A valid patch lying between
    // the samples can be missed.
    const int step = std::max(1, (std::max(w, h) + 511) / 512);
    if (Valid(w / 2, h / 2)) return true;
    for (int y = 0; y < h; y += step)
        for (int x = 0; x < w; x += step)
            if (Valid(x, y)) return true;
    return false;
}

CRectifiedView::Region CRectifiedView::LargestRegion() const
{
    const int w = rig.cameras[0].width, h = rig.cameras[0].height;
    // Per row the longest run of valid pixels.
    std::vector<int> first(h, 0), last(h, -1);
    for (int y = 0; y < h; ++y)
    {
        int start = -1;
        // Goes one past the row's end, so that a run touching the right edge is closed too.
        for (int x = 0; x <= w; ++x)
        {
            const bool valid = x < w && Valid(x, y);
            if (valid && start < 0) start = x;
            if (!valid && start >= 0)
            {
                if (x - 1 - start > last[y] - first[y]) first[y] = start, last[y] = x - 1;
                start = -1;
            }
        }
    }
    Region best;
    for (int top = 0; top < h; ++top)
    {
        int left = 0, right = w - 1;
        for (int bottom = top; bottom < h && left <= right; ++bottom)
        {
            // The columns common to the runs from top to bottom. Runs 2 to 9 and 4 to 11 leave 4
            // to 9, and 6 x 2 = 12 beats the first row's 8. An empty row (0 to -1) ends the
            // growth.
            left = std::max(left, first[bottom]);
            right = std::min(right, last[bottom]);
            const long area = long(right - left + 1) * (bottom - top + 1);
            if (right >= left && area > long(best.width) * best.height)
                best = {left, top, right - left + 1, bottom - top + 1};
        }
    }
    return best;
}
