/*
 * Moves images between numpy and CPixelImage without copying samples. View lets an image borrow an
 * array's memory, while Take hands an image's own buffer to a new array. Numpy puts rows first
 * where the image names width and height, so the two are swapped on each crossing. The checks in
 * View throw before the image is touched, so a refused array leaves it as it was.
 */
#include "python/ArrayImage.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace ArrayImage {

namespace {

// Written as Python prints tuples, so one dimension gets a trailing comma: (5,) but (480, 640, 3).
std::string ShapeOf(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

}  // namespace

void View(const py::array& array, const char* what, CPixelImage& image)
{
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1)
        throw py::value_error(std::string(what) + " must have dtype uint8, got " +
                              std::string(py::str(array.dtype())));
    // A third axis counts only with length 3; 480 x 640 x 4 or x 1 is refused.
    const bool colour = array.ndim() == 3 && array.shape(2) == 3;
    if (array.ndim() != 2 && !colour)
        throw py::value_error(std::string(what) +
                              " must be H x W (grey) or H x W x 3 (RGB), got shape " +
                              ShapeOf(array));
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error(std::string(what) + " is empty, shape " + ShapeOf(array));
    // Has to precede the casts to int32_t below.
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error(std::string(what) + " is too large, shape " + ShapeOf(array));
    // No row stride is handed on, so rows must follow each other without gaps; a slice like a[:,
    // ::2] fails here.
    if (!(array.flags() & py::array::c_style))
        throw py::value_error(std::string(what) +
                              " must be C-contiguous (numpy.ascontiguousarray makes a copy that is)");

    // Comes before pixels is overwritten, as an owned buffer would lose its pointer.
    image.ReleasePixels();
    image.width = static_cast<int32_t>(array.shape(1));
    image.height = static_cast<int32_t>(array.shape(0));
    image.type = colour ? Rgb24 : GrayScale;
    image.bytesPerPixel = colour ? 3 : 1;
    // The toolkit takes non-const pixels; inputs are only written where a
    // caller says so.
    image.pixels = static_cast<uint8_t*>(const_cast<void*>(array.data()));
    // The array keeps the memory. With true here, Take would accept this image and have delete[]
    // run on numpy's buffer.
    image.ownsMemory = false;
}

py::array New(int width, int height, ImageType type)
{
    if (type == GrayScale) return py::array_t<uint8_t>({height, width});
    return py::array_t<uint8_t>({height, width, 3});
}

py::array Take(CPixelImage& image)
{
    if (!image.ownsMemory || (image.type != GrayScale && image.type != Rgb24))
        throw std::logic_error("ArrayImage::Take needs a GrayScale or Rgb24 image owning its samples");
    std::vector<py::ssize_t> shape = {image.height, image.width};
    if (image.type == Rgb24) shape.push_back(3);
    uint8_t* pixels = image.pixels;
    image.pixels = nullptr;
    image.ownsMemory = false;
    // Given a base object, py::array refers to pixels instead of copying them. The capsule runs
    // delete[] when the last array using it goes, so the buffer must come from new[].
    py::capsule owner(pixels, [](void* p) { delete[] static_cast<uint8_t*>(p); });
    return py::array(py::dtype::of<uint8_t>(), shape, pixels, owner);
}

void ReadSize(const py::object& given, const char* what, int size[2])
{
    try
    {
        // This cast converts, so a list [640, 480] passes too. A value that cannot be iterated,
        // such as 5, raises a Python error instead of cast_error, hence the second handler.
        const py::tuple pair = given.cast<py::tuple>();
        if (pair.size() != 2) throw py::cast_error();
        size[0] = pair[0].cast<int>(), size[1] = pair[1].cast<int>();
    }
    catch (const py::cast_error&)
    {
        throw py::type_error(std::string(what) + " must be (width, height), two ints");
    }
    catch (const py::error_already_set&)
    {
        throw py::type_error(std::string(what) + " must be (width, height), two ints");
    }
}

std::string Describe(int width, int height, ImageType type)
{
    return std::to_string(width) + "x" + std::to_string(height) +
           (type == GrayScale ? " grey" : " RGB");
}

}  // namespace ArrayImage
