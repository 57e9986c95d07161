#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "check/CheckResult.h"
#include "check/RowMatcher.h"
#include "image/PixelImage.h"

class CStereoMapper;

// Checks a rig's rectification on the footage it records: each pair is
// rectified through the rig's maps (CStereoMapper), the left image's
// distinctive points are matched along their rows in the right one
// (CRowMatcher), and the vertical offsets of all matches are summed up into
// a CheckResult with the turn of the right camera that would remove them
// (CRotationEstimate).
class CRectificationCheck
{
public:
    // Fewer matches than this say nothing.
    static const int kMinimumMatches = 50;

    CRectificationCheck();
    ~CRectificationCheck();
    CRectificationCheck(const CRectificationCheck&) = delete;
    CRectificationCheck& operator=(const CRectificationCheck&) = delete;

    // Takes the rig, which must know its image size, and builds its
    // rectifying maps: the rectification its file gives (through the file's
    // own maps for the toolkit's file), or one with alpha 0 where the file
    // has none. False, with error saying why, for a rig
    // that cannot be rectified or whose cameras are stacked one above the
    // other (their rectified pairs share columns, not rows).
    bool Prepare(const CStereoRig& rig, const CRowMatcher::Options& matching, std::string& error);

    // What one thread needs to match pairs.
    struct Workspace
    {
        Workspace(const CRowMatcher::Options& options, int width, int height);
        CRowMatcher matcher;
        CPixelImage grey[2], rectified[2];
        // Matches left out so far for disagreeing with their neighbours.
        int dropped = 0;
    };
    std::unique_ptr<Workspace> MakeWorkspace() const;

    // One pair, raw from the cameras (grey or colour, the rig's size):
    // rectified into the workspace (rectified[0], rectified[1], grey) and
    // matched; the matches that agree with their neighbours in the pair are
    // added to matches. False for images of
    // another size. Any number of threads at once, each with its own
    // workspace.
    bool MatchPair(const CPixelImage& left, const CPixelImage& right, Workspace& space,
                   std::vector<CRowMatcher::Match>& matches) const;

    // The image of one camera rectified, in its own layout, into output
    // (which is given that format).
    void Rectify(int camera, const CPixelImage& image, CPixelImage& output) const;

    // The figures of a set of matches from that many pairs, judged against
    // the limit for the 95th percentile of |dy|.
    CheckResult Summarize(const std::vector<CRowMatcher::Match>& matches, int pairs, double maxError,
                          int gridColumns = 4, int gridRows = 3) const;

    // The rig as checked (with the rectification it was given or got).
    const CStereoRig& Rig() const { return rig; }
    // Per rectified pixel of camera 0 or 1, non-zero where a match may lie:
    // far enough inside the part of the image that has a source.
    const uint8_t* Usable(int camera) const { return usable[camera].data(); }

private:
    CStereoRig rig;
    CRowMatcher::Options matching;
    std::unique_ptr<CStereoMapper> mapper;
    std::vector<uint8_t> usable[2];
};
