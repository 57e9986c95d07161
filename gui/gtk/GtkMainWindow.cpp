#include "gui/gtk/GtkMainWindow.h"

#include "gui/gtk/GtkApplicationHandler.h"
#include "gui/gtk/GtkGLViewHandle.h"
#include "gui/gtk/GtkImageViewHandle.h"
#include "gui/WindowCounting.h"
#include "gui/gtk/GtkSupport.h"

// Last: the X11 headers define macros (GrayScale among them) that would
// clash with the toolkit's names.
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

using GtkSupport::ShowBuildError;

int32_t CGtkMainWindow::liveWindowCount = 0;
int32_t CGtkMainWindow::closedWindowCount = 0;

namespace
{
// The client area reports the size it was made with, whatever its widgets
// need, and gives the fixed layout inside it all the room the layout wants;
// what lies beyond the area is cut off, as child windows are on Win32.
void MeasureClientArea(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int*, int*)
{
    *minimum = *natural = 0;  // the size request of the area sets both
}

void AllocateClientArea(GtkWidget* area, int, int, int)
{
    for (GtkWidget* child = gtk_widget_get_first_child(area); child; child = gtk_widget_get_next_sibling(child))
    {
        GtkRequisition size;
        gtk_widget_get_preferred_size(child, &size, nullptr);
        const GtkAllocation place = {0, 0, size.width, size.height};
        gtk_widget_size_allocate(child, &place, -1);
    }
}

gboolean OnCloseRequest(GtkWindow*, gpointer owner)
{
    static_cast<CGtkMainWindow*>(owner)->HandleClose();
    return TRUE;  // the window lives until its object is deleted
}
}  // namespace

CGtkMainWindow::CGtkMainWindow(int x, int y, int width, int height, const char* title)
{
    ++liveWindowCount;
    if (!gtk_is_initialized())
    {
        ShowBuildError("Couldn't create window.");
        return;
    }
    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), this);

    GtkWidget* area = gtk_fixed_new();
    gtk_widget_set_layout_manager(area, gtk_custom_layout_new(nullptr, MeasureClientArea, AllocateClientArea));
    gtk_widget_set_size_request(area, width, height);
    gtk_widget_set_overflow(area, GTK_OVERFLOW_HIDDEN);
    layout = gtk_fixed_new();
    gtk_widget_set_parent(layout, area);
    gtk_window_set_child(GTK_WINDOW(window), area);

    // GL views need a realized window to make their contexts at creation.
    gtk_widget_realize(window);
#ifdef GDK_WINDOWING_X11
    // GTK leaves placing to the window system; on X the window is moved
    // there itself, no further than needed to keep it on the screen.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (GDK_IS_X11_SURFACE(surface))
        XMoveWindow(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                    gdk_x11_surface_get_xid(surface), x < 0 ? 0 : x, y < 0 ? 0 : y);
#else
    (void)x;
    (void)y;
#endif
}

CGtkMainWindow::~CGtkMainWindow()
{
    // The records stay valid while the widgets go, as their signals name them.
    if (window)
        gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;
    layout = nullptr;
    bool hadGLView = false;
    while (WidgetHandle* widget = widgets.TakeLast())
    {
        if (widget->kind == ImageView)
        {
            GtkImageViewHandle* view = static_cast<GtkImageViewHandle*>(widget);
            if (view->surface)
                cairo_surface_destroy(view->surface);
            delete view;
        }
        else if (widget->kind == GLView)
        {
            hadGLView = true;
            delete static_cast<GtkGLViewHandle*>(widget);
        }
        else
            delete widget;
    }
    // Whichever context is current, none is once the views are gone.
    if (hadGLView)
        gdk_gl_context_clear_current();

    WindowCounting::Release(closed, closedWindowCount, liveWindowCount);
}

bool CGtkMainWindow::CanCreate(const char* failure)
{
    // Without a window there is nothing to put a widget in.
    if (!layout)
        ShowBuildError(failure);
    return layout != nullptr;
}

void CGtkMainWindow::Place(GtkWidget* widget, int x, int y, int width, int height, WidgetHandle* parent)
{
    double left = x, top = y;
    if (parent && parent->window)
    {
        double parentX = 0, parentY = 0;
        gtk_fixed_get_child_position(GTK_FIXED(layout), parent->window, &parentX, &parentY);
        left += parentX;
        top += parentY;
    }
    g_object_set_data(G_OBJECT(widget), GtkSupport::ownerKey, this);
    gtk_widget_set_size_request(widget, width, height);
    // Later widgets lie on top of earlier ones, as new windows go to the top.
    gtk_fixed_put(GTK_FIXED(layout), widget, left, top);
}

WidgetHandle* CGtkMainWindow::AddWidget(WidgetHandle* record, GtkWidget* widget, int x, int y, int width,
                                        int height, WidgetHandle* parent)
{
    Place(widget, x, y, width, height, parent);
    record->window = widget;
    widgets.Append(record);
    return record;
}

void CGtkMainWindow::ShowWidget(WidgetHandle* widget)
{
    if (!widget)
    {
        if (window)
            gtk_window_present(GTK_WINDOW(window));
        return;
    }
    gtk_widget_set_visible(widget->window, TRUE);
    gtk_widget_queue_draw(widget->window);
}

void CGtkMainWindow::HideWidget(WidgetHandle* widget)
{
    GtkWidget* target = widget ? widget->window : window;
    if (target)
        gtk_widget_set_visible(target, FALSE);
}

void CGtkMainWindow::EnableWidget(WidgetHandle* widget, bool enabled)
{
    if (widget && widget->window)
        gtk_widget_set_sensitive(widget->window, enabled ? TRUE : FALSE);
}

int CGtkMainWindow::QueryModifierKeys()
{
    if (!gtk_is_initialized())
        return 0;
    GdkDisplay* display = gdk_display_get_default();
    GdkModifierType state = static_cast<GdkModifierType>(0);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
    {
        // Asked of the server: the keys as they are now, not as the last
        // event saw them.
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        Window root, child;
        int rootX, rootY, x, y;
        unsigned int mask = 0;
        XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return ((mask & ShiftMask) ? 1 : 0) + ((mask & ControlMask) ? 2 : 0) + ((mask & Mod1Mask) ? 4 : 0);
    }
#endif
    state = gdk_device_get_modifier_state(gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    return ((state & GDK_SHIFT_MASK) ? 1 : 0) + ((state & GDK_CONTROL_MASK) ? 2 : 0) +
           ((state & GDK_ALT_MASK) ? 4 : 0);
}

void CGtkMainWindow::SetEventReceiver(CMainWindowEventInterface* receiver)
{
    input.SetReceiver(receiver);
}

void CGtkMainWindow::HandleClose()
{
    if (WindowCounting::Close(closed, closedWindowCount, liveWindowCount))
        CGtkApplicationHandler::quitRequested = true;
    else
        gtk_widget_set_visible(window, FALSE);
}

CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title)
{
    return new CGtkMainWindow(x, y, width, height, title);
}
