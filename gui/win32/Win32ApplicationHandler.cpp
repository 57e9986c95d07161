/*
 * Pumps the calling thread's message queue: the constructor initializes the common controls, and
 * each ProcessEvents call handles what is queued without waiting, so the caller regains control
 * once nothing is left.
 */
#include "gui/win32/Win32ApplicationHandler.h"

#include <windows.h>
#include <commctrl.h>

CWin32ApplicationHandler::CWin32ApplicationHandler()
{
    InitCommonControls();
}

bool CWin32ApplicationHandler::ProcessEvents()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message == WM_QUIT)
            return true;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return false;
}

void CWin32ApplicationHandler::ResetState()
{
}

CApplicationHandlerInterface* MakeApplicationHandler()
{
    return new CWin32ApplicationHandler();
}
