#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "io/ImageFiles.h"

// What writing images from Python shares, and the module's functions for
// pairs of files: write_pair (both files or neither, as velmora-rectify
// writes them) and image_endings.
namespace PairFiles
{
// ValueError for a JPEG quality or PNG level out of range.
ImageFiles::WriteOptions Options(int jpegQuality, int pngLevel);
// The exception for a failed write of path: ValueError when the path has
// no image ending, OSError when the file could not be written.
[[noreturn]] void RaiseWriteError(const std::string& path, const std::string& error);

void Register(pybind11::module_& m);
}  // namespace PairFiles
