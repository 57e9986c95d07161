#pragma once

#include <string>

#include "io/Document.h"

class CStereoRig;

// Kalibr camchain.yaml: cam0 and cam1 with camera_model (pinhole),
// intrinsics [fu fv pu pv], distortion_model (radtan, equidistant, none),
// distortion_coeffs and resolution [w h]; cam1's T_cn_cnm1 takes cam0 to
// cam1 coordinates. It carries no rectification.
namespace KalibrCamchain
{
bool Recognise(const CDocument& doc);
bool Read(const CDocument& doc, CStereoRig& rig, std::string& error);
}  // namespace KalibrCamchain
