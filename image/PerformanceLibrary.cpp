/*
 * Defines the acceleration hook, which is null when the program starts.
 */
#include "image/PerformanceLibrary.h"

OptimizedConvertImageFunction Optimized_ConvertImage = nullptr;
