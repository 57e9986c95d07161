#pragma once

#include "image/ImageCodec.h"

// Binary PGM (P5) and PPM (P6) with a maximum sample value of 255. Both read
// either kind by its magic; PGM holds grey and PPM colour, and each writes
// P5 for a GrayScale image and P6 for the others (Rgb24Planar interleaved).
namespace PnmCodec
{
extern const CImageCodec kPgm;
extern const CImageCodec kPpm;
}  // namespace PnmCodec
