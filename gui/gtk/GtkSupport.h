#pragma once

// What the files of the GTK main window share: the link from a widget to
// its main window, and failure dialogs.
#include <gtk/gtk.h>

#include <cstdio>

class CGtkMainWindow;

namespace GtkSupport
{
// The key under which every widget of a main window holds the window.
const char* const ownerKey = "velmora-main-window";

inline CGtkMainWindow* OwnerOf(GtkWidget* widget)
{
    return static_cast<CGtkMainWindow*>(g_object_get_data(G_OBJECT(widget), ownerKey));
}

// Window-system failures while building are reported in a dialog titled
// "ERROR" and the program carries on; without a display they can only go
// to the console.
inline void ShowBuildError(const char* text)
{
    if (!gtk_is_initialized())
    {
        fprintf(stderr, "ERROR: %s\n", text);
        return;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), "ERROR");
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer) {
                         gtk_window_destroy(GTK_WINDOW(self));
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}
}  // namespace GtkSupport
