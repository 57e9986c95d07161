#pragma once

#include <string>

// Numbers for the calibration files: the shortest "%g" text (from the
// type's guaranteed digits up to as many as it can need) that reads back as
// the same number.
namespace NumberText
{
std::string Shortest(double value);
std::string Shortest(float value);
}  // namespace NumberText
