#pragma once

#include "gui/ApplicationHandlerInterface.h"

// The Win32 event pump over the calling thread's message queue.
class CWin32ApplicationHandler : public CApplicationHandlerInterface
{
public:
    // Registers the common-control classes (the slider's trackbar among them).
    CWin32ApplicationHandler();
    // Dispatches queued messages until the queue is empty (false) or a quit
    // message is taken off it (true); messages behind the quit stay queued.
    bool ProcessEvents() override;
    void ResetState() override;
};
