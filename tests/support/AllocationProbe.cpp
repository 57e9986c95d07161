/*
 * Routes the plain and nothrow array forms of new through one function on top of malloc, and the
 * matching deletes to free. The largest request and the limit are shared by the whole program and
 * last until changed, so a test resets the first before measuring and lifts the second when done.
 */
#include "tests/support/AllocationProbe.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
size_t largest = 0;
size_t limit = 0;

void* Allocate(size_t size)
{
    // Recorded before the limit is applied, so refused requests count too.
    if (size > largest) largest = size;
    if (limit != 0 && size > limit) return nullptr;
    // Filled, as a reused heap block may be: memory nobody wrote shows.
    void* p = std::malloc(size == 0 ? 1 : size);
    // An empty request was given one byte, so null always means failure.
    if (p != nullptr) std::memset(p, kUnwrittenByte, size);
    return p;
}
}  // namespace

void ResetLargestArrayAllocation()
{
    largest = 0;
}

size_t LargestArrayAllocation()
{
    return largest;
}

void LimitArrayAllocations(size_t newLimit)
{
    limit = newLimit;
}

void* operator new[](size_t size)
{
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
