/*
 * Turns a picked pixel into a viewing ray and draws its marks into the output pair of each frame
 * until the next pick. Pick only stores the ray; AfterFrame, which has the images, calls Follow
 * for a new pick or a changed view and then redraws the stored marks. Label readings take a
 * separate path, from the live check's thread through LabelText.
 */
#include "app/CheckOverlay.h"

#include "image/ImageProcessor.h"
#include "mapping/StereoMapper.h"

#include <cmath>
#include <cstdio>

namespace {

using View = CEpipolarCurve::View;

void Cross(CPixelImage& image, Vector2 at, Drawing::Colour colour)
{
    Drawing::DrawLine(image, at.x - 6, at.y, at.x + 6, at.y, colour);
    Drawing::DrawLine(image, at.x, at.y - 6, at.x, at.y + 6, colour);
}

}  // namespace

CCheckOverlay::CCheckOverlay(const CStereoRig& rig_, const CStereoMapper* rectify_)
    : rig(rig_), rectify(rectify_), live(rig_), curves(rig_)
{
    for (int k = 0; k < 2; ++k)
    {
        grey[k].reset(new CPixelImage(rig.cameras[k].width, rig.cameras[k].height, GrayScale));
        rectified[k].reset(new CPixelImage(rig.cameras[k].width, rig.cameras[k].height, GrayScale));
    }
}

View CCheckOverlay::ViewOf(bool undistort, bool rectify)
{
    if (rectify) return undistort ? View::Rectified : View::RectifiedWithLens;
    return undistort ? View::Undistorted : View::Raw;
}

// A pick whose pixel gives no ray clears picked, so AfterFrame stops drawing the earlier marks
// too.
void CCheckOverlay::Pick(int camera_, int x, int y, bool undistort, bool rectifyOn)
{
    if (camera_ != 0 && camera_ != 1) return;
    picked = curves.RayOf(ViewOf(undistort, rectifyOn), camera_, x, y, ray);
    camera = camera_;
    pickPending = picked;
}

// The pick's marks for a view, and its match on the frame's rectified pair.
void CCheckOverlay::Follow(View view, CPixelImage* inputs[2])
{
    drawnView = view;
    pickPending = false;
    double x, y;
    pickVisible = curves.PixelOf(view, camera, ray, x, y);
    pickPixel = {float(x), float(y)};
    curve.clear();
    if (pickVisible) curve = curves.Curve(view, camera, x, y);

    // Cleared before the early returns below, so a failed search cannot leave the last pick's
    // match on show.
    matched = matchVisible = false;
    double rx, ry;
    // The search runs on the rectified pair whatever mode is shown, so the ray is projected into
    // that view first.
    if (!rectify || !curves.PixelOf(View::Rectified, camera, ray, rx, ry)) return;
    for (int k = 0; k < 2; ++k)
    {
        ImageProcessor::ConvertImage(inputs[k], grey[k].get());
        rectify->ApplyOne(k, grey[k].get(), rectified[k].get());
    }
    CRowMatcher::Match match;
    if (!matcher.MatchPoint(*rectified[0], *rectified[1], camera, static_cast<int>(std::lround(rx)),
                            static_cast<int>(std::lround(ry)), match))
        return;
    matched = true;
    matchDy = match.Dy();
    const int other = 1 - camera;
    double otherRay[3];
    const double mx = other == 0 ? match.leftX : match.rightX, my = other == 0 ? match.leftY : match.rightY;
    // The match is a rectified pixel of the other camera; going through its ray finds where it
    // lies in the view on screen.
    if (curves.RayOf(View::Rectified, other, mx, my, otherRay) && curves.PixelOf(view, other, otherRay, x, y))
    {
        matchVisible = true;
        matchPixel = {float(x), float(y)};
    }
}

void CCheckOverlay::AfterFrame(bool undistort, bool rectifyOn, CPixelImage* inputs[2], CPixelImage* outputs[2])
{
    // Offered before the test for a pick, since the label needs readings without one.
    if (rectifyOn) live.Offer(inputs);
    if (!picked) return;
    const View view = ViewOf(undistort, rectifyOn);
    if (pickPending || view != drawnView) Follow(view, inputs);
    CPixelImage& here = *outputs[camera];
    CPixelImage& there = *outputs[1 - camera];
    for (const std::vector<Vector2>& run : curve) Drawing::DrawPolyline(there, run, kCurve);
    if (pickVisible) Cross(here, pickPixel, kCurve);
    char text[48];
    if (matched)
        std::snprintf(text, sizeof text, "dy %+.2f px", matchDy);
    else
        std::snprintf(text, sizeof text, "no distinct match");
    // A match outside the shown view still has a dy, which is then written beside the pick.
    if (matchVisible)
    {
        Cross(there, matchPixel, kMatch);
        Drawing::DrawText(there, static_cast<int>(matchPixel.x) + 8, static_cast<int>(matchPixel.y) + 4, text, kMatch);
    }
    else if (pickVisible)
        Drawing::DrawText(here, static_cast<int>(pickPixel.x) + 8, static_cast<int>(pickPixel.y) + 4, text, kMatch);
}

bool CCheckOverlay::LabelText(bool rectifyOn, std::string& text)
{
    CLiveCheck::Reading reading;
    // Starting from the shown text means that having no new reading compares equal and returns
    // false. A median of 0.314 over 120 matches becomes "median |dy| 0.31 px, 120 matches".
    std::string now = label;
    if (!rectifyOn)
        now = kIdleText;
    else if (live.Latest(reading))
    {
        char line[64];
        if (reading.matches > 0)
            std::snprintf(line, sizeof line, "median |dy| %.2f px, %d matches", reading.medianError, reading.matches);
        else
            std::snprintf(line, sizeof line, "no matches");
        now = line;
    }
    if (now == label) return false;
    label = text = now;
    return true;
}
