#pragma once

#include <windows.h>

// Window-system failures are reported in a box with no owner and the
// program carries on.
namespace ErrorBox
{
// While building a window or widget.
inline void ShowBuildError(const char* text)
{
    MessageBoxA(nullptr, text, "ERROR", MB_ICONWARNING);
}

// While tearing down.
inline void ShowShutdownError(const char* text)
{
    MessageBoxA(nullptr, text, "SHUTDOWN ERROR", MB_ICONINFORMATION);
}
}  // namespace ErrorBox
