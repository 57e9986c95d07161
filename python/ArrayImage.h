#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "image/PixelImage.h"

// numpy arrays and CPixelImage: H x W uint8 is GrayScale, H x W x 3 uint8 is
// Rgb24 (R, G, B), both C-contiguous, the layouts the toolkit's images have,
// so the toolkit reads and writes the arrays' memory directly.
namespace ArrayImage
{
// Points image (header only, not owning) at array's samples after checking
// that array is such an image; ValueError naming what (e.g. "left image")
// otherwise. The image is valid as long as array is.
void View(const pybind11::array& array, const char* what, CPixelImage& image);

// A new uninitialised array for an image of that size and type (GrayScale
// or Rgb24).
pybind11::array New(int width, int height, ImageType type);

// The array of a GrayScale or Rgb24 image that owns its samples (as the
// readers give them): the array takes the buffer over, no copy, and leaves
// image without one.
pybind11::array Take(CPixelImage& image);

// (width, height) given as a tuple of two ints into size; TypeError naming
// what ("image_size") otherwise.
void ReadSize(const pybind11::object& given, const char* what, int size[2]);

// "640x480 RGB", "640x480 grey": an image format for messages.
std::string Describe(int width, int height, ImageType type);
}  // namespace ArrayImage
