// Replaces the array forms of operator new/delete to record the largest
// request, so tests can show that crafted headers allocate nothing large.
#include <cstdlib>
#include <new>

#include "TestSupport.h"

namespace {
size_t largest = 0;
}

void ResetLargestArrayAllocation()
{
    largest = 0;
}

size_t LargestArrayAllocation()
{
    return largest;
}

void* operator new[](size_t size)
{
    if (size > largest) largest = size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
