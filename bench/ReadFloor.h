#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One streaming read of every word of buffer, as fast as one core goes:
// the floor for a loop that has to read as many bytes.
inline uint64_t ReadEveryWord(const std::vector<uint64_t>& buffer)
{
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4)
    {
        s0 += buffer[i];
        s1 += buffer[i + 1];
        s2 += buffer[i + 2];
        s3 += buffer[i + 3];
    }
    return s0 ^ s1 ^ s2 ^ s3;
}
