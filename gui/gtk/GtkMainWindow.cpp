#include "gui/gtk/GtkMainWindow.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "gui/DibBuffer.h"
#include "gui/gtk/GtkApplicationHandler.h"
#include "gui/gtk/GtkGLViewHandle.h"
#include "gui/gtk/GtkImageViewHandle.h"
#include "image/PixelImage.h"

// Last: the X11 headers define macros (GrayScale among them) that would
// clash with the toolkit's names.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

int32_t CGtkMainWindow::liveWindowCount = 0;
int32_t CGtkMainWindow::closedWindowCount = 0;

namespace
{
const char* const ownerKey = "velmora-main-window";

// Window-system failures are reported in a dialog and the program carries
// on; without a display they can only go to the console.
void ShowBuildError(const char* text)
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

CGtkMainWindow* OwnerOf(GtkWidget* widget)
{
    return static_cast<CGtkMainWindow*>(g_object_get_data(G_OBJECT(widget), ownerKey));
}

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

void OnControlChange(GtkWidget* widget, gpointer record)
{
    OwnerOf(widget)->HandleControlChange(static_cast<WidgetHandle*>(record));
}

void OnSelectedChange(GtkWidget* widget, GParamSpec*, gpointer record)
{
    OwnerOf(widget)->HandleControlChange(static_cast<WidgetHandle*>(record));
}

gboolean OnCloseRequest(GtkWindow*, gpointer owner)
{
    static_cast<CGtkMainWindow*>(owner)->HandleClose();
    return TRUE;  // the window lives until its object is deleted
}

void DrawImageView(GtkDrawingArea* area, cairo_t* context, int, int, gpointer record)
{
    OwnerOf(GTK_WIDGET(area))->PaintImageView(static_cast<GtkImageViewHandle*>(record), context);
}

// The application draws into the area's buffer itself; the area only
// presents it.
gboolean RenderGLView(GtkGLArea*, GdkGLContext*, gpointer)
{
    return TRUE;
}

int ComboSelection(GtkWidget* dropDown)
{
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    return selected == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(selected);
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

    --liveWindowCount;
    if (closed)
        --closedWindowCount;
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
    g_object_set_data(G_OBJECT(widget), ownerKey, this);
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

WidgetHandle* CGtkMainWindow::AddControl(WidgetKind kind, GtkWidget* widget, int x, int y, int width, int height,
                                         WidgetHandle* parent, const char* notification)
{
    WidgetHandle* record = AddWidget(new WidgetHandle{kind, 0, nullptr}, widget, x, y, width, height, parent);
    if (notification)
    {
        if (kind == ComboBox)
            g_signal_connect(widget, notification, G_CALLBACK(OnSelectedChange), record);
        else
            g_signal_connect(widget, notification, G_CALLBACK(OnControlChange), record);
    }
    return record;
}

WidgetHandle* CGtkMainWindow::CreateButton(int x, int y, int width, int height, const char* text,
                                           WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create button."))
        return nullptr;
    return AddControl(Button, gtk_button_new_with_label(text), x, y, width, height, parent, "clicked");
}

WidgetHandle* CGtkMainWindow::CreateLabel(int x, int y, int width, int height, const char* text,
                                          WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create label."))
        return nullptr;
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    return AddControl(Label, label, x, y, width, height, parent, nullptr);
}

WidgetHandle* CGtkMainWindow::CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                             WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create check box."))
        return nullptr;
    GtkWidget* box = gtk_check_button_new_with_label(text);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(box), checked);
    return AddControl(CheckBox, box, x, y, width, height, parent, "toggled");
}

WidgetHandle* CGtkMainWindow::CreateTextEdit(int x, int y, int width, int height, const char* text,
                                             WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create text edit."))
        return nullptr;
    GtkWidget* edit = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(edit), text ? text : "");
    return AddControl(TextEdit, edit, x, y, width, height, parent, "changed");
}

WidgetHandle* CGtkMainWindow::CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                                           int position, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create slider."))
        return nullptr;
    GtkAdjustment* range = gtk_adjustment_new(position, minimum, maximum, step > 0 ? step : 1, step, 0);
    GtkWidget* slider = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, range);
    gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
    gtk_range_set_round_digits(GTK_RANGE(slider), 0);
    // Ticks at every step below the track, as far as they can be told apart.
    if (step > 0 && maximum >= minimum && (static_cast<int64_t>(maximum) - minimum) / step <= 1000)
        for (int64_t tick = minimum; tick <= maximum; tick += step)
            gtk_scale_add_mark(GTK_SCALE(slider), static_cast<double>(tick), GTK_POS_BOTTOM, nullptr);
    return AddControl(Slider, slider, x, y, width, height, parent, "value-changed");
}

WidgetHandle* CGtkMainWindow::CreateComboBox(int x, int y, int width, int height, int itemCount,
                                             const char* const* items, int selection, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create combo box."))
        return nullptr;
    std::vector<const char*> texts;
    for (int i = 0; items && i < itemCount; ++i)
        texts.push_back(items[i]);
    texts.push_back(nullptr);
    GtkWidget* combo = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(texts.data())), nullptr);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(combo), selection >= 0 && selection < itemCount
                                                         ? static_cast<guint>(selection)
                                                         : GTK_INVALID_LIST_POSITION);
    return AddControl(ComboBox, combo, x, y, width, height, parent, "notify::selected");
}

void CGtkMainWindow::ConnectViewEvents(WidgetHandle* view)
{
    gtk_widget_set_focusable(view->window, TRUE);
    GtkEventController* events = gtk_event_controller_legacy_new();
    g_signal_connect(events, "event", G_CALLBACK(OnViewEvent), view);
    gtk_widget_add_controller(view->window, events);
}

WidgetHandle* CGtkMainWindow::CreateImageView(int x, int y, int width, int height, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create image window."))
        return nullptr;
    GtkImageViewHandle* view = new GtkImageViewHandle();
    view->kind = ImageView;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), DrawImageView, view, nullptr);
    AddWidget(view, area, x, y, width, height, parent);
    ConnectViewEvents(view);
    return view;
}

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

bool CGtkMainWindow::ReadText(WidgetHandle* widget, char* buffer, int bufferSize)
{
    if (!widget || !buffer || bufferSize < 1)
        return false;
    const char* text = nullptr;
    switch (widget->kind)
    {
    case Button:
        text = gtk_button_get_label(GTK_BUTTON(widget->window));
        break;
    case Label:
        text = gtk_label_get_text(GTK_LABEL(widget->window));
        break;
    case CheckBox:
        text = gtk_check_button_get_label(GTK_CHECK_BUTTON(widget->window));
        break;
    case TextEdit:
        text = gtk_editable_get_text(GTK_EDITABLE(widget->window));
        break;
    default:
        return false;
    }
    // At most size - 1 characters and a terminating zero.
    g_strlcpy(buffer, text ? text : "", static_cast<gsize>(bufferSize));
    return true;
}

bool CGtkMainWindow::WriteText(WidgetHandle* widget, const char* text)
{
    if (!widget)
        return false;
    text = text ? text : "";
    switch (widget->kind)
    {
    case Button:
        gtk_button_set_label(GTK_BUTTON(widget->window), text);
        return true;
    case Label:
        gtk_label_set_text(GTK_LABEL(widget->window), text);
        return true;
    case CheckBox:
        gtk_check_button_set_label(GTK_CHECK_BUTTON(widget->window), text);
        return true;
    case TextEdit:
        // Reported as a change, as typing is.
        gtk_editable_set_text(GTK_EDITABLE(widget->window), text);
        return true;
    default:
        return false;
    }
}

void CGtkMainWindow::RefreshSurface(GtkImageViewHandle* view, const uint8_t* rows)
{
    if (!view->surface)
        return;
    cairo_surface_flush(view->surface);
    uint8_t* pixels = cairo_image_surface_get_data(view->surface);
    const size_t pitch = static_cast<size_t>(cairo_image_surface_get_stride(view->surface));
    const size_t stride = DibBuffer::RowStride(view->dibWidth);
    for (size_t y = 0; y < view->dibHeight; ++y)
    {
        const uint8_t* in = rows + (view->dibHeight - 1 - y) * stride;
        uint32_t* out = reinterpret_cast<uint32_t*>(pixels + y * pitch);
        for (size_t x = 0; x < view->dibWidth; ++x, in += 3)
            out[x] = 0xFF000000u | static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    }
    cairo_surface_mark_dirty(view->surface);
}

bool CGtkMainWindow::ShowImage(WidgetHandle* widget, const CPixelImage* image)
{
    if (!widget || widget->kind != ImageView)
        return false;
    size_t size = 0;
    if (!DibBuffer::Showable(image, &size))
        return false;
    const uint32_t width = static_cast<uint32_t>(image->width);
    const uint32_t height = static_cast<uint32_t>(image->height);

    GtkImageViewHandle* view = static_cast<GtkImageViewHandle*>(widget);
    view->lastImage = image;
    if (view->dibWidth != width || view->dibHeight != height)
    {
        if (view->surface)
            cairo_surface_destroy(view->surface);
        view->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
        if (cairo_surface_status(view->surface) != CAIRO_STATUS_SUCCESS)
        {
            ShowBuildError("Couldn't create DIB.");
            cairo_surface_destroy(view->surface);
            view->surface = nullptr;
        }
        // Set even after a failure, so the same size is not tried again.
        view->dibWidth = width;
        view->dibHeight = height;
        std::vector<uint8_t>(size).swap(view->backBuffer);
    }
    if (size != 0)
        DibBuffer::FromImage(image, view->backBuffer.data());
    RefreshSurface(view, view->backBuffer.data());
    gtk_widget_queue_draw(view->window);
    return true;
}

void CGtkMainWindow::PaintImageView(GtkImageViewHandle* view, void* cairoContext)
{
    if (!view->surface)
        return;
    SelectionBox box;
    if (view->selection.Outline(&box))
    {
        // Each paint during a drag starts again from the clean picture.
        view->outlineBuffer = view->backBuffer;
        DibBuffer::DrawSelectionRectangle(view->outlineBuffer.data(), view->dibWidth, view->dibHeight, box.minX,
                                          box.minY, box.maxX, box.maxY);
        RefreshSurface(view, view->outlineBuffer.data());
    }
    cairo_t* context = static_cast<cairo_t*>(cairoContext);
    cairo_set_source_surface(context, view->surface, 0, 0);
    cairo_rectangle(context, 0, 0, view->dibWidth, view->dibHeight);
    cairo_fill(context);
}

bool CGtkMainWindow::ReadValue(WidgetHandle* widget, int& value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        value = gtk_check_button_get_active(GTK_CHECK_BUTTON(widget->window)) ? 1 : 0;
        return true;
    case Slider:
        value = static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(widget->window))));
        return true;
    case ComboBox:
        value = ComboSelection(widget->window);
        return true;
    default:
        return false;
    }
}

bool CGtkMainWindow::WriteValue(WidgetHandle* widget, int value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        settingValue = true;
        gtk_check_button_set_active(GTK_CHECK_BUTTON(widget->window), value != 0);
        settingValue = false;
        return true;
    case Slider:
        // Reported, as a slider reports its position whenever it redraws.
        gtk_range_set_value(GTK_RANGE(widget->window), value);
        return true;
    case ComboBox:
    {
        const guint count = g_list_model_get_n_items(gtk_drop_down_get_model(GTK_DROP_DOWN(widget->window)));
        settingValue = true;
        gtk_drop_down_set_selected(GTK_DROP_DOWN(widget->window),
                                   value >= 0 && static_cast<guint>(value) < count ? static_cast<guint>(value)
                                                                                  : GTK_INVALID_LIST_POSITION);
        settingValue = false;
        return true;
    }
    default:
        return false;
    }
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

void CGtkMainWindow::HandleControlChange(WidgetHandle* widget)
{
    if (settingValue)
        return;
    switch (widget->kind)
    {
    case Button:
        input.ButtonClicked(widget);
        break;
    case CheckBox:
        // Read after the box toggled itself: the new state.
        input.ValueChanged(widget, gtk_check_button_get_active(GTK_CHECK_BUTTON(widget->window)) ? 1 : 0);
        break;
    case TextEdit:
        input.TextChanged(widget);
        break;
    case Slider:
        input.ValueChanged(widget, static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(widget->window)))));
        break;
    case ComboBox:
        input.ValueChanged(widget, ComboSelection(widget->window));
        break;
    default:
        break;
    }
}

CImageSelection* CGtkMainWindow::Selection(WidgetHandle* view, uint32_t* pictureWidth, uint32_t* pictureHeight)
{
    GtkImageViewHandle* image = static_cast<GtkImageViewHandle*>(view);
    *pictureWidth = image->dibWidth;
    *pictureHeight = image->dibHeight;
    return &image->selection;
}

void CGtkMainWindow::InvalidateArea(WidgetHandle* view, const SelectionBox&)
{
    // A widget repaints as a whole.
    gtk_widget_queue_draw(view->window);
}

void CGtkMainWindow::RemoveOutline(WidgetHandle* view)
{
    GtkImageViewHandle* image = static_cast<GtkImageViewHandle*>(view);
    RefreshSurface(image, image->backBuffer.data());
    gtk_widget_queue_draw(view->window);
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

void CGtkMainWindow::HandleClose()
{
    // A window counts once however often it is asked to close.
    if (!closed)
    {
        closed = true;
        ++closedWindowCount;
    }
    if (closedWindowCount < liveWindowCount)
        gtk_widget_set_visible(window, FALSE);
    else
        CGtkApplicationHandler::quitRequested = true;
}

CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title)
{
    return new CGtkMainWindow(x, y, width, height, title);
}
