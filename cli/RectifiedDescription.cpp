/*
 * Builds the YAML text that describes a run's output images, as a string the caller writes out.
 * The mode picks the content: undistortion returns early with the two cameras' own matrices and
 * their pose, while the other modes need the rig's rectification.
 */
#include "cli/RectifiedDescription.h"

#include <cmath>

#include "calibration/StereoRig.h"
#include "io/FormatSupport.h"
#include "io/OpenCvStorage.h"

std::string RectifiedDescription::Text(const CStereoRig& rig, CStereoMapper::Mode mode, const std::string& modeName)
{
    std::string text = "%YAML:1.0\n---\n";
    text += "mode: " + modeName + "\n";
    text += "image_width: " + std::to_string(rig.cameras[0].width) + "\n";
    text += "image_height: " + std::to_string(rig.cameras[0].height) + "\n";
    if (mode == CStereoMapper::Mode::Undistort)
    {
        OpenCvStorage::AppendMatrix(text, "left_camera_matrix", rig.cameras[0].K, 3, 3);
        OpenCvStorage::AppendMatrix(text, "right_camera_matrix", rig.cameras[1].K, 3, 3);
        OpenCvStorage::AppendMatrix(text, "R", rig.R, 3, 3);
        OpenCvStorage::AppendMatrix(text, "T", rig.T, 3, 1);
        return text;
    }
    if (!rig.rectified) return text + "# the calibration file's rectification has no standard form\n";
    // P1 is 3x4 by rows; leaving out its fourth column, indices 3 and 7 among them, gives the 3x3
    // matrix.
    const double K[9] = {rig.P1[0], rig.P1[1], rig.P1[2], rig.P1[4], rig.P1[5],
                         rig.P1[6], rig.P1[8], rig.P1[9], rig.P1[10]};
    OpenCvStorage::AppendMatrix(text, "camera_matrix", K, 3, 3);
    // P2's fourth column holds the offset times the focal length: -84 with a focal length of 700
    // gives 0.12. The hypotenuse serves side-by-side and stacked cameras alike and drops the sign.
    text += "baseline: " + FormatSupport::Text(std::hypot(rig.P2[3], rig.P2[7]) / rig.P2[0]) + "\n";
    OpenCvStorage::AppendMatrix(text, "Q", rig.Q, 4, 4);
    OpenCvStorage::AppendMatrix(text, "R1", rig.R1, 3, 3);
    OpenCvStorage::AppendMatrix(text, "R2", rig.R2, 3, 3);
    OpenCvStorage::AppendMatrix(text, "P1", rig.P1, 3, 4);
    OpenCvStorage::AppendMatrix(text, "P2", rig.P2, 3, 4);
    return text;
}
