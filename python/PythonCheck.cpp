/*
 * Measures from pairs of numpy images how well a rig's rectification lines up rows, and gives
 * Python the figures as an object without setters. Check takes the pairs one at a time: the first
 * one triggers the preparation of the checker, each is validated with the GIL held and matched
 * without it, and one vector of matches is passed through all the calls. Summarize turns that
 * vector into figures at the end, which the properties set up in Define read out.
 */
#include "python/PythonCheck.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "check/CheckReport.h"
#include "check/RectificationCheck.h"
#include "python/ArrayImage.h"

namespace py = pybind11;

namespace {

// The dropped count comes from the workspace, not from the summary, so it is kept beside the
// figures.
struct Result
{
    CheckResult figures;
    int dropped = 0;
};

// The calibration has a size but no grey or RGB to state, so ArrayImage::Describe does not fit it.
std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The iterable is consumed as the loop goes, so a generator that loads images works without
// holding all of them. An unsuitable pair 5 is therefore reported only after pairs 0 to 4 have
// been matched.
Result Check(const CStereoRig& given, const py::iterable& pairs, double maxError, const py::object& maxDisparity)
{
    // The negated comparison refuses NaN as well, which a test for maxError <= 0 would let
    // through.
    if (!(maxError > 0)) throw py::value_error("max_error must be above 0, got " + py::str(py::float_(maxError)).cast<std::string>());
    CRowMatcher::Options matching;
    // None leaves the matcher's default in place.
    if (!maxDisparity.is_none())
    {
        matching.maxDisparity = maxDisparity.cast<int>();
        if (matching.maxDisparity < 1)
            throw py::value_error("max_disparity must be at least 1, got " + std::to_string(matching.maxDisparity));
    }
    // A copy: another thread may change the Python rig meanwhile; a file
    // without the image size takes it from the first pair.
    CStereoRig rig = given;
    CRectificationCheck check;
    // Stays null until the first pair has been checked, and so doubles as the sign that the
    // checker is not prepared yet.
    std::unique_ptr<CRectificationCheck::Workspace> space;
    std::vector<CRowMatcher::Match> matches;
    int count = 0;
    for (const py::handle& item : pairs)
    {
        // During a pass count is the index of the current pair, so messages start at pair 0; after
        // the loop it is the number of pairs matched.
        const std::string name = "pair " + std::to_string(count);
        py::tuple pair;
        // The type is tested first, since py::len raises a Python error of its own for an object
        // without a length.
        if (!py::isinstance<py::sequence>(item) || py::len(item) != 2)
            throw py::value_error(name + " must be a (left, right) pair of images");
        // Any sequence is converted here, so a list of two images serves as well as a tuple.
        pair = py::tuple(py::reinterpret_borrow<py::sequence>(item));
        // ensure gives a null array when the conversion fails, which the loop below reports with
        // the pair and the side. These references also keep the samples alive that the images
        // point at.
        const py::array arrays[2] = {py::array::ensure(pair[0]), py::array::ensure(pair[1])};
        CPixelImage images[2];
        for (int k = 0; k < 2; ++k)
        {
            if (!arrays[k]) throw py::value_error(name + ": " + (k ? "right" : "left") + " image is no array");
            ArrayImage::View(arrays[k], (name + (k ? ", right image" : ", left image")).c_str(), images[k]);
        }
        if (!space)
        {
            std::string error;
            // A missing size is taken from the left image, and before Prepare, which gets the rig
            // with its size set.
            if (!rig.HasImageSize() && !rig.SetImageSize(images[0].width, images[0].height, error))
                throw py::value_error(name + ": " + error);
            if (!check.Prepare(rig, matching, error)) throw py::value_error(rig.path + ": " + error);
            space = check.MakeWorkspace();
        }
        // Runs for each pair, the first included, so a right image that differs from its camera's
        // size is caught even when the left image has just set that size.
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& camera = check.Rig().cameras[k];
            if (images[k].width != camera.width || images[k].height != camera.height)
                throw py::value_error(name + ": the " + (k ? "right" : "left") + " image is " +
                                      ArrayImage::Describe(images[k].width, images[k].height, images[k].type) +
                                      ", the calibration is for " + SizeText(camera.width, camera.height));
        }
        {
            // Nothing in this scope touches a Python object.
            py::gil_scoped_release release;
            check.MatchPair(images[0], images[1], *space, matches);
        }
        ++count;
    }
    Result result;
    // With an empty iterable space is still null, so there is neither a summary nor a dropped
    // count to read.
    if (space) result.figures = check.Summarize(matches, count, maxError), result.dropped = space->dropped;
    if (result.figures.matches < CRectificationCheck::kMinimumMatches)
        throw py::value_error("too few matches to say: " + std::to_string(result.figures.matches) + " found in " +
                              std::to_string(count) + (count == 1 ? " pair" : " pairs") + ", " +
                              std::to_string(CRectificationCheck::kMinimumMatches) + " needed");
    return result;
}

py::array_t<double> Grid(const CheckResult& r)
{
    py::array_t<double> grid({r.gridRows, r.gridColumns});
    // Regions lie row by row in gridDy, as in the C-ordered array, so one index serves both: with
    // 4 columns, i = 6 is row 1, column 2. A region without a value becomes NaN, because 0 would
    // read as perfect alignment.
    for (int i = 0; i < r.gridRows * r.gridColumns; ++i)
        grid.mutable_data()[i] = CheckResult::HasValue(r, i) ? r.gridDy[i] : std::numeric_limits<double>::quiet_NaN();
    return grid;
}

py::array_t<int> GridMatches(const CheckResult& r)
{
    py::array_t<int> counts({r.gridRows, r.gridColumns});
    // Copies the whole of gridCounts, so its length must equal gridRows * gridColumns.
    std::copy(r.gridCounts.begin(), r.gridCounts.end(), counts.mutable_data());
    return counts;
}

}  // namespace

void PythonCheck::Define(py::module_& m)
{
    // The class is registered before the function returning it, so that the signature pybind11
    // writes for check shows the Python name of the result.
    py::class_<Result>(m, "CheckResult",
                       R"(What velmora.check found: the figures velmora-calib check prints. dy is a
match's row in the right rectified image minus its row in the left one, in
pixels.)")
        .def_property_readonly("pairs", [](const Result& r) { return r.figures.pairs; }, "Pairs checked.")
        .def_property_readonly("matches", [](const Result& r) { return r.figures.matches; }, "Matches used.")
        .def_property_readonly("matches_dropped", [](const Result& r) { return r.dropped; },
                               "Matches left out for disagreeing with their neighbours.")
        .def_property_readonly("median_abs_dy", [](const Result& r) { return r.figures.medianError; },
                               "Median of |dy|.")
        .def_property_readonly("p95_abs_dy", [](const Result& r) { return r.figures.p95Error; },
                               "95th percentile of |dy| (nearest rank).")
        .def_property_readonly("mean_dy", [](const Result& r) { return r.figures.meanDy; }, "Signed mean of dy.")
        .def_property_readonly("grid_dy", [](const Result& r) { return Grid(r.figures); },
                               R"(Median dy per region of the left image, rows x columns (3 x 4), top row
first; NaN where a region has fewer than 3 matches.)")
        .def_property_readonly("grid_matches", [](const Result& r) { return GridMatches(r.figures); },
                               "Matches per region, as grid_dy.")
        .def_property_readonly(
            "correction_degrees",
            [](const Result& r) -> py::object {
                // None keeps callers from taking the contents of correctionDegrees for a turn when
                // none was found.
                if (!r.figures.correctionFound) return py::none();
                const double* c = r.figures.correctionDegrees;
                return py::make_tuple(c[0], c[1], c[2]);
            },
            R"((x, y, z): the turn of the right camera about its own axes, in degrees,
that removes the most of the offsets (R <- C R, T <- C T), or None.)")
        .def_property_readonly("median_abs_dy_after", [](const Result& r) { return r.figures.medianAfter; },
                               "Median of |dy| once that turn is applied.")
        .def_property_readonly("p95_abs_dy_after", [](const Result& r) { return r.figures.p95After; },
                               "95th percentile of |dy| once that turn is applied.")
        .def_property_readonly("max_error", [](const Result& r) { return r.figures.maxError; },
                               "The limit for the 95th percentile.")
        .def_property_readonly("rectified", [](const Result& r) { return r.figures.passed; },
                               "Whether p95_abs_dy is within max_error.")
        .def_property_readonly("verdict", [](const Result& r) { return CCheckReport::Verdict(r.figures); },
                               R"(The verdict as velmora-calib check words it.)")
        .def("__repr__", [](const Result& r) { return "<velmora.CheckResult " + CCheckReport::Title(r.figures) + ">"; });

    // max_disparity is passed as a plain Python object so that None can stand for the default.
    m.def("check", &Check, py::arg("rig"), py::arg("pairs"), py::arg("max_error") = 0.5, py::kw_only(),
          py::arg("max_disparity") = py::none(),
          R"(Checks the rig's rectification on pairs it took, with no target in view, as
velmora-calib check does: each (left, right) pair of images (numpy arrays
as Mapper.apply takes them, of the calibration's size, or fixing it for a
rig whose file does not give it) is rectified, points of the left image are
matched along their rows in the right one, and the vertical offsets are
summed up into a CheckResult. max_disparity: the largest disparity searched
(default a quarter of the width). The matching runs without the GIL. Raises
ValueError for an unsuitable pair, a rig that cannot be rectified or checked,
or too few matches to say (the message gives how many were found and how
many are needed).)");
}
