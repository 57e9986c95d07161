/*
 * Wraps the standard Win32 controls in widget handles. The Create methods obtain the window from
 * CreateControl, set its initial state and use AddControl to put it on the widget list, from which
 * the main window's destructor destroys it. The read and write methods choose the call by widget
 * kind and return false for kinds they do not serve. Check box states go through the main window
 * by control identifier, other controls are reached by their own window handle.
 */
#include "gui/win32/Win32MainWindow.h"

#include <windows.h>
#include <commctrl.h>

#include "gui/win32/ErrorBox.h"

// The standard controls: buttons, labels, check boxes, text edits, sliders
// and combo boxes, their texts and values.

using ErrorBox::ShowBuildError;

HWND CWin32MainWindow::CreateControl(const char* className, const char* text, DWORD style, DWORD exStyle, int x,
                                     int y, int width, int height, WidgetHandle* parent, const char* failure)
{
    // For a child window the menu argument carries the control identifier. The check box code
    // later computes it as index + 1, so no other widget may be appended between this call and
    // AddControl.
    HWND control = CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                   ParentWindow(parent),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(widgets.NextControlId())),
                                   instance, this);
    if (!control)
        ShowBuildError(failure);
    return control;
}

WidgetHandle* CWin32MainWindow::AddControl(WidgetKind kind, HWND control)
{
    // Raises the control above its siblings; the flags make the zeros for position and size count
    // for nothing.
    SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    WidgetHandle* widget = new WidgetHandle{kind, 0, control};
    widgets.Append(widget);
    return widget;
}

WidgetHandle* CWin32MainWindow::CreateButton(int x, int y, int width, int height, const char* text,
                                             WidgetHandle* parent)
{
    HWND control =
        CreateControl("button", text, WS_CLIPSIBLINGS, 0, x, y, width, height, parent, "Couldn't create button.");
    return control ? AddControl(Button, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateLabel(int x, int y, int width, int height, const char* text,
                                            WidgetHandle* parent)
{
    HWND control =
        CreateControl("STATIC", text, WS_CLIPSIBLINGS, 0, x, y, width, height, parent, "Couldn't create label.");
    return control ? AddControl(Label, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateCheckBox(int x, int y, int width, int height, const char* text, bool checked,
                                               WidgetHandle* parent)
{
    // An auto check box flips its own mark when clicked, so the program only has to read the
    // state.
    HWND control = CreateControl("button", text, BS_AUTOCHECKBOX, 0, x, y, width, height, parent,
                                 "Couldn't create check box.");
    if (!control)
        return nullptr;
    // This comes before the initial state is set, because the identifier used there is computed
    // from the handle's index.
    WidgetHandle* widget = AddControl(CheckBox, control);
    // Reached through the main window, so a check box inside another widget
    // is not found here.
    CheckDlgButton(window, widget->index + 1, checked ? BST_CHECKED : BST_UNCHECKED);
    return widget;
}

WidgetHandle* CWin32MainWindow::CreateTextEdit(int x, int y, int width, int height, const char* text,
                                               WidgetHandle* parent)
{
    HWND control = CreateControl("Edit", text, WS_BORDER, WS_EX_STATICEDGE, x, y, width, height, parent,
                                 "Couldn't create text edit.");
    return control ? AddControl(TextEdit, control) : nullptr;
}

WidgetHandle* CWin32MainWindow::CreateSlider(int x, int y, int width, int height, int minimum, int maximum, int step,
                                             int position, WidgetHandle* parent)
{
    // The trackbar class belongs to the common controls, which CWin32ApplicationHandler's
    // constructor initializes.
    HWND control = CreateControl(TRACKBAR_CLASSA, "Trackbar", TBS_AUTOTICKS, 0, x, y, width, height, parent,
                                 "Couldn't create slider.");
    if (!control)
        return nullptr;
    // The range travels as two 16-bit halves.
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(minimum, maximum));
    SendMessageA(control, TBM_SETPAGESIZE, 0, step);
    // Draws one tick per step: a range of 0 to 100 with step 10 has them ten units apart.
    SendMessageA(control, TBM_SETTICFREQ, step, 0);
    // Set after the range, because the trackbar clamps a position to the range it has at that
    // moment.
    SendMessageA(control, TBM_SETPOS, TRUE, position);
    return AddControl(Slider, control);
}

WidgetHandle* CWin32MainWindow::CreateComboBox(int x, int y, int width, int height, int itemCount,
                                               const char* const* items, int selection, WidgetHandle* parent)
{
    (void)height;  // a drop-down list is as high as its opened list: twice its width
    HWND control = CreateControl("combobox", "ComboBox", WS_VSCROLL | CBS_DROPDOWNLIST, 0, x, y, width, 2 * width,
                                 parent, "Couldn't create combo box.");
    if (!control)
        return nullptr;
    // Without a sort style each string goes to the end, so list positions match the indexes in
    // items. A null items gives an empty list.
    for (int i = 0; items && i < itemCount; ++i)
        SendMessageA(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
    // An index of -1 leaves nothing selected.
    SendMessageA(control, CB_SETCURSEL, selection, 0);
    return AddControl(ComboBox, control);
}

bool CWin32MainWindow::ReadText(WidgetHandle* widget, char* buffer, int bufferSize)
{
    if (!widget || !buffer || bufferSize < 1)
        return false;
    switch (widget->kind)
    {
    case Button:
    case Label:
    case CheckBox:
    case TextEdit:
        // Emptied first, so the caller has a terminated string even if no text is copied. Longer
        // text is cut: a bufferSize of 4 turns "Hello" into "Hel".
        buffer[0] = '\0';
        GetWindowTextA(widget->window, buffer, bufferSize);
        return true;
    default:
        return false;
    }
}

// True means that the widget is of a kind with text, not that the new text was accepted.
bool CWin32MainWindow::WriteText(WidgetHandle* widget, const char* text)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case Button:
    case Label:
    case CheckBox:
    case TextEdit:
        SetWindowTextA(widget->window, text);
        return true;
    default:
        return false;
    }
}

bool CWin32MainWindow::ReadValue(WidgetHandle* widget, int& value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        value = IsDlgButtonChecked(window, widget->index + 1) ? 1 : 0;
        return true;
    case Slider:
        value = static_cast<int>(SendMessageA(widget->window, TBM_GETPOS, 0, 0));
        return true;
    case ComboBox:
        // With nothing selected the value is -1, and the call still returns true.
        value = static_cast<int>(SendMessageA(widget->window, CB_GETCURSEL, 0, 0));
        return true;
    default:
        return false;
    }
}

// None of these calls sends the notification that a user's click, drag or choice would.
bool CWin32MainWindow::WriteValue(WidgetHandle* widget, int value)
{
    if (!widget)
        return false;
    switch (widget->kind)
    {
    case CheckBox:
        // Every nonzero value checks the box, so writing 5 reads back as 1.
        CheckDlgButton(window, widget->index + 1, value ? BST_CHECKED : BST_UNCHECKED);
        return true;
    case Slider:
        // A position outside the slider's range is clamped, so ReadValue may return another number
        // than the one written.
        SendMessageA(widget->window, TBM_SETPOS, TRUE, value);
        return true;
    case ComboBox:
        SendMessageA(widget->window, CB_SETCURSEL, value, 0);
        return true;
    default:
        return false;
    }
}
