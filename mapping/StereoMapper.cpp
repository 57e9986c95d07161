#include "mapping/StereoMapper.h"

#include "calibration/StereoRig.h"
#include "image/ErrorSink.h"
#include "mapping/LensMapper.h"
#include "mapping/Rectification.h"
#include "mapping/Undistortion.h"

#include <cstdint>
#include <cstdio>

CStereoMapper::CStereoMapper(Mode mode_, bool interpolate_)
    : mode(mode_), interpolate(interpolate_),
      lensMappers{new CLensMapper(interpolate_), new CLensMapper(interpolate_)},
      undistortion(nullptr), rectification(nullptr)
{
    mappers[0] = lensMappers[0];
    mappers[1] = lensMappers[1];
}

CStereoMapper::~CStereoMapper()
{
    delete lensMappers[0];
    delete lensMappers[1];
    delete undistortion;
    delete rectification;
}

bool CStereoMapper::Build(const CStereoRig& rig)
{
    if (rig.maps == CStereoRig::MapSource::VelmoraFile)
    {
        // The demo's own objects on the demo's own file: the same float
        // geometry and so the same maps, bit for bit.
        CUndistortion* u = nullptr;
        CRectification* r = nullptr;
        bool loaded;
        if (mode == Mode::Undistort)
        {
            u = new CUndistortion(interpolate);
            loaded = u->LoadCalibration(rig.path.c_str()) == 2;
        }
        else
        {
            r = new CRectification(interpolate, mode == Mode::Rectify);
            loaded = r->LoadCalibration(rig.path.c_str());
        }
        if (!loaded)
        {
            CErrorSink::Report(stdout, "error: could not load the stereo calibration %s for "
                        "CStereoMapper::Build\n",
                        rig.path.c_str());
            delete u;
            delete r;
            return false;
        }
        delete undistortion;
        delete rectification;
        undistortion = u;
        rectification = r;
        mappers[0] = u ? static_cast<CImageMapper*>(u->firstMapper) : r->leftMapper;
        mappers[1] = u ? static_cast<CImageMapper*>(u->secondMapper) : r->rightMapper;
        return true;
    }

    if (mode != Mode::Undistort && !rig.rectified)
    {
        CErrorSink::Report(stdout, "error: rig has no rectification for CStereoMapper::Build\n");
        return false;
    }
    CLensMapper* built[2] = {new CLensMapper(interpolate), new CLensMapper(interpolate)};
    for (int k = 0; k < 2; ++k)
    {
        const CStereoRig::Camera& camera = rig.cameras[k];
        if (camera.width < 1 || camera.height < 1 ||
            static_cast<int64_t>(camera.width) * camera.height > INT32_MAX / 4)
        {
            CErrorSink::Report(stdout, "error: camera %d has an invalid image size for CStereoMapper::Build\n", k);
            delete built[0];
            delete built[1];
            return false;
        }
        const double* P = k == 0 ? rig.P1 : rig.P2;
        const double newMatrix[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
        const bool attached =
            mode == Mode::Undistort
                ? built[k]->Attach(camera, nullptr, camera.K, true)
                : built[k]->Attach(camera, k == 0 ? rig.R1 : rig.R2, newMatrix,
                                   mode == Mode::Rectify);
        // Attach keeps going when the map itself cannot be had (its size, its
        // memory); ComputeMap has said why.
        if (!attached || !built[k]->mapComputed)
        {
            CErrorSink::Report(stdout, attached ? "error: camera %d has no map for CStereoMapper::Build\n"
                                                : "error: camera %d has a singular projection for CStereoMapper::Build\n",
                               k);
            delete built[0];
            delete built[1];
            return false;
        }
    }
    delete undistortion;
    delete rectification;
    undistortion = nullptr;
    rectification = nullptr;
    for (int k = 0; k < 2; ++k)
    {
        delete lensMappers[k];
        lensMappers[k] = built[k];
        mappers[k] = built[k];
    }
    return true;
}

void CStereoMapper::Apply(CPixelImage* const* inputs, CPixelImage* const* outputs) const
{
    mappers[0]->PerformMapping(inputs[0], outputs[0]);
    mappers[1]->PerformMapping(inputs[1], outputs[1]);
}

void CStereoMapper::ApplyOne(int camera, CPixelImage* input, CPixelImage* output) const
{
    if (camera != 0 && camera != 1)
    {
        CErrorSink::Report(stdout, "error: camera must be 0 or 1 for CStereoMapper::ApplyOne\n");
        return;
    }
    mappers[camera]->PerformMapping(input, output);
}

const CImageMapper* CStereoMapper::Mapper(int camera) const
{
    return camera == 0 || camera == 1 ? mappers[camera] : nullptr;
}
