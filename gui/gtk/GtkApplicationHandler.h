#pragma once

#include "gui/ApplicationHandlerInterface.h"

// The GTK event pump over the default main context.
class CGtkApplicationHandler : public CApplicationHandlerInterface
{
public:
    // Initialises GTK on the display; ends the program when there is none.
    CGtkApplicationHandler();
    // Handles pending events until none is left (false) or the last main
    // window has been closed (true, once per close).
    bool ProcessEvents() override;
    void ResetState() override;

    // Set when every live main window has been closed; taken by the next
    // ProcessEvents.
    static bool quitRequested;
};
