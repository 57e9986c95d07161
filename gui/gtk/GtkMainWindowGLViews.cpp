#include "gui/gtk/GtkMainWindow.h"

#include "gui/gtk/GtkGLViewHandle.h"
#include "gui/gtk/GtkSupport.h"

using GtkSupport::ShowBuildError;

namespace
{
// The application draws into the area's buffer itself; the area only
// presents it.
gboolean RenderGLView(GtkGLArea*, GdkGLContext*, gpointer)
{
    return TRUE;
}
}  // namespace

WidgetHandle* CGtkMainWindow::CreateGLView(int x, int y, int width, int height, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create image window."))
        return nullptr;
    GtkWidget* area = gtk_gl_area_new();
    gtk_gl_area_set_has_depth_buffer(GTK_GL_AREA(area), TRUE);
    gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
    g_signal_connect(area, "render", G_CALLBACK(RenderGLView), nullptr);
    Place(area, x, y, width, height, parent);
    // Realizing the area makes its context; after a failure the area stays
    // and goes away with the main window.
    gtk_widget_realize(area);
    gtk_gl_area_make_current(GTK_GL_AREA(area));
    if (gtk_gl_area_get_error(GTK_GL_AREA(area)) || !gtk_gl_area_get_context(GTK_GL_AREA(area)))
    {
        ShowBuildError("ERROR: couldn't allocate HGLRC");
        return nullptr;
    }
    GtkGLViewHandle* view = new GtkGLViewHandle();
    view->kind = GLView;
    view->window = area;
    view->viewWidth = width;
    view->viewHeight = height;
    widgets.Append(view);
    ConnectViewEvents(view);
    return view;
}

bool CGtkMainWindow::SwapGLBuffers(WidgetHandle* widget)
{
    if (!widget || widget->kind != GLView)
        return false;
    gtk_gl_area_queue_render(GTK_GL_AREA(widget->window));
    return true;
}

bool CGtkMainWindow::ActivateGLContext(WidgetHandle* widget)
{
    if (!widget || widget->kind != GLView)
        return false;
    GtkGLArea* area = GTK_GL_AREA(widget->window);
    gtk_gl_area_make_current(area);
    // Drawing goes into the buffer the area presents next.
    if (gtk_widget_get_width(widget->window) > 0 && gtk_widget_get_height(widget->window) > 0)
        gtk_gl_area_attach_buffers(area);
    return true;
}
