#pragma once

#include "mapping/ImageMapper.h"

class CLensMapper;
class CPixelImage;
class CRectification;
class CStereoRig;
class CUndistortion;

// Both lookup maps of a rig for one mode, built once and then applied to
// pair after pair. Apply only reads the maps, so any number of threads may
// apply one mapper to images of their own at the same time.
class CStereoMapper
{
public:
    enum class Mode
    {
        Undistort,    // lens distortion removed, each camera keeps its matrix
        Rectify,      // rectified, with the undistortion folded into the map
        RectifyOnly   // rectification homographies alone, the lens ignored
    };

    CStereoMapper(Mode mode, bool interpolate);
    ~CStereoMapper();

    CStereoMapper(const CStereoMapper&) = delete;
    CStereoMapper& operator=(const CStereoMapper&) = delete;

    // Builds both maps. A rig read from the toolkit's own file uses the
    // demo's mappers (float geometry, the same maps as the demo); any other
    // uses its lens model in double precision. False, with one "error: "
    // line, when the mode needs a rectification the rig lacks or a map
    // cannot be built; the maps built before then stay.
    bool Build(const CStereoRig& rig);

    // inputs and outputs: two images each, left first, of the rig's size.
    void Apply(CPixelImage* const* inputs, CPixelImage* const* outputs) const;
    void ApplyOne(int camera, CPixelImage* input, CPixelImage* output) const;

    const CImageMapper* Mapper(int camera) const;
    Mode mode;
    bool interpolate;

private:
    // The maps Apply uses: the lens mappers below, or the mappers of the
    // demo's object for a rig of the toolkit's own file.
    CImageMapper* mappers[2];
    CLensMapper* lensMappers[2];
    CUndistortion* undistortion;
    CRectification* rectification;
};
