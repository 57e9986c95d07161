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
// One pair of files and its two outputs.
struct Job
{
    CPairList::Pair inputs;
    std::string outputs[2];
};

// The outputs of every pair of list in folder out, in format (Unknown: the
// input's own): false with error when two share a name, one is an input,
// or one exists and overwrite is off. Nothing is written.
bool Plan(const CPairList& list, const std::string& out, ImageFiles::Format format, bool overwrite,
          std::vector<Job>& jobs, std::string& error);

// The output of camera side (0 left, 1 right) for the pair numbered number
// of a capture, in format (Unknown: PNG).
std::string NumberedPath(const std::string& out, ImageFiles::Format format, int side, int number);

// "PATH exists (--overwrite replaces it)" when path exists, otherwise empty.
std::string Existing(const std::string& path);
}  // namespace JobPlan
