#pragma once

#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testsupport
{
// The process's id as text, for names in the shared temporary folder: two
// test runs at once (two build trees, two checkouts) never share a file.
inline std::string ProcessTag()
{
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(getpid());
#endif
}
}  // namespace testsupport
