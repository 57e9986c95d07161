// The extension module velmora._velmora: images as numpy arrays, calibrated
// rigs and stereo mappers. Every failure becomes a Python exception; warps
// run without the GIL.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "python/ArrayImage.h"
#include "python/PairFiles.h"
#include "python/PythonCheck.h"
#include "python/PythonMapper.h"
#include "python/RigState.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// OSError (FileNotFoundError, PermissionError, ...) for path when it cannot
// be opened for reading.
void RequireReadable(const std::string& path)
{
    // With the error_code overload, a missing or unreachable path makes is_directory answer false
    // instead of throwing. Such a path falls through to open(), whose errno gives the real reason.
    std::error_code ignored;
    int error = 0;
    // A directory has to be singled out, because open() with O_RDONLY succeeds on one. EISDIR
    // becomes IsADirectoryError in Python.
    if (fs::is_directory(path, ignored))
        error = EISDIR;
    else
    {
        // Without blocking: a FIFO opens at once (and the reader refuses it).
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // The descriptor is only a probe and is closed at once; callers pass the path, not the
        // descriptor, on to the reader. 0 is a valid descriptor, hence >= rather than >.
        if (fd >= 0)
            close(fd);
        else
            error = errno;
    }
    if (error != 0)
    {
        // PyErr_SetFromErrnoWithFilename reads errno and picks the OSError subclass from it, so
        // the saved value is put back immediately before the call: ENOENT gives FileNotFoundError,
        // EACCES gives PermissionError.
        errno = error;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        // error_already_set picks up the Python error just set and carries it through the C++
        // frames, so the caller sees that very exception with its filename.
        throw py::error_already_set();
    }
}

// The probe comes first so that a file that cannot be opened raises OSError. Whatever
// ImageFiles::Read refuses after that, a broken file as well as a wrong size, raises ValueError
// with the reader's own message.
py::array ReadImage(const fs::path& path, const py::object& size)
{
    const std::string name = path.string();
    RequireReadable(name);
    int expected[2] = {0, 0};
    // When size is None, expected stays {0, 0} and is not consulted, because Read then gets no
    // header check at all.
    if (!size.is_none()) ArrayImage::ReadSize(size, "size", expected);
    // A file of another size is refused from its header, never decoded.
    const ImageFiles::HeaderCheck fits = [&](const ImageHeader& header) -> std::string {
        // The empty string accepts the header, any other text is the reason for refusing it. With
        // size=(320, 240), a 640 x 480 file gives "640 x 480 pixels, not the 320 x 240 asked for".
        if (header.width == expected[0] && header.height == expected[1]) return "";
        return std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels, not the " +
               std::to_string(expected[0]) + " x " + std::to_string(expected[1]) + " asked for";
    };
    CPixelImage image;
    std::string error;
    bool read;
    {
        // Nothing in this scope may touch a Python object. Read gets only C++ locals, and the
        // header check reads nothing but expected and the header. The GIL is taken back at the
        // closing brace, before an exception or an array is made.
        py::gil_scoped_release release;
        read = ImageFiles::Read(name, image, error, size.is_none() ? nullptr : fits);
    }
    if (!read) throw py::value_error(error);
    return ArrayImage::Take(image);
}

// Array and options are turned into their C++ forms while the GIL is held, and before anything is
// written. An argument refused there therefore leaves the file as it was.
void WriteImage(const fs::path& path, const py::array& array, int jpegQuality, int pngLevel)
{
    const std::string name = path.string();
    CPixelImage image;
    ArrayImage::View(array, "image", image);
    const ImageFiles::WriteOptions options = PairFiles::Options(jpegQuality, pngLevel);
    std::string error;
    bool written;
    {
        // The caller's reference keeps array alive for the whole call, so any of its memory that
        // image refers to outlasts the write, even though other Python threads run meanwhile.
        py::gil_scoped_release release;
        written = ImageFiles::Write(name, image, options, error);
    }
    // Stands outside the scope above because raising a Python exception needs the GIL.
    if (!written) PairFiles::RaiseWriteError(name, error);
}

// A read-only numpy copy of n doubles, shaped.
py::array_t<double> Frozen(const double* values, std::vector<py::ssize_t> shape)
{
    py::array_t<double> array(shape);
    // array.size() is the product of the shape, so values must point to at least that many
    // doubles: {3, 4} reads 12 of them, {3} reads 3.
    std::copy(values, values + array.size(), array.mutable_data());
    // The flag is cleared only after the copy, since mutable_data() throws on an array that is not
    // writeable. With it cleared, rig.R[0, 0] = 2 raises in Python instead of quietly changing a
    // copy that the rig never sees.
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

// Camera.model's docstring: the models and their coefficients.
std::string LensModelDoc()
{
    // The text is put together from the model table when the module is imported, so a model added
    // to the table appears in the docstring without an edit here.
    std::string doc = "Lens model, one of:";
    for (int m = 0; m < CLensModel::Count(); ++m)
    {
        const CLensModel& lens = *CLensModel::All()[m];
        doc += std::string("\n  \"") + lens.name + "\" (" + lens.CoefficientList() + ")";
    }
    return doc;
}

// Arguments are converted and checked first, then the files are probed, and only then are they
// read. A wrong type or an impossible pair is thus reported before any file is touched.
CStereoRig LoadRig(const fs::path& path, const py::args& more, const py::object& pair)
{
    std::vector<std::string> paths = {path.string()};
    for (const py::handle& p : more)
    {
        // The extra paths arrive as untyped handles, so the conversion that pybind11 does by
        // itself for path is repeated here by hand. A load that returns false means the object is
        // not path-like, and the message names its type.
        py::detail::make_caster<fs::path> caster;
        if (!caster.load(p, true))
            throw py::type_error("calibration paths must be str or os.PathLike, got " +
                                 std::string(py::str(p.get_type().attr("__name__"))));
        paths.push_back(py::detail::cast_op<fs::path>(caster).string());
    }
    // Keeps its default value when pair is None, which leaves the choice of cameras to
    // RigFiles::Load.
    RigFiles::Pair cameras;
    if (!pair.is_none())
    {
        const auto ij = pair.cast<std::pair<int, int>>();
        // Only what is wrong for any file is refused here, such as (0, 0) or (-1, 1). Whether the
        // file really holds cameras 5 and 6 can be judged only by the loader, so (5, 6) passes.
        if (ij.first < 0 || ij.second < 0 || ij.first == ij.second)
            throw py::value_error("pair must be two different camera numbers, got (" + std::to_string(ij.first) +
                                  ", " + std::to_string(ij.second) + ")");
        cameras = {ij.first, ij.second};
    }
    // Every path is probed before the first one is read, so a missing second file raises OSError
    // with its own name rather than a ValueError from the loader.
    for (const std::string& p : paths) RequireReadable(p);
    CStereoRig rig;
    std::string error;
    bool loaded;
    {
        // paths, rig, error and cameras are locals of this call, so no other thread can reach them
        // while the GIL is released.
        py::gil_scoped_release release;
        loaded = RigFiles::Load(paths, rig, error, cameras);
    }
    if (!loaded) throw py::value_error(error);
    return rig;
}

// (width, height) from a Python pair of whole numbers.
std::pair<int, int> Size(const py::object& size, const char* name)
{
    try
    {
        // Only the type is settled here. A zero or negative number passes and is left to the rig
        // method that receives the size.
        return size.cast<std::pair<int, int>>();
    }
    catch (const py::cast_error&)
    {
        // Left alone, a cast_error would reach Python as RuntimeError; a wrong argument type
        // should be a TypeError that names the argument, hence the name parameter.
        throw py::type_error(std::string(name) + " must be (width, height)");
    }
}

// Save reports a refusal and a failed write through the same error string, so this function sorts
// the two into ValueError and OSError by the wording of the message.
void SaveRig(const CStereoRig& rig, const fs::path& path, const std::string& format)
{
    // A copy: another thread may rectify the Python rig meanwhile.
    const CStereoRig copy = rig;
    std::string error;
    bool saved;
    {
        py::gil_scoped_release release;
        saved = RigFiles::Save(copy, path.string(), format, error);
    }
    if (saved) return;
    // The rig files' own wording of a failed write, beside the refusals of
    // a format or of a rig the format cannot hold.
    if (error.find(": cannot be written (") == std::string::npos) throw py::value_error(error);
    // Reached only when the message holds the phrase searched for above. That phrase must stay the
    // same as the one RigFiles::Save writes, or a failed write would surface as ValueError. The
    // error carries the message alone, without errno or filename.
    PyErr_SetString(PyExc_OSError, error.c_str());
    throw py::error_already_set();
}

const char* const kModuleDoc =
    R"(Velmora: lens-distortion removal and stereo rectification on numpy arrays.

Images are C-contiguous uint8 arrays, H x W for grey and H x W x 3 for RGB.
Calibrations are read into a Rig; a Mapper built from a rig and a mode warps
image pairs through lookup maps built once, without holding the GIL, with
results identical to the C++ library's.)";

}  // namespace

// The name given here must match the extension's file name, because Python's import looks for an
// init function built from it. The body runs with the GIL held.
PYBIND11_MODULE(_velmora, m)
{
    m.doc() = kModuleDoc;
    // pybind11 looks numpy's C API up once, in a function-local static that
    // imports numpy: done first from two threads, the one holding the GIL
    // would wait for the other, which waits for the GIL. Done here, once.
    ArrayImage::New(1, 1, GrayScale);
    m.attr("__version__") = VELMORA_VERSION;
    PairFiles::Register(m);

    // Everything after kw_only() must be named: read_image(p, size=(640, 480)) works,
    // read_image(p, (640, 480)) raises TypeError.
    m.def("read_image", &ReadImage, py::arg("path"), py::kw_only(), py::arg("size") = py::none(),
          R"(Reads a PNG, JPEG, BMP, PGM or PPM file (told from its content): H x W
uint8 for grey, H x W x 3 uint8 (R, G, B) for colour. size: None, or
(width, height) the image must have, judged from the file's header before
anything is decoded. Raises OSError when the file cannot be opened and
ValueError when it is not an image that can be read, or of another size.)");
    m.def("write_image", &WriteImage, py::arg("path"), py::arg("image"), py::kw_only(),
          py::arg("jpeg_quality") = 95, py::arg("png_level") = 1,
          R"(Writes image (C-contiguous uint8, H x W grey or H x W x 3 RGB) as PNG, JPEG,
BMP, PGM or PPM, told from the path's ending (any case). PGM stores grey and
PPM colour: an image of the other kind is converted. The file appears whole
or not at all. Raises ValueError for an unsuitable array, ending or option
and OSError when the file cannot be written.)");

    // Static storage keeps the characters that c_str() points to alive after this function has
    // returned.
    static const std::string lensModelDoc = LensModelDoc();
    // No constructor is bound, so calling Camera() in Python raises TypeError; records are
    // obtained from Rig.cameras.
    py::class_<CStereoRig::Camera>(m, "Camera", "One calibrated camera of a Rig (read-only).")
        .def_readonly("width", &CStereoRig::Camera::width, "Image width in pixels.")
        .def_readonly("height", &CStereoRig::Camera::height, "Image height in pixels.")
        .def_property_readonly(
            "size", [](const CStereoRig::Camera& c) { return py::make_tuple(c.width, c.height); },
            "(width, height) in pixels.")
        .def_property_readonly(
            "K", [](const CStereoRig::Camera& c) { return Frozen(c.K, {3, 3}); },
            "3 x 3 camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].")
        .def_property_readonly(
            "model", [](const CStereoRig::Camera& c) { return c.Lens().name; }, lensModelDoc.c_str())
        .def_property_readonly(
            "coeffs", [](const CStereoRig::Camera& c) { return Frozen(c.coeffs, {c.Lens().CoefficientCount()}); },
            "Lens coefficients in the order of the model.")
        .def("__repr__", [](const CStereoRig::Camera& c) {
            return "<velmora.Camera " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                   c.Lens().name + ">";
        });

    // Kept in a variable, unlike the other classes, because the rectification properties are added
    // to it in a loop further down.
    py::class_<CStereoRig> rig(m, "Rig",
                               R"(A calibrated two-camera rig: per camera its image size,
camera matrix and lens model, the pose of camera 1 relative to camera 0
(x1 = R x0 + T) and, when the file has it or rectify() made it, the
rectification. Attributes are read-only numpy arrays (copies).)");
    // Positional arguments after path are collected in LoadRig's py::args, which is why pair can
    // only be given by name: Rig.load("intrinsics.yml", "extrinsics.yml", pair=(1, 0)).
    rig.def_static("load", &LoadRig, py::arg("path"), py::kw_only(), py::arg("pair") = py::none(),
                    R"(Reads a calibration from one file or several: the toolkit's own file,
OpenCV FileStorage (YAML or XML, in one file or as intrinsics and extrinsics
files, or one file per camera and one with R and T), ROS camera_info (the
left camera's file, then the right's) or Kalibr camchain.yaml. The format is
told from the content. pair=(i, j) picks cameras i and j of a camchain of more
(default (0, 1); (1, 0) swaps the cameras of any file). Raises OSError when a
file cannot be opened and ValueError, naming the file and the key, when it is
not a calibration.)")
        .def_property_readonly(
            "cameras",
            [](const CStereoRig& r) { return py::make_tuple(r.cameras[0], r.cameras[1]); },
            "(left, right) Camera records.")
        .def_property_readonly(
            "R", [](const CStereoRig& r) { return Frozen(r.R, {3, 3}); },
            "3 x 3 rotation from camera 0 to camera 1.")
        .def_property_readonly(
            "T", [](const CStereoRig& r) { return Frozen(r.T, {3}); },
            "Translation from camera 0 to camera 1, in the unit of the file.")
        .def_readonly("rectified", &CStereoRig::rectified,
                      "Whether R1, R2, P1, P2 and Q are there.")
        .def_property_readonly(
            "image_size",
            [](const CStereoRig& r) -> py::object {
                // None, rather than a pair of placeholder numbers, lets a caller test whether
                // rectify() or Mapper must be given an image_size.
                if (!r.HasImageSize()) return py::none();
                return py::make_tuple(r.cameras[0].width, r.cameras[0].height);
            },
            "(width, height) of camera 0's images, or None when the file does not give it.")
        .def_readonly("format", &CStereoRig::format,
                      R"(The format read: "velmora", "opencv", "ros" or "kalibr".)")
        .def_readonly("path", &CStereoRig::path, "The file read.")
        .def(
            "rectify",
            [](CStereoRig& r, double alpha, const py::object& imageSize, const py::object& fov) {
                // Maps of the toolkit's own file come from the file itself.
                if (r.maps == CStereoRig::MapSource::VelmoraFile)
                    throw py::value_error(r.path + ": a rig of the toolkit's own file keeps the "
                                                   "file's rectification");
                // Written as a negated range so that NaN is refused too: both comparisons are
                // false for it, whereas alpha < 0 || alpha > 1 would let it through.
                if (!(alpha >= 0 && alpha <= 1))
                    throw py::value_error("alpha must lie in [0, 1], got " +
                                          py::str(py::float_(alpha)).cast<std::string>());
                // 0 stands for "not given". It cannot be mistaken for a requested angle, since the
                // check below accepts nothing under 1.
                const double degrees = fov.is_none() ? 0 : fov.cast<double>();
                // The limit is computed from kMaxRectifiedDegrees but the message spells out 160,
                // so the two have to change together. The negated form refuses NaN here as well.
                if (!fov.is_none() && !(degrees >= 1 && degrees <= 2 * CStereoRig::kMaxRectifiedDegrees))
                    throw py::value_error("fov must lie in [1, 160] degrees, got " +
                                          py::str(py::float_(degrees)).cast<std::string>());
                // All the work is done on a copy, and r is assigned only after the last step has
                // succeeded. An exception on the way leaves the Python object with the
                // rectification it had.
                CStereoRig rig = r;
                rig.ForgetRectification();  // replaced below
                std::string error;
                if (!imageSize.is_none())
                {
                    const auto size = Size(imageSize, "image_size");
                    if (!rig.SetImageSize(size.first, size.second, error)) throw py::value_error(error);
                }
                // Tested after image_size has been applied, so the size may come from the file or
                // from the argument.
                if (!rig.HasImageSize())
                    throw py::value_error(r.path + ": " + CStereoRig::kNoImageSize +
                                          ", which a rectification needs");
                if (!rig.ComputeRectification(alpha, error, degrees))
                    throw py::value_error(rig.CannotRectify(error));
                // Changes the Python object in place, so every reference to it sees the new
                // rectification, and rectify() itself returns None. Arrays read from the rig
                // earlier are copies and keep their old values.
                r = rig;
            },
            py::arg("alpha") = 0.0, py::kw_only(), py::arg("image_size") = py::none(), py::arg("fov") = py::none(),
            R"(Computes the rectification from R and T, replacing any there was: each camera
turned half the relative rotation, one camera matrix for both. alpha 0 keeps
only pixels valid in both images, 1 every source pixel; fov (degrees, 1 to
160), when given, takes alpha's place: rectified images that many degrees
across, for wide-angle lenses. image_size=(width, height) gives the size a
file without one lacks. Raises ValueError for alpha or fov out of range, a
rig without image size, a rig that cannot be rectified (the reason as the
tools give it), or a rig of the toolkit's own file (whose maps come from the
file).)")
        .def(
            "with_size",
            [](const CStereoRig& r, int width, int height) {
                // Unlike rectify(), this leaves r as it is and returns a new Rig.
                CStereoRig rig = r;
                std::string error;
                if (!rig.SetImageSize(width, height, error)) throw py::value_error(error);
                return rig;
            },
            py::arg("width"), py::arg("height"),
            "The rig with the image size its file does not give (or the same rig, when it is that size).")
        .def(
            "scaled",
            [](const CStereoRig& r, const py::object& factor, const py::object& size) {
                // Equal means both were given or neither was. Both scaled() and scaled(0.5,
                // size=(320, 240)) end here, as exactly one of them must decide the result.
                if (factor.is_none() == size.is_none()) throw py::type_error("give factor or size=(width, height)");
                CStereoRig rig;
                std::string error;
                bool done;
                if (factor.is_none())
                {
                    const auto wh = Size(size, "size");
                    done = r.Resized(wh.first, wh.second, rig, error);
                }
                else
                    done = r.Scaled(factor.cast<double>(), rig, error);
                // Both branches report through done and error, so a refused size and a refused
                // factor raise alike, and a partly filled rig is never returned.
                if (!done) throw py::value_error(error);
                return rig;
            },
            py::arg("factor") = py::none(), py::kw_only(), py::arg("size") = py::none(),
            R"(The rig for images factor times the calibrated size (0.5: 2x2 binning), or
resized to size=(width, height): the camera matrices as ROS's image_geometry
scales them (fx, cx times the factor), a rectification with them when both
axes scale alike. Raises ValueError when that is no whole number of pixels.)")
        .def(
            "cropped",
            [](const CStereoRig& r, int x, int y, int width, int height) {
                CStereoRig rig;
                std::string error;
                if (!r.Cropped(x, y, width, height, rig, error)) throw py::value_error(error);
                return rig;
            },
            py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"),
            R"(The rig for the region width x height at (x, y) of its images (cx - x, cy -
y, as a camera_info's roi), the rectification with it. Raises ValueError for a
region outside the images.)")
        .def_property_readonly(
            "pair", [](const CStereoRig& r) { return py::make_tuple(r.pair[0], r.pair[1]); },
            "(i, j): the cameras of the file that make this rig (a camchain's camI, camJ).")
        .def_readonly("camera_count", &CStereoRig::cameraCount, "How many cameras the file holds.")
        .def("save", &SaveRig, py::arg("path"), py::arg("format") = "velmora",
             R"(Writes the rig as "velmora", "opencv", "ros" (ROS writes path's left and
right files) or "kalibr" (a camchain). Raises ValueError for an unknown format or a rig the format
cannot hold, OSError when the file cannot be written.)")
        .def(py::pickle(&RigState::Of, &RigState::From))
        .def("__repr__", [](const CStereoRig& r) {
            // Reads, for example, "<velmora.Rig ros 640x480 rectified>"; the size is that of
            // camera 0.
            return "<velmora.Rig " + r.format + " " + std::to_string(r.cameras[0].width) + "x" +
                   std::to_string(r.cameras[0].height) + (r.rectified ? " rectified" : "") + ">";
        });

    // The rectification: arrays while there is one, None otherwise.
    const struct
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each returns the address of an array inside the rig, which Frozen copies at once, so no
        // pointer into the rig reaches Python.
        const double* (*values)(const CStereoRig&);
        // rows times cols must not exceed the length of the array, because Frozen reads that many
        // doubles: 9 for R1, 12 for P1, 16 for Q.
        py::ssize_t rows, cols;
        const char* doc;
    } kRectification[] = {
        {"R1", [](const CStereoRig& r) -> const double* { return r.R1; }, 3, 3,
         "3 x 3 rotation of camera 0 into the rectified frame, or None."},
        {"R2", [](const CStereoRig& r) -> const double* { return r.R2; }, 3, 3,
         "3 x 3 rotation of camera 1 into the rectified frame, or None."},
        {"P1", [](const CStereoRig& r) -> const double* { return r.P1; }, 3, 4,
         "3 x 4 rectified projection of camera 0, or None."},
        {"P2", [](const CStereoRig& r) -> const double* { return r.P2; }, 3, 4,
         "3 x 4 rectified projection of camera 1, or None."},
        {"Q", [](const CStereoRig& r) -> const double* { return r.Q; }, 4, 4,
         "4 x 4 disparity-to-depth matrix, or None."},
    };
    // The getter captures its row by value. The table is a local that is gone once the import
    // ends, while the getters live as long as the class.
    for (const auto& f : kRectification)
        rig.def_property_readonly(
            f.name,
            [f](const CStereoRig& r) -> py::object {
                // Tested on each access, so the attributes turn from None into arrays once
                // rectify() has run. The cast to py::object gives both branches of the conditional
                // a common type.
                return r.rectified ? py::object(Frozen(f.values(r), {f.rows, f.cols})) : py::none();
            },
            f.doc);

    // Registered after Rig so that the signature pybind11 generates for the constructor shows the
    // Python class name and not the C++ one.
    py::class_<CPythonMapper>(m, "Mapper",
                              R"(Both lookup maps of a rig for one mode, built once, then
applied to pair after pair. Any number of threads may apply one mapper at
the same time; the GIL is released while it warps.)")
        .def(py::init<const CStereoRig&, const std::string&, const std::string&, const py::object&>(),
             py::arg("rig"), py::arg("mode") = "rectify", py::arg("sampling") = "bilinear", py::kw_only(),
             py::arg("image_size") = py::none(),
             R"(mode: "undistort" (lens distortion removed, each camera keeps its matrix),
"rectify" (rectified, the undistortion folded into the same map) or
"rectify-only" (the rectification alone, the lens ignored). sampling:
"bilinear" (positions to 1/2048 pixel, weights adding up to one, values
rounded to nearest: a flat image keeps its value) or "nearest"; targets
whose source lies outside the image are 0. image_size: (width, height) of the images, needed
when the rig's file does not give it (Rig.image_size is None), and checked
against it when it does. Raises ValueError for an unknown mode or sampling,
a missing or different image size, or when the mode needs a rectification
the rig lacks.)")
        .def_readonly("mode", &CPythonMapper::mode, "The mode the maps were built for.")
        .def_readonly("sampling", &CPythonMapper::sampling, R"("bilinear" or "nearest".)")
        .def("size", &CPythonMapper::Size, py::arg("camera"),
             "(width, height) of camera 0 or 1's images.")
        .def("apply", &CPythonMapper::Apply, py::arg("left"), py::arg("right"), py::kw_only(),
             py::arg("out") = py::none(), py::arg("threads") = 1,
             R"(Warps a pair and returns (left_out, right_out): new arrays of the inputs'
shapes, or the two arrays of out (C-contiguous uint8, writable, the inputs'
shapes, sharing memory with neither input nor each other), which saves
allocating them per call. Each input is a C-contiguous uint8 array, H x W or
H x W x 3, of its camera's calibrated size; any other array raises
ValueError. The inputs are only read: read-only arrays and memory-mapped
files are used as they are, and other threads may pass the same arrays at
once. threads: how many threads share each image's rows, the calling one
among them (at least 1); the result is the same bytes whatever the count.)")
        .def("apply_one", &CPythonMapper::ApplyOne, py::arg("camera"), py::arg("image"),
             py::kw_only(), py::arg("out") = py::none(), py::arg("threads") = 1,
             "Warps one image of camera 0 (left) or 1 (right); as apply, out one array.")
        // Pickled as what it was built from: the maps are built anew on the
        // other side (a process pool's worker, say).
        .def(py::pickle(
            [](const CPythonMapper& mp) {
                // The order rig, mode, sampling is a format of its own: the loader below reads the
                // entries by index, so both sides must change together.
                return py::make_tuple(RigState::Of(mp.rig), mp.mode, mp.sampling);
            },
            [](const py::tuple& state) {
                // Checks the number of entries only; a wrong type in one of them is caught by the
                // casts below, and the content of the rig's state by RigState::From.
                if (state.size() != 3) throw py::value_error("not a pickled velmora.Mapper");
                // Goes through the ordinary constructor, so the restored mapper is set up just
                // like a fresh one. The unique_ptr is handed to pybind11 as the holder, which
                // avoids copying or moving the mapper.
                return std::make_unique<CPythonMapper>(RigState::From(state[0].cast<py::tuple>()),
                                                state[1].cast<std::string>(),
                                                state[2].cast<std::string>());
            }))
        .def("__repr__", [](const CPythonMapper& mp) {
            return "<velmora.Mapper " + mp.mode + " " + mp.sampling + ">";
        });

    PythonCheck::Define(m);
}
