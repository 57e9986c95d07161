#pragma once

#include "image/ImageCodec.h"

// BMP: reads uncompressed files of 8 bits (the palette index as grey), 24
// and 32 bits; writes 24 bits bottom row first, or 8 bits with a grey
// palette for GrayScale.
namespace BmpCodec
{
extern const CImageCodec kCodec;
}
