/*
 * Turns a rig's calibration into one lookup map per camera and runs images through them. Build
 * picks the mapper type from the rig's map source, fills a new pair through AttachBoth on two
 * threads, and replaces the held pair only when both succeeded. Apply and ApplyOne then just
 * forward to the held mappers. Build swaps those pointers without a lock, so it must not overlap
 * with Apply or with use of a pointer from Mapper.
 */
#include "mapping/StereoMapper.h"

#include "calibration/StereoCameraModel.h"
#include "calibration/StereoRig.h"
#include "image/ErrorSink.h"
#include "mapping/LensMapper.h"
#include "mapping/ModelMapper.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The mappers made here have no camera attached yet; they keep both pointers non-null, so Apply
// and Build can use or delete them without a check.
CStereoMapper::CStereoMapper(Mode mode_, bool interpolate_)
    : mode(mode_), interpolate(interpolate_),
      mappers{new CLensMapper(interpolate_), new CLensMapper(interpolate_)}, model(nullptr)
{
}

CStereoMapper::~CStereoMapper()
{
    delete mappers[0];
    delete mappers[1];
    delete model;
}

namespace {

// attach(0) on the calling thread and attach(1) on another, at the same
// time; each returns what is wrong with its camera's map, or null. What
// camera 1 reports comes after camera 0's, and only when camera 0 has its
// map, as one thread building one camera after the other would report it.
// Returns the first camera whose map is wrong (its problem in problem), or
// -1.
template <typename Attach>
int AttachBoth(const Attach& attach, const char*& problem)
{
    // Each thread writes only its own element, and lines is read only after the join, so neither
    // needs a lock.
    const char* problems[2] = {nullptr, nullptr};
    std::vector<std::string> lines;
    std::thread other;
    try
    {
        other = std::thread([&] {
            CErrorSink sink;
            problems[1] = attach(1);
            lines = sink.Lines();
        });
    }
    catch (const std::system_error&)
    {
        problems[1] = nullptr;
    }
    problems[0] = attach(0);
    // Not joinable means the thread could not be started. Camera 1 is then built here, after
    // camera 0 and only if that one succeeded; its messages go out directly and lines stays empty.
    if (other.joinable())
        other.join();
    else if (!problems[0])
        problems[1] = attach(1);
    for (int k = 0; k < 2; ++k)
    {
        // A problem with camera 0 has already returned by now, which drops camera 1's collected
        // lines.
        if (k == 1)
            for (const std::string& line : lines) CErrorSink::Report(stdout, "%s\n", line.c_str());
        if (problems[k])
        {
            problem = problems[k];
            return k;
        }
    }
    return -1;
}

}  // namespace

bool CStereoMapper::Build(const CStereoRig& rig)
{
    // Null until allocated, so discard can run at any stage: deleting null does nothing.
    CExactMapper* built[2] = {nullptr, nullptr};
    CStereoCameraModel* builtModel = nullptr;
    auto discard = [&] {
        delete built[0];
        delete built[1];
        delete builtModel;
        return false;
    };
    // Both cameras' maps are built at once, each on a thread of its own.
    const char* problem = nullptr;
    int wrong = -1;
    if (rig.maps == CStereoRig::MapSource::VelmoraFile)
    {
        // The demo's own reading and float geometry, and so its sources,
        // bit for bit.
        builtModel = new CStereoCameraModel;
        if (!builtModel->ReadFromFile(rig.path.c_str(), true))
        {
            CErrorSink::Report(stdout, "error: could not load the stereo calibration %s for "
                        "CStereoMapper::Build\n",
                        rig.path.c_str());
            return discard();
        }
        // Both mappers exist before the second thread starts; each attach call then touches only
        // its own.
        for (int k = 0; k < 2; ++k) built[k] = new CModelMapper(interpolate);
        wrong = AttachBoth(
            [&](int k) -> const char* {
                CModelMapper* m = static_cast<CModelMapper*>(built[k]);
                const Matrix3* h = k == 0 ? &builtModel->leftRectifyMatrix : &builtModel->rightRectifyMatrix;
                // Undistort passes no homography but keeps the lens, Rectify passes both, and
                // RectifyOnly passes the homography with the lens switched off.
                m->Attach(mode == Mode::Undistort ? nullptr : h,
                          k == 0 ? builtModel->leftCamera : builtModel->rightCamera, mode != Mode::RectifyOnly);
                return m->Computed() ? nullptr : "has no map";
            },
            problem);
    }
    else
    {
        // Nothing is allocated yet on this path, so a plain return is enough.
        if (mode != Mode::Undistort && !rig.rectified)
        {
            CErrorSink::Report(stdout, "error: rig has no rectification for CStereoMapper::Build\n");
            return false;
        }
        for (int k = 0; k < 2; ++k) built[k] = new CLensMapper(interpolate);
        wrong = AttachBoth(
            [&](int k) -> const char* {
                const CStereoRig::Camera& camera = rig.cameras[k];
                // The product is taken in 64 bits so it cannot overflow before the test. The limit
                // is 536870911 pixels: 32768 x 16384 is one too many and is refused, and four
                // times any accepted count still fits an int32_t.
                if (camera.width < 1 || camera.height < 1 ||
                    static_cast<int64_t>(camera.width) * camera.height > INT32_MAX / 4)
                    return "has an invalid image size";
                CLensMapper* m = static_cast<CLensMapper*>(built[k]);
                const double* P = k == 0 ? rig.P1 : rig.P2;
                // The left 3x3 block of the row-major 3x4 projection; entries 3, 7 and 11, its
                // fourth column, are left out.
                const double newMatrix[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
                const bool attached =
                    mode == Mode::Undistort
                        ? m->Attach(camera, nullptr, camera.K, true)
                        : m->Attach(camera, k == 0 ? rig.R1 : rig.R2, newMatrix, mode == Mode::Rectify);
                if (!attached) return "has a singular projection";
                return m->Computed() ? nullptr : "has no map";
            },
            problem);
    }
    if (wrong >= 0)
    {
        CErrorSink::Report(stdout, "error: camera %d %s for CStereoMapper::Build\n", wrong, problem);
        return discard();
    }
    // Nothing can fail from here on. Pointers handed out earlier by Mapper become invalid.
    for (int k = 0; k < 2; ++k)
    {
        delete mappers[k];
        mappers[k] = built[k];
    }
    // Deleted after the old mappers, which may refer to its cameras. For a rig with lens mappers
    // builtModel is null, so no model is held afterwards.
    delete model;
    model = builtModel;
    return true;
}

// The two images are processed one after the other; threads applies within each.
void CStereoMapper::Apply(const CPixelImage* const* inputs, CPixelImage* const* outputs,
                          int threads) const
{
    mappers[0]->Apply(inputs[0], outputs[0], threads);
    mappers[1]->Apply(inputs[1], outputs[1], threads);
}

void CStereoMapper::ApplyOne(int camera, const CPixelImage* input, CPixelImage* output,
                             int threads) const
{
    // Checked before indexing; on a bad index the output is left untouched.
    if (camera != 0 && camera != 1)
    {
        CErrorSink::Report(stdout, "error: camera must be 0 or 1 for CStereoMapper::ApplyOne\n");
        return;
    }
    mappers[camera]->Apply(input, output, threads);
}

// The mapper stays owned by this object; callers must not delete it.
const CExactMapper* CStereoMapper::Mapper(int camera) const
{
    return camera == 0 || camera == 1 ? mappers[camera] : nullptr;
}
