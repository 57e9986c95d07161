#pragma once

#include "mapping/ExactMapper.h"

class CPixelImage;
class CStereoCameraModel;
class CStereoRig;

// Both lookup maps of a rig for one mode, built once and then applied to
// pair after pair, with exact sampling (CExactMapper). Apply only reads the
// maps and the inputs, so any number of threads may apply one mapper at the
// same time, also to the same inputs.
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

    // Builds both maps. A rig read from the toolkit's own file takes its
    // sources from the demo's float geometry (CModelMapper); any other uses
    // its lens model in double precision (CLensMapper). False, with one
    // "error: " line, when the mode needs a rectification the rig lacks or
    // a map cannot be built; the maps built before then stay.
    bool Build(const CStereoRig& rig);

    // inputs and outputs: two images each, left first, of the rig's size.
    // threads > 1 splits each image's rows over that many threads (the
    // calling one among them), with the bytes of one thread.
    void Apply(const CPixelImage* const* inputs, CPixelImage* const* outputs, int threads = 1) const;
    void ApplyOne(int camera, const CPixelImage* input, CPixelImage* output, int threads = 1) const;

    // The map of camera 0 or 1 (null for any other): a CLensMapper, or a
    // CModelMapper for a rig of the toolkit's own file.
    const CExactMapper* Mapper(int camera) const;
    Mode mode;
    bool interpolate;

private:
    CExactMapper* mappers[2];
    // The cameras of a rig of the toolkit's own file, which its mappers use.
    CStereoCameraModel* model;
};
