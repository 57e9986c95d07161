#include "gui/gtk/GtkApplicationHandler.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

bool CGtkApplicationHandler::quitRequested = false;

CGtkApplicationHandler::CGtkApplicationHandler()
{
    if (!gtk_init_check())
    {
        // Without a display there is nothing to show the window on.
        printf("error: could not open the display for CGtkApplicationHandler::CGtkApplicationHandler\n");
        fflush(stdout);
        std::exit(1);
    }
}

bool CGtkApplicationHandler::ProcessEvents()
{
    // Bounded, so that work GTK keeps queueing for itself cannot hold the
    // caller's loop: what is left waits for the next call.
    for (int dispatched = 0; dispatched < 10000 && g_main_context_pending(nullptr); ++dispatched)
    {
        g_main_context_iteration(nullptr, FALSE);
        if (quitRequested)
        {
            quitRequested = false;
            return true;
        }
    }
    return false;
}

void CGtkApplicationHandler::ResetState()
{
}

CApplicationHandlerInterface* MakeApplicationHandler()
{
    return new CGtkApplicationHandler();
}
