#pragma once

#include "gui/WidgetHandle.h"

class CPixelImage;
class CMainWindowEventInterface;

// A top-level window that creates widgets, reads and writes their state and
// shows images. Positions are pixels in the parent's client area; a parent of
// none means the main window. Create operations return none on failure.
class CMainWindowInterface
{
public:
    virtual ~CMainWindowInterface() {}

    virtual WidgetHandle* CreateImageView(int x, int y, int width, int height,
                                          WidgetHandle* parent = nullptr) = 0;
    virtual WidgetHandle* CreateButton(int x, int y, int width, int height, const char* text,
                                       WidgetHandle* parent = nullptr) = 0;
    virtual WidgetHandle* CreateLabel(int x, int y, int width, int height, const char* text,
                                      WidgetHandle* parent = nullptr) = 0;
    virtual WidgetHandle* CreateCheckBox(int x, int y, int width, int height, const char* text,
                                         bool checked, WidgetHandle* parent = nullptr) = 0;
    virtual WidgetHandle* CreateTextEdit(int x, int y, int width, int height, const char* text,
                                         WidgetHandle* parent = nullptr) = 0;
    // step is the page size and the tick spacing.
    virtual WidgetHandle* CreateSlider(int x, int y, int width, int height, int minimum, int maximum,
                                       int step, int position, WidgetHandle* parent = nullptr) = 0;
    virtual WidgetHandle* CreateComboBox(int x, int y, int width, int height, int itemCount,
                                         const char* const* items, int selection,
                                         WidgetHandle* parent = nullptr) = 0;
    // The new view's OpenGL context is current when this returns.
    virtual WidgetHandle* CreateGLView(int x, int y, int width, int height,
                                       WidgetHandle* parent = nullptr) = 0;

    // Buttons, labels, check boxes and text edits; false for other kinds.
    virtual bool ReadText(WidgetHandle* widget, char* buffer, int bufferSize) = 0;
    virtual bool WriteText(WidgetHandle* widget, const char* text) = 0;
    // Image views only.
    virtual bool ShowImage(WidgetHandle* widget, const CPixelImage* image) = 0;
    // Check boxes (1/0), sliders (position), combo boxes (selection, -1 for
    // none); false and value untouched for other kinds.
    virtual bool ReadValue(WidgetHandle* widget, int& value) = 0;
    virtual bool WriteValue(WidgetHandle* widget, int value) = 0;
    // GL views only.
    virtual bool SwapGLBuffers(WidgetHandle* widget) = 0;
    virtual bool ActivateGLContext(WidgetHandle* widget) = 0;

    // The widget, or the main window when none is given.
    virtual void ShowWidget(WidgetHandle* widget = nullptr) = 0;
    virtual void HideWidget(WidgetHandle* widget = nullptr) = 0;
    // Greys a widget out (it takes no input) or gives it back its input.
    virtual void EnableWidget(WidgetHandle* widget, bool enabled) = 0;
    // Bit 0 Shift, bit 1 Control, bit 2 Alt, as held at the moment of the call.
    virtual int QueryModifierKeys() = 0;
    // Not owned; none stops the reports.
    virtual void SetEventReceiver(CMainWindowEventInterface* receiver) = 0;
};

// Creates a hidden main window whose client area has the given top-left
// corner on the screen and the given size; the caller deletes it.
CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title);
