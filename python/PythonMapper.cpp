/*
 * Warps numpy images through the maps of a stereo rig. Construction settles the rig's image size,
 * translates the mode and sampling names and builds the maps once. Each later call checks its
 * inputs against those maps, takes or makes the output arrays, refuses outputs that share memory,
 * and only then releases the GIL for the warp. Calls keep their images and views in locals, so the
 * mapper is what they have in common.
 */
#include "python/PythonMapper.h"

#include "image/ErrorSink.h"
#include "image/PixelImage.h"
#include "python/ArrayImage.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Names are compared exactly, so "Rectify" with a capital is refused.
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
    // Without this test a misspelt name would silently mean nearest.
    if (sampling != "bilinear" && sampling != "nearest")
        throw py::value_error("sampling must be \"bilinear\" or \"nearest\", got \"" + sampling + "\"");
    return sampling == "bilinear";
}

void CheckThreads(int threads)
{
    if (threads < 1) throw py::value_error("threads must be at least 1, got " + std::to_string(threads));
}

void CheckCamera(int camera)
{
    if (camera != 0 && camera != 1)
        throw py::value_error("camera must be 0 (left) or 1 (right), got " + std::to_string(camera));
}

// An image's bytes: start, length.
using Range = std::pair<const uint8_t*, size_t>;

Range RangeOf(const CPixelImage& image)
{
    // The cast makes the whole product a size_t: 40000 x 30000 x 3 is 3,600,000,000, more than a
    // 32-bit int holds. One range covers the image because View insists on contiguous rows.
    return {image.pixels, static_cast<size_t>(image.width) * image.height * image.bytesPerPixel};
}

// The array a warp of input writes: given (checked) or, for None, a new one;
// output views it.
py::array Output(const py::handle& given, const CPixelImage& input, const char* what,
                 CPixelImage& output)
{
    if (given.is_none())
    {
        py::array array = ArrayImage::New(input.width, input.height, input.type);
        ArrayImage::View(array, what, output);
        return array;
    }
    // Tested, not converted: a conversion could produce a copy, and the result would land there
    // instead of in the caller's array.
    if (!py::isinstance<py::array>(given))
        throw py::type_error(std::string(what) + " must be a numpy.ndarray, got " +
                             std::string(py::str(given.get_type().attr("__name__"))));
    py::array array = py::reinterpret_borrow<py::array>(given);
    ArrayImage::View(array, what, output);
    if (!output.HasSameFormat(&input))
        throw py::value_error(std::string(what) + " is " +
                              ArrayImage::Describe(output.width, output.height, output.type) +
                              " but its image is " +
                              ArrayImage::Describe(input.width, input.height, input.type));
    // View casts const away without looking at the array's writeable flag, so a read-only output
    // has to be stopped here.
    if (!array.writeable()) throw py::value_error(std::string(what) + " is read-only");
    return array;
}

bool Overlap(const Range& a, const Range& b)
{
    // Compared as integers, since the built-in < gives no specified order for pointers into
    // unrelated arrays.
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a.first);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(b.first);
    // The ends are exclusive. Start 100 with length 50 and start 150 only touch, as 150 < 150 is
    // false; a second range starting at 149 overlaps.
    return a0 < b0 + b.second && b0 < a0 + a.second;
}

// Outputs that share memory with an image or with each other would be
// read while they are written.
void CheckSeparate(const std::vector<Range>& inputs, const std::vector<Range>& outputs)
{
    // Each output is tested against the inputs and the outputs before it, so no pair is tested
    // twice and none against itself. Inputs are not compared with each other, so one array may
    // serve as both left and right.
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        bool shared = false;
        for (const Range& in : inputs) shared |= Overlap(outputs[i], in);
        for (size_t j = 0; j < i; ++j) shared |= Overlap(outputs[i], outputs[j]);
        if (shared)
            throw py::value_error("out must not share memory with the images or with each other");
    }
}

// The rig with the size of the images it is used with.
CStereoRig Sized(const CStereoRig& rig, const py::object& imageSize)
{
    if (imageSize.is_none())
    {
        if (!rig.HasImageSize())
            throw py::value_error(rig.path + ": " + CStereoRig::kNoImageSize + "; give image_size=(width, height)");
        return rig;
    }
    int size[2];
    ArrayImage::ReadSize(imageSize, "image_size", size);
    // The size is set on a copy, so the caller's rig stays as it was. A rig that already has a
    // size goes through SetImageSize too, which has the say on whether the new one is accepted.
    CStereoRig sized = rig;
    std::string error;
    if (!sized.SetImageSize(size[0], size[1], error)) throw py::value_error("image_size: " + error);
    return sized;
}

}  // namespace

// An input image checked against the map of its camera. The warp only
// reads it, so a read-only array (or memory mapping) is used as it is, and
// threads may pass the same arrays at once.
struct CPythonMapper::Input
{
    // View runs on the member, not the argument, so the image points at memory this object holds a
    // reference to.
    Input(const py::array& array_, int camera, const char* what, const CStereoMapper& mapper)
        : array(array_)
    {
        ArrayImage::View(array, what, image);
        const CExactMapper* map = mapper.Mapper(camera);
        if (image.width != map->Width() || image.height != map->Height())
            throw py::value_error(std::string(what) + " is " +
                                  ArrayImage::Describe(image.width, image.height, image.type) +
                                  " but camera " + std::to_string(camera) + " is calibrated for " +
                                  std::to_string(map->Width()) + "x" + std::to_string(map->Height()));
    }

    // Keeps the samples alive for as long as image points at them.
    py::array array;
    CPixelImage image;
};

// The members are initialised in the order of their declaration: mapper comes last because it
// reads mode and sampling, and a bad image_size is reported before an unknown mode name.
CPythonMapper::CPythonMapper(const CStereoRig& rig_, const std::string& mode_,
                             const std::string& sampling_, const py::object& imageSize)
    : rig(Sized(rig_, imageSize)), mode(mode_), sampling(sampling_),
      mapper(std::make_unique<CStereoMapper>(ModeNamed(mode), Interpolating(sampling)))
{
    bool built;
    std::string reported;
    {
        py::gil_scoped_release release;
        // Exists before Build so that it can collect what is reported, and is read before the
        // scope destroys it.
        CErrorSink sink;
        built = mapper->Build(rig);
        reported = sink.Message();
    }
    // A line reported while building means a map is missing, whatever Build says.
    if (built && reported.empty()) return;
    // What failed, in the caller's terms, then what the mapper reported.
    const bool ownFile = rig.maps == CStereoRig::MapSource::VelmoraFile;
    const std::string what = ownFile ? "could not load the calibration " + rig.path : "could not build the maps";
    // The hint appears only where rectifying can help: a rig that is not rectified, without a map
    // file of its own, in a mode other than undistort.
    const bool unrectified = !ownFile && mode != "undistort" && !rig.rectified;
    throw py::value_error(what + " for mode \"" + mode + "\": " + reported +
                          (unrectified ? " (Rig.rectify computes one, with image_size= for a file that gives no size)"
                                       : ""));
}

py::tuple CPythonMapper::Apply(const py::array& left, const py::array& right,
                               const py::object& out, int threads) const
{
    CheckThreads(threads);
    // Inputs come before outputs, as Output takes size and type from them.
    Input in[2] = {Input(left, 0, "left image", *mapper), Input(right, 1, "right image", *mapper)};
    py::object given[2] = {py::none(), py::none()};
    if (!out.is_none())
    {
        // A numpy array is a sequence as well, so without this test a single array of length 2
        // would be split along its first axis.
        if (!py::isinstance<py::tuple>(out) && !py::isinstance<py::list>(out))
            throw py::type_error("out must be a tuple of two arrays");
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(out);
        if (pair.size() != 2) throw py::value_error("out must hold two arrays, left and right");
        // Each entry is treated by itself, so (None, right) makes a new left array and writes into
        // the given right one.
        given[0] = pair[0];
        given[1] = pair[1];
    }
    CPixelImage outImages[2];
    py::array outArrays[2] = {Output(given[0], in[0].image, "left out", outImages[0]),
                              Output(given[1], in[1].image, "right out", outImages[1])};
    // Needs both outputs at hand, since they are tested against each other too: five comparisons
    // for two inputs and two outputs.
    CheckSeparate({RangeOf(in[0].image), RangeOf(in[1].image)},
                  {RangeOf(outImages[0]), RangeOf(outImages[1])});
    const CPixelImage* inputs[2] = {&in[0].image, &in[1].image};
    CPixelImage* outputs[2] = {&outImages[0], &outImages[1]};
    {
        // in and outArrays hold references to the arrays, so the memory stays valid while other
        // Python threads run.
        py::gil_scoped_release release;
        mapper->Apply(inputs, outputs, threads);
    }
    return py::make_tuple(outArrays[0], outArrays[1]);
}

py::array CPythonMapper::ApplyOne(int camera, const py::array& image, const py::object& out,
                                  int threads) const
{
    // Has to come first, because camera selects the map that Input looks up.
    CheckCamera(camera);
    CheckThreads(threads);
    Input in(image, camera, "image", *mapper);
    CPixelImage outImage;
    py::array outArray = Output(out, in.image, "out", outImage);
    CheckSeparate({RangeOf(in.image)}, {RangeOf(outImage)});
    {
        py::gil_scoped_release release;
        mapper->ApplyOne(camera, &in.image, &outImage, threads);
    }
    return outArray;
}

py::tuple CPythonMapper::Size(int camera) const
{
    CheckCamera(camera);
    const CExactMapper* map = mapper->Mapper(camera);
    return py::make_tuple(map->Width(), map->Height());
}
