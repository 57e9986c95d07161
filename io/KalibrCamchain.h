#pragma once

#include <string>

#include "io/Document.h"

class CStereoRig;

// Kalibr camchain.yaml: cam0, cam1, ... with camera_model (the projection:
// pinhole, omni, ds, eucm), intrinsics [fu fv pu pv] after the
// projection's own parameters, distortion_model (radtan, equidistant, fov,
// none: the lens models' Kalibr spellings), distortion_coeffs and
// resolution [w h]. Camera n's T_cn_cnm1 takes camera n-1's coordinates to
// its own; a chain of Kalibr's camera-IMU calibration may instead give each
// camera's T_cam_imu (or T_imu_cam), from which the same follows. It carries
// no rectification.
namespace KalibrCamchain
{
bool Recognise(const CDocument& doc);
// The pair of cameras first and second (camN) as the rig, with the chain's
// camera count.
bool Read(const CDocument& doc, int first, int second, CStereoRig& rig, std::string& error);
// The rig as a camchain of two cameras; false for a lens that no Kalibr
// model holds.
bool Write(const CStereoRig& rig, std::string& text, std::string& error);
}  // namespace KalibrCamchain
