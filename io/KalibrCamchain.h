#pragma once

#include <string>

#include "io/Document.h"

class CStereoRig;

// Kalibr camchain.yaml: cam0 and cam1 with camera_model (pinhole),
// intrinsics [fu fv pu pv] after the projection's own parameters,
// distortion_model (radtan, equidistant, none: the lens models' Kalibr
// spellings), distortion_coeffs and resolution [w h]; cam1's T_cn_cnm1
// takes cam0 to cam1 coordinates. It carries no rectification.
namespace KalibrCamchain
{
bool Recognise(const CDocument& doc);
bool Read(const CDocument& doc, CStereoRig& rig, std::string& error);
}  // namespace KalibrCamchain
