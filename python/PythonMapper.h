#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "calibration/StereoRig.h"
#include "mapping/StereoMapper.h"

#include <memory>
#include <string>

// CStereoMapper as velmora.Mapper sees it: mode and sampling by name, numpy
// images checked against the maps on the way in, new arrays out, the warp
// itself without the GIL.
class CPythonMapper
{
public:
    // ValueError for an unknown mode or sampling or when the maps cannot be
    // built for rig. imageSize: None, or (width, height) of the images,
    // needed when the rig's file gives no size and checked against it when
    // it does.
    CPythonMapper(const CStereoRig& rig, const std::string& mode, const std::string& sampling,
                  const pybind11::object& imageSize = pybind11::none());

    // out: None for new arrays, or the arrays to write (of the inputs'
    // shapes, apart from them), which are returned. threads: how many
    // threads share each image's rows (ValueError below 1).
    pybind11::tuple Apply(const pybind11::array& left, const pybind11::array& right,
                          const pybind11::object& out, int threads) const;
    pybind11::array ApplyOne(int camera, const pybind11::array& image,
                             const pybind11::object& out, int threads) const;
    // (width, height) of the map of camera 0 or 1.
    pybind11::tuple Size(int camera) const;

    // A copy: another thread may change the Python rig meanwhile. Kept for
    // pickling.
    const CStereoRig rig;
    const std::string mode;
    const std::string sampling;

private:
    struct Input;

    std::unique_ptr<CStereoMapper> mapper;
};
