/*
 * Writes two numpy images as a pair of files and turns failures into Python exceptions. Arrays and
 * options are checked with the GIL held; the writing runs without it, on plain strings and
 * borrowed samples. A failure comes back as text, from which the path at fault is worked out, and
 * that path decides the type of the exception.
 */
#include "python/PairFiles.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <vector>

#include "image/PixelImage.h"
#include "python/ArrayImage.h"

namespace py = pybind11;
namespace fs = std::filesystem;

ImageFiles::WriteOptions PairFiles::Options(int jpegQuality, int pngLevel)
{
    if (jpegQuality < 1 || jpegQuality > 100)
        throw py::value_error("jpeg_quality must lie in 1 to 100, got " + std::to_string(jpegQuality));
    if (pngLevel < 0 || pngLevel > 9)
        throw py::value_error("png_level must lie in 0 to 9, got " + std::to_string(pngLevel));
    ImageFiles::WriteOptions options;
    options.jpegQuality = jpegQuality;
    options.pngLevel = pngLevel;
    return options;
}

void PairFiles::RaiseWriteError(const std::string& path, const std::string& error)
{
    if (ImageFiles::FormatOfPath(path) == nullptr) throw py::value_error(error);
    // error_already_set picks up the Python error that is current when it is constructed, so the
    // error has to be set first.
    PyErr_SetString(PyExc_OSError, error.c_str());
    throw py::error_already_set();
}

namespace {

void WritePair(const fs::path& leftPath, const py::array& left, const fs::path& rightPath, const py::array& right,
               int jpegQuality, int pngLevel)
{
    const std::string paths[2] = {leftPath.string(), rightPath.string()};
    CPixelImage images[2];
    ArrayImage::View(left, "left image", images[0]);
    ArrayImage::View(right, "right image", images[1]);
    const ImageFiles::WriteOptions options = PairFiles::Options(jpegQuality, pngLevel);
    std::string error;
    bool written;
    {
        // The images only borrow their samples; the array arguments keep them alive during the
        // write. The scope ends before an exception is raised, which needs the GIL.
        py::gil_scoped_release release;
        written = ImageFiles::WritePair(paths[0], images[0], paths[1], images[1], options, error);
    }
    // On failure the message's start is compared with the right path plus a colon. For r.png that
    // is the six characters "r.png:", and the colon keeps a longer name such as r.png2 from
    // matching. Any other start is put down to the left path.
    if (written) return;
    // The message names the file that failed.
    PairFiles::RaiseWriteError(error.compare(0, paths[1].size() + 1, paths[1] + ":") == 0 ? paths[1] : paths[0],
                               error);
}

std::vector<std::string> ImageEndings()
{
    // Extension slots of a codec may be null and are passed over.
    std::vector<std::string> endings;
    for (ImageFiles::Format codec : ImageFiles::Codecs())
        for (const char* extension : codec->extensions)
            if (extension != nullptr) endings.push_back(extension);
    return endings;
}

}  // namespace

void PairFiles::Register(py::module_& m)
{
    // The filesystem caster takes each path as a str or a pathlib.Path.
    m.def("write_pair", &WritePair, py::arg("left_path"), py::arg("left"), py::arg("right_path"), py::arg("right"),
          py::kw_only(), py::arg("jpeg_quality") = 95, py::arg("png_level") = 1,
          R"(Writes a stereo pair as two image files, as write_image writes one: both
files appear whole, or neither (when the second cannot be written, the first
is removed again). Raises ValueError for an unsuitable array, ending or
option and OSError, naming the file, when a file cannot be written.)");
    m.def("image_endings", &ImageEndings,
          R"(The file endings of the formats read and written (".png", ".jpg", ...), lower
case; any case is taken.)");
}
