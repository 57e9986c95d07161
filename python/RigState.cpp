/*
 * Turns a rig into a tuple of plain Python values and back, for pickling. Position alone carries
 * the meaning, so Of and From must agree item by item. Where the maps come from is not stored but
 * derived from the format name. Wrong lengths and failed conversions end in one and the same
 * ValueError.
 */
#include "python/RigState.h"

#include <pybind11/stl.h>

#include "calibration/StereoRig.h"

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

namespace py = pybind11;

namespace RigState {

namespace {

std::vector<double> List(const double* values, size_t n)
{
    return std::vector<double>(values, values + n);
}

void Fill(const py::handle& values, double* out, size_t n)
{
    const std::vector<double> v = values.cast<std::vector<double>>();
    // Compared before the copy, because out is a bare array with room for n values. The
    // value_error is neither of the types From catches, so it passes through there unchanged.
    if (v.size() != n) throw py::value_error("not a pickled velmora.Rig");
    std::copy(v.begin(), v.end(), out);
}

}  // namespace

py::tuple Of(const CStereoRig& rig)
{
    // The coefficients are stored at full length whatever the lens model, so From can expect one
    // fixed count.
    py::list cameras;
    for (const CStereoRig::Camera& c : rig.cameras)
        cameras.append(py::make_tuple(c.width, c.height, List(c.K, 9), static_cast<int>(c.model),
                                      List(c.coeffs, CLensModel::kMaxCoefficients)));
    // From reads by index, for example 9 for the format and 12 for the pair, so a new item belongs
    // at the end.
    return py::make_tuple(cameras, List(rig.R, 9), List(rig.T, 3), rig.rectified, List(rig.R1, 9),
                          List(rig.R2, 9), List(rig.P1, 12), List(rig.P2, 12), List(rig.Q, 16),
                          rig.format, rig.path, rig.cameraCount, py::make_tuple(rig.pair[0], rig.pair[1]));
}

CStereoRig From(const py::tuple& state)
{
    CStereoRig rig;
    try
    {
        // An empty tuple already fails at state[0], with a Python error that the second handler
        // turns into the ValueError.
        const py::list cameras = state[0].cast<py::list>();
        // Rigs pickled before camchains of more cameras have 11 items.
        if ((state.size() != 11 && state.size() != 13) || cameras.size() != 2) throw py::cast_error();
        for (int i = 0; i < 2; ++i)
        {
            const py::tuple c = cameras[i].cast<py::tuple>();
            CStereoRig::Camera& camera = rig.cameras[i];
            camera.width = c[0].cast<int>();
            camera.height = c[1].cast<int>();
            Fill(c[2], camera.K, 9);
            const int model = c[3].cast<int>();
            // The number is tested while still an int, so no value outside 0 to Count() - 1
            // becomes a LensModel.
            if (model < 0 || model >= CLensModel::Count()) throw py::cast_error();
            camera.model = static_cast<CStereoRig::LensModel>(model);
            Fill(c[4], camera.coeffs, CLensModel::kMaxCoefficients);
        }
        Fill(state[1], rig.R, 9);
        Fill(state[2], rig.T, 3);
        rig.rectified = state[3].cast<bool>();
        Fill(state[4], rig.R1, 9);
        Fill(state[5], rig.R2, 9);
        Fill(state[6], rig.P1, 12);
        Fill(state[7], rig.P2, 12);
        Fill(state[8], rig.Q, 16);
        rig.format = state[9].cast<std::string>();
        rig.path = state[10].cast<std::string>();
        // With 11 items, cameraCount and pair keep the values a new CStereoRig starts with.
        if (state.size() == 13)
        {
            rig.cameraCount = state[11].cast<int>();
            const auto pair = state[12].cast<std::pair<int, int>>();
            rig.pair[0] = pair.first, rig.pair[1] = pair.second;
        }
        // Rig.rectify refuses a rig of the toolkit's own file, so such a
        // rig always keeps the file's maps.
        if (rig.format == "velmora") rig.maps = CStereoRig::MapSource::VelmoraFile;
    }
    catch (const py::cast_error&)
    {
        throw py::value_error("not a pickled velmora.Rig");
    }
    catch (const py::error_already_set&)
    {
        throw py::value_error("not a pickled velmora.Rig");
    }
    return rig;
}

}  // namespace RigState
