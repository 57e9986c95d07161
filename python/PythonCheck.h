#pragma once

#include <pybind11/pybind11.h>

// velmora.check and its result, velmora.CheckResult: the check of a rig's
// rectification (CRectificationCheck) on pairs of numpy images, with the
// figures velmora-calib check prints.
namespace PythonCheck
{
void Define(pybind11::module_& module);
}  // namespace PythonCheck
