#include "mapping/StereoMapper.h"

#include "calibration/StereoCameraModel.h"
#include "calibration/StereoRig.h"
#include "image/ErrorSink.h"
#include "mapping/LensMapper.h"
#include "mapping/ModelMapper.h"

#include <cstdint>
#include <cstdio>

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

bool CStereoMapper::Build(const CStereoRig& rig)
{
    CExactMapper* built[2] = {nullptr, nullptr};
    CStereoCameraModel* builtModel = nullptr;
    auto discard = [&] {
        delete built[0];
        delete built[1];
        delete builtModel;
        return false;
    };
    auto refuse = [&](int camera, const char* what) {
        CErrorSink::Report(stdout, "error: camera %d %s for CStereoMapper::Build\n", camera, what);
        return discard();
    };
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
        for (int k = 0; k < 2; ++k)
        {
            CModelMapper* m = new CModelMapper(interpolate);
            built[k] = m;
            const Matrix3* h = k == 0 ? &builtModel->leftRectifyMatrix : &builtModel->rightRectifyMatrix;
            m->Attach(mode == Mode::Undistort ? nullptr : h,
                      k == 0 ? builtModel->leftCamera : builtModel->rightCamera,
                      mode != Mode::RectifyOnly);
            if (!m->Computed()) return refuse(k, "has no map");
        }
    }
    else
    {
        if (mode != Mode::Undistort && !rig.rectified)
        {
            CErrorSink::Report(stdout, "error: rig has no rectification for CStereoMapper::Build\n");
            return false;
        }
        for (int k = 0; k < 2; ++k)
        {
            const CStereoRig::Camera& camera = rig.cameras[k];
            if (camera.width < 1 || camera.height < 1 ||
                static_cast<int64_t>(camera.width) * camera.height > INT32_MAX / 4)
                return refuse(k, "has an invalid image size");
            CLensMapper* m = new CLensMapper(interpolate);
            built[k] = m;
            const double* P = k == 0 ? rig.P1 : rig.P2;
            const double newMatrix[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
            const bool attached =
                mode == Mode::Undistort
                    ? m->Attach(camera, nullptr, camera.K, true)
                    : m->Attach(camera, k == 0 ? rig.R1 : rig.R2, newMatrix, mode == Mode::Rectify);
            if (!attached) return refuse(k, "has a singular projection");
            if (!m->Computed()) return refuse(k, "has no map");
        }
    }
    for (int k = 0; k < 2; ++k)
    {
        delete mappers[k];
        mappers[k] = built[k];
    }
    delete model;
    model = builtModel;
    return true;
}

void CStereoMapper::Apply(const CPixelImage* const* inputs, CPixelImage* const* outputs) const
{
    mappers[0]->Apply(inputs[0], outputs[0]);
    mappers[1]->Apply(inputs[1], outputs[1]);
}

void CStereoMapper::ApplyOne(int camera, const CPixelImage* input, CPixelImage* output) const
{
    if (camera != 0 && camera != 1)
    {
        CErrorSink::Report(stdout, "error: camera must be 0 or 1 for CStereoMapper::ApplyOne\n");
        return;
    }
    mappers[camera]->Apply(input, output);
}

const CExactMapper* CStereoMapper::Mapper(int camera) const
{
    return camera == 0 || camera == 1 ? mappers[camera] : nullptr;
}
