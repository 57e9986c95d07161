#include "python/PythonMapper.h"

#include "image/PixelImage.h"
#include "python/ArrayImage.h"
#include "python/InputLock.h"

#include <vector>

namespace py = pybind11;

namespace {

CStereoMapper::Mode ModeNamed(const std::string& mode)
{
    if (mode == "undistort") return CStereoMapper::Mode::Undistort;
    if (mode == "rectify") return CStereoMapper::Mode::Rectify;
    if (mode == "rectify-only") return CStereoMapper::Mode::RectifyOnly;
    throw py::value_error("mode must be \"undistort\", \"rectify\" or \"rectify-only\", got \"" + mode +
                          "\"");
}

bool Interpolating(const std::string& sampling)
{
    if (sampling != "bilinear" && sampling != "nearest")
        throw py::value_error("sampling must be \"bilinear\" or \"nearest\", got \"" + sampling + "\"");
    return sampling == "bilinear";
}

void CheckCamera(int camera)
{
    if (camera != 0 && camera != 1)
        throw py::value_error("camera must be 0 (left) or 1 (right), got " + std::to_string(camera));
}

// A new array of input's shape, and output viewing it.
py::array NewOutput(const CPixelImage& input, CPixelImage& output)
{
    py::array array = ArrayImage::New(input.width, input.height, input.type);
    ArrayImage::View(array, "output", output);
    return array;
}

}  // namespace

// An input image checked against the map of its camera. A read-only array
// is copied: the warp writes its input's first pixel for a while.
struct CPythonMapper::Input
{
    Input(const py::array& array_, int camera, const char* what, const CStereoMapper& mapper)
        : array(array_)
    {
        ArrayImage::View(array, what, image);
        const CImageMapper* map = mapper.Mapper(camera);
        if (image.width != map->mapWidth || image.height != map->mapHeight)
            throw py::value_error(std::string(what) + " is " +
                                  ArrayImage::Describe(image.width, image.height, image.type) +
                                  " but camera " + std::to_string(camera) + " is calibrated for " +
                                  std::to_string(map->mapWidth) + "x" + std::to_string(map->mapHeight));
        if (!array.writeable())
        {
            array = py::array(array.dtype(),
                              std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()),
                              array.data());  // no base: numpy copies
            ArrayImage::View(array, what, image);
        }
    }

    CInputLock::Range Range() const
    {
        return {image.pixels, static_cast<size_t>(image.width) * image.height * image.bytesPerPixel};
    }

    py::array array;
    CPixelImage image;
};

CPythonMapper::CPythonMapper(const CStereoRig& rig_, const std::string& mode_,
                             const std::string& sampling_)
    : rig(rig_), mode(mode_), sampling(sampling_),
      mapper(std::make_unique<CStereoMapper>(ModeNamed(mode), Interpolating(sampling)))
{
    bool built;
    {
        py::gil_scoped_release release;
        built = mapper->Build(rig);
    }
    if (built) return;
    // What Build printed, as the exception's message.
    if (rig.format == "velmora")
        throw py::value_error("could not load the calibration " + rig.path + " for mode \"" + mode +
                              "\"");
    if (mode != "undistort" && !rig.rectified)
        throw py::value_error("the rig has no rectification for mode \"" + mode +
                              "\" (Rig.rectify computes one)");
    throw py::value_error("a camera of the rig has an invalid image size or a singular projection");
}

py::tuple CPythonMapper::Apply(const py::array& left, const py::array& right) const
{
    Input in[2] = {Input(left, 0, "left image", *mapper), Input(right, 1, "right image", *mapper)};
    CPixelImage out[2];
    py::array outArrays[2] = {NewOutput(in[0].image, out[0]), NewOutput(in[1].image, out[1])};
    CPixelImage* inputs[2] = {&in[0].image, &in[1].image};
    CPixelImage* outputs[2] = {&out[0], &out[1]};
    {
        py::gil_scoped_release release;
        CInputLock lock({in[0].Range(), in[1].Range()});
        mapper->Apply(inputs, outputs);
    }
    return py::make_tuple(outArrays[0], outArrays[1]);
}

py::array CPythonMapper::ApplyOne(int camera, const py::array& image) const
{
    CheckCamera(camera);
    Input in(image, camera, "image", *mapper);
    CPixelImage out;
    py::array outArray = NewOutput(in.image, out);
    {
        py::gil_scoped_release release;
        CInputLock lock({in.Range()});
        mapper->ApplyOne(camera, &in.image, &out);
    }
    return outArray;
}

py::tuple CPythonMapper::Size(int camera) const
{
    CheckCamera(camera);
    const CImageMapper* map = mapper->Mapper(camera);
    return py::make_tuple(map->mapWidth, map->mapHeight);
}
