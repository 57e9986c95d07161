#pragma once

#include <pybind11/pybind11.h>

class CStereoRig;

// A rig's fields as plain Python values and back, for pickling rigs and
// mappers (to a process pool's workers, say).
namespace RigState
{
pybind11::tuple Of(const CStereoRig& rig);
// ValueError when state is not what Of gives.
CStereoRig From(const pybind11::tuple& state);
}  // namespace RigState
