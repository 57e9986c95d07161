#pragma once

#include <cstdint>

class CPixelImage;

// Region of interest: an inclusive bounding box. The 16 leading bytes keep
// the record's layout as the acceleration module receives it; nothing here
// reads or fills them.
struct ImageRegion
{
    uint8_t leadingData[16];
    int32_t minX;
    int32_t minY;
    int32_t maxX;
    int32_t maxY;
};

namespace ImageProcessor
{
// Copies between images of the same layout, whole or by region. With
// fullSizeOutput false the region is cut out into an output of its size;
// with true it is copied to the same place in an output of the input's size.
void CopyImage(const CPixelImage* input, CPixelImage* output, const ImageRegion* region = nullptr,
               bool fullSizeOutput = false);

// Converts between GrayScale, Rgb24 and Rgb24Planar (a copy when the types
// agree). fastGray picks (R + 2G + B + 2) >> 2 over the 15-bit weighted formula.
void ConvertImage(const CPixelImage* input, CPixelImage* output, bool fastGray = false,
                  const ImageRegion* region = nullptr);
}  // namespace ImageProcessor
