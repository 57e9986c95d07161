#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The mapper blackens outside targets by zeroing its input's first pixel
// for the duration of a warp and restoring it afterwards. With the GIL
// released, two warps reading overlapping memory (one array handed to two
// threads, or views of one buffer) would see each other's zeroed pixel and
// could restore it as zero for good. A lock holds byte ranges and waits
// until no other lock holds one that overlaps them. Take it without the
// GIL: the holder may need it to finish.
class CInputLock
{
public:
    using Range = std::pair<const uint8_t*, size_t>;  // start, length

    explicit CInputLock(std::vector<Range> ranges);
    ~CInputLock();

    CInputLock(const CInputLock&) = delete;
    CInputLock& operator=(const CInputLock&) = delete;

    static bool Overlap(const Range& a, const Range& b);

private:
    bool Overlaps(const CInputLock& other) const;

    std::vector<Range> ranges;
};
