#pragma once

// The event pump. The application drives its own loop and calls
// ProcessEvents once per pass.
class CApplicationHandlerInterface
{
public:
    virtual ~CApplicationHandlerInterface() {}
    // Handles every pending event without waiting; true when asked to quit.
    virtual bool ProcessEvents() = 0;
    // Called once after creation, before the main window is made.
    virtual void ResetState() = 0;
};

// Creates the platform's event pump; the caller deletes it.
CApplicationHandlerInterface* MakeApplicationHandler();
