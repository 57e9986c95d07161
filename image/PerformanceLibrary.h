#pragma once

class CPixelImage;
struct ImageRegion;

// Conversion entry point of the optional acceleration module. Returns
// non-zero when the module has done the conversion itself.
typedef int (*OptimizedConvertImageFunction)(const CPixelImage* input, CPixelImage* output,
                                             bool fastGray, const ImageRegion* region);

// Null unless the acceleration module provides it; ImageProcessor::ConvertImage
// offers every call to it first.
extern OptimizedConvertImageFunction Optimized_ConvertImage;
