#include "gui/gtk/GtkMainWindow.h"

#include <cmath>

#include "gui/gtk/GtkSupport.h"

using GtkSupport::OwnerOf;

namespace
{
// The surface pixel of an event, in the widget's own coordinates.
void EventPoint(GtkWidget* widget, GdkEvent* event, int* x, int* y)
{
    double surfaceX = 0, surfaceY = 0;
    gdk_event_get_position(event, &surfaceX, &surfaceY);
    GtkNative* native = gtk_widget_get_native(widget);
    double offsetX = 0, offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    double localX = 0, localY = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(native), widget, surfaceX - offsetX, surfaceY - offsetY, &localX,
                                     &localY);
    // The pixel the point lies in; the translation runs in single
    // precision, so a whole-pixel position may come back a hair short.
    const double tolerance = 1.0 / 256;
    *x = static_cast<int>(std::floor(localX + tolerance));
    *y = static_cast<int>(std::floor(localY + tolerance));
}

// The one character a key produces in the current keyboard state, as an
// 8-bit character (Latin-1 above 127, so negative), 0 for none.
char KeyCharacter(GdkEvent* event)
{
    const guint32 code = gdk_keyval_to_unicode(gdk_key_event_get_keyval(event));
    if (code == 0 || code > 255)
        return 0;
    // Control with a letter or one of @[\]^_ gives the control character.
    if ((gdk_event_get_modifier_state(event) & GDK_CONTROL_MASK) &&
        ((code >= '@' && code <= '_') || (code >= 'a' && code <= 'z')))
        return static_cast<char>(code & 0x1F);
    return static_cast<char>(static_cast<signed char>(code));
}

gboolean OnViewEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer record)
{
    GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    OwnerOf(widget)->HandleViewEvent(static_cast<WidgetHandle*>(record), event);
    return FALSE;
}
}  // namespace

void CGtkMainWindow::ConnectViewEvents(WidgetHandle* view)
{
    gtk_widget_set_focusable(view->window, TRUE);
    GtkEventController* events = gtk_event_controller_legacy_new();
    g_signal_connect(events, "event", G_CALLBACK(OnViewEvent), view);
    gtk_widget_add_controller(view->window, events);
}

void CGtkMainWindow::Focus(WidgetHandle* view)
{
    gtk_widget_grab_focus(view->window);
}

void CGtkMainWindow::HandleViewEvent(WidgetHandle* widget, GdkEvent* event)
{
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_KEY_PRESS)
        input.KeyPressed(widget, KeyCharacter(event));
    else if (type == GDK_KEY_RELEASE)
        input.KeyReleased(widget, KeyCharacter(event));
    if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE && type != GDK_MOTION_NOTIFY)
        return;
    // While a button is held GTK sends to the view it went down on, with
    // points beyond the view where the pointer left it.
    int x = 0, y = 0;
    EventPoint(widget->window, event, &x, &y);
    if (type == GDK_MOTION_NOTIFY)
    {
        input.MouseMoved(widget, x, y);
        return;
    }
    int button;
    switch (gdk_button_event_get_button(event))
    {
    case GDK_BUTTON_PRIMARY:
        button = CInputRouter::LeftButton;
        break;
    case GDK_BUTTON_SECONDARY:
        button = CInputRouter::RightButton;
        break;
    case GDK_BUTTON_MIDDLE:
        button = CInputRouter::MiddleButton;
        break;
    default:
        return;
    }
    if (type == GDK_BUTTON_PRESS)
        input.MousePressed(widget, button, x, y);
    else
        input.MouseReleased(widget, button, x, y);
}
