#pragma once

// Replaces the array forms of operator new/delete (AllocationProbe.cpp, linked
// into a suite) to record the largest request, so tests can show that
// crafted input allocates nothing large, and to refuse requests above a
// limit, so tests can see what a failed allocation leaves behind. Every
// block handed out is filled with kUnwrittenByte.
#include <cstddef>
#include <cstdint>

const uint8_t kUnwrittenByte = 0xAB;

void ResetLargestArrayAllocation();
size_t LargestArrayAllocation();
// Requests above limit fail (bad_alloc, or none for the nothrow forms);
// 0 lifts the limit.
void LimitArrayAllocations(size_t limit);
