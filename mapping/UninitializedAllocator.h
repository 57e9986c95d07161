#pragma once

#include <memory>
#include <utility>

// A vector allocator whose resize leaves new numbers unwritten (default
// rather than value initialisation): for maps whose every entry is written
// right after, so that fresh memory is touched once, not zeroed first.
template <typename T>
class UninitializedAllocator : public std::allocator<T>
{
public:
    template <typename U>
    struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
