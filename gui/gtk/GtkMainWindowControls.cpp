/*
 * Builds the standard GTK controls, reads and writes their text and values, and passes on their
 * changes. A create method checks for a layout, makes the widget in its initial state and hands it
 * to AddControl, which places it, records it and only then connects its signal. From then on a
 * signal goes through a callback to the owning window's HandleControlChange, which turns it into a
 * call on the input router. The settingValue flag, shared by all controls of a window, keeps check
 * box and combo box writes from being reported; slider and text writes are.
 */
#include "gui/gtk/GtkMainWindow.h"

#include <cmath>
#include <vector>

#include "gui/gtk/GtkSupport.h"

using GtkSupport::OwnerOf;

namespace
{
void OnControlChange(GtkWidget* widget, gpointer record)
{
    OwnerOf(widget)->HandleControlChange(static_cast<WidgetHandle*>(record));
}

// A notify signal passes a property description between the widget and the user data, so it needs
// this signature; through OnControlChange the description would be taken for the record.
void OnSelectedChange(GtkWidget* widget, GParamSpec*, gpointer record)
{
    OwnerOf(widget)->HandleControlChange(static_cast<WidgetHandle*>(record));
}

// GTK marks no selection with its largest unsigned position, which becomes -1 here, the value the
// interface uses for none.
int ComboSelection(GtkWidget* dropDown)
{
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown));
    return selected == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(selected);
}
}  // namespace

WidgetHandle* CGtkMainWindow::AddControl(WidgetKind kind, GtkWidget* widget, int x, int y, int width, int height,
                                         WidgetHandle* parent, const char* notification)
{
    // The 0 and nullptr are placeholders: AddWidget fills in the window and the list sets the
    // index. It must run before the signal is connected, since Place stores the owning window on
    // the widget and the callbacks look that owner up.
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

// CanCreate is asked before the GTK widget is made, because without a layout no parent would take
// the widget over. The other create methods keep the same order.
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
    // GTK centres a label's text by default; zero on both axes starts it at the top left corner.
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    // A longer text is cut at the label's edge instead of widening it.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return AddControl(Label, label, x, y, width, height, parent, nullptr);
}

WidgetHandle* CGtkMainWindow::CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                             WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create check box."))
        return nullptr;
    GtkWidget* box = gtk_check_button_new_with_label(text);
    // Set before AddControl connects "toggled", so the initial state is not reported as a change.
    // The text edit, slider and combo box are filled before connecting for the same reason.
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

// Marks start at the minimum and need not meet the maximum: 0 to 100 by 30 gives 0, 30, 60 and 90.
// Range and tick are computed in 64 bits, so neither the subtraction nor the last addition
// overflows near the limits of int.
WidgetHandle* CGtkMainWindow::CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                                           int position, WidgetHandle* parent)
{
    if (!CanCreate("Couldn't create slider."))
        return nullptr;
    // The arrow key increment is at least 1, while the page increment is the step as given. The
    // final 0 is the page size, which GTK subtracts from the upper bound; with 0 the slider can
    // reach its maximum.
    GtkAdjustment* range = gtk_adjustment_new(position, minimum, maximum, step > 0 ? step : 1, step, 0);
    GtkWidget* slider = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, range);
    gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
    // The range works in doubles; zero digits make dragging settle on whole numbers.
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
    // GTK finds the end of the array by this null entry, so it is needed even for an empty list.
    // The strings are copied into the list model, so the vector may go when the method returns.
    texts.push_back(nullptr);
    GtkWidget* combo = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(texts.data())), nullptr);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(combo), selection >= 0 && selection < itemCount
                                                         ? static_cast<guint>(selection)
                                                         : GTK_INVALID_LIST_POSITION);
    return AddControl(ComboBox, combo, x, y, width, height, parent, "notify::selected");
}

// The text pointers belong to the widgets and are only borrowed until the copy below, so nothing
// is freed. A buffer of 4 receives "lab" from "label".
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
        // Rounds to the nearest whole number, as HandleControlChange does, so a value read back
        // agrees with the one reported: 2.6 gives 3 in both.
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
        // GTK emits "toggled" inside the setter, so HandleControlChange runs while the flag is up
        // and returns at once. The flag must drop right after, or the user's own changes would go
        // unreported.
        settingValue = true;
        gtk_check_button_set_active(GTK_CHECK_BUTTON(widget->window), value != 0);
        settingValue = false;
        return true;
    // GTK clamps the value to the slider's range, so 150 on a slider from 0 to 100 ends at 100.
    case Slider:
        // Reported, as a slider reports its position whenever it redraws.
        gtk_range_set_value(GTK_RANGE(widget->window), value);
        return true;
    case ComboBox:
    {
        // The count comes from the drop-down's own model, as the record keeps none. With three
        // items, 2 selects the last one, while 3 or -1 clears the selection.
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

// Runs inside the GTK signal, after the control has taken its new state, so the values are read
// from the widget itself.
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
        // No value goes along for a text edit; the new text can be fetched with ReadText.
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
