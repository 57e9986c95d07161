#pragma once

#include <string>
#include <vector>

// velmora-calib check: whether a rig's calibration still rectifies the
// footage it records, from the vertical offsets of matched points.
namespace CalibCheck
{
extern const char* const kUsage;
extern const char* const kHelp;
// args: what follows "check" on the command line. The exit code: 0 the
// rig is rectified within --max-error, 1 it is not, 2 bad usage, an
// unusable calibration or input, or too few matches to say.
int Run(const std::vector<std::string>& args);
}  // namespace CalibCheck
