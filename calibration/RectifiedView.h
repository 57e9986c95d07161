#pragma once

class CStereoRig;

// Which pixels of a rectified rig's images both cameras see: a rectified
// pixel is valid when its ray lies in front of each camera, within the
// lens's reach, and the lens images it inside that camera's image.
class CRectifiedView
{
public:
    struct Region
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // rig: rectified, with an image size; it must outlive the view.
    explicit CRectifiedView(const CStereoRig& rig);

    bool Valid(int x, int y) const;
    // Whether any pixel is valid, looked for on a grid at most 512 points a
    // side (every pixel of a smaller image), so that a camera of any size
    // is judged in milliseconds.
    bool AnyValid() const;
    // The largest upright rectangle of valid pixels (0 x 0 when none is).
    Region LargestRegion() const;

private:
    const CStereoRig& rig;
    bool invertible;
    double inverse[2][9];   // rectified pixel -> ray in the rectified frame
    double toCamera[2][9];  // rectified frame -> camera frame
    double reachCosine[2];  // cosine of each lens's reach (-1: it reaches all round)
};
