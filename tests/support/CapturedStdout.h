#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Ends a ::testing::internal::CaptureStdout() and returns the text with
// CRLF turned back into LF (Windows text-mode stdout).
inline std::string StopStdoutCapture()
{
    std::fflush(stdout);
    const std::string s = ::testing::internal::GetCapturedStdout();
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}
