#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/LiveCheck.h"
#include "calibration/Math3d.h"
#include "calibration/StereoRig.h"
#include "check/Drawing.h"
#include "check/EpipolarCurve.h"
#include "check/RowMatcher.h"
#include "image/PixelImage.h"

class CStereoMapper;

// What the demo adds to its views for a rig it was given: in the rectified
// modes a label with the current frame's median |dy| and match count (from
// CLiveCheck), and, for a point picked in either view, its epipolar curve in
// the other view with the best match on it and that match's dy. The pick is
// kept as a ray, so the curve follows the mode; the match is made anew from
// the frame of the pick or of a mode switch, on the rectified pair.
class CCheckOverlay
{
public:
    // rectify: the rig's mapper of the Rectify mode, for the matches.
    CCheckOverlay(const CStereoRig& rig, const CStereoMapper* rectify);

    // A point picked in camera 0's or 1's view while the views show the mode.
    void Pick(int camera, int x, int y, bool undistort, bool rectify);
    // After a frame's processing: offers its raw pair to the live check and
    // draws the pick's marks into the output images.
    void AfterFrame(bool undistort, bool rectify, CPixelImage* inputs[2], CPixelImage* outputs[2]);
    // The label's text when it has changed since the last call: the
    // reading in the rectified modes, kIdleText in the others.
    bool LabelText(bool rectify, std::string& text);
    static constexpr const char* kIdleText = "median |dy|: in the rectified modes";

    static constexpr Drawing::Colour kCurve = {255, 230, 0}, kMatch = {0, 240, 255};

private:
    static CEpipolarCurve::View ViewOf(bool undistort, bool rectify);
    void Follow(CEpipolarCurve::View view, CPixelImage* inputs[2]);

    const CStereoRig rig;
    const CStereoMapper* rectify;
    CLiveCheck live;
    CEpipolarCurve curves;
    CRowMatcher matcher;
    std::unique_ptr<CPixelImage> grey[2], rectified[2];

    // The pick: its camera and ray; then, for the view drawn, its pixel,
    // the curve in the other view, the match's pixel there and its dy.
    bool picked = false, pickPending = false, matched = false;
    int camera = 0;
    double ray[3] = {0, 0, 1};
    CEpipolarCurve::View drawnView = CEpipolarCurve::View::Raw;
    Vector2 pickPixel = {0, 0}, matchPixel = {0, 0};
    bool pickVisible = false, matchVisible = false;
    double matchDy = 0;
    std::vector<std::vector<Vector2>> curve;

    std::string label = kIdleText;
};
