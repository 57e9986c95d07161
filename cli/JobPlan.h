#pragma once

#include <string>
#include <vector>

#include "capture/PairList.h"
#include "io/ImageFiles.h"

// Where a batch run's outputs go, planned before anything is written: a
// pair of files keeps its names in OUT/left/ and OUT/right/, a pair of a
// capture is numbered (OUT/left/000000.png, ...).
namespace JobPlan
{
// What becomes of outputs that exist: the run is refused, they are
// replaced, or a pair whose two files are both there is kept as it is (and
// one with a single file written again).
enum class ExistingOutputs
{
    Refuse,
    Replace,
    Keep
};

// One pair of files and its two outputs.
struct Job
{
    CPairList::Pair inputs;
    std::string outputs[2];
    bool kept = false;  // both outputs there (and kept, unless the manifest lists others)
};

// The outputs of every pair of list in folder out, in format (Unknown: the
// input's own): false with error when two share a name, one is an input,
// or one exists and existing says Refuse. Nothing is written.
bool Plan(const CPairList& list, const std::string& out, ImageFiles::Format format, ExistingOutputs existing,
          std::vector<Job>& jobs, std::string& error);

// Whether both files of a pair are there (whole, as the writer leaves them).
bool BothPresent(const std::string outputs[2]);

// The output of camera side (0 left, 1 right) for the pair numbered number
// of a capture, in format (Unknown: PNG).
std::string NumberedPath(const std::string& out, ImageFiles::Format format, int side, int number);

// "PATH exists (--overwrite replaces it, --resume keeps it)" when path exists, otherwise empty.
std::string Existing(const std::string& path);
}  // namespace JobPlan
