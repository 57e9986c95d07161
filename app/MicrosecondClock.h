#pragma once

#include <cstdint>

// Microseconds since the last call with resetBase true (or since the first
// call of the process), from the high-resolution counter. Wraps around in 32
// bits, so differences of two readings stay right across a wrap.
uint32_t MicrosecondClock(bool resetBase);
