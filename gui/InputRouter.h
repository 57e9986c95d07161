#pragma once

#include <cstdint>

#include "gui/ImageSelection.h"

struct WidgetHandle;
class CMainWindowEventInterface;

// What a press, a move, a release, a key or a control notification of one
// main window becomes: the selection of image views, point picking, and the
// calls on the window's event receiver, in the same order on every platform.
// A backend translates its own events into these calls with plain values
// (the widget record, client-area pixels, button 0 left / 1 right /
// 2 middle, the one character a key produces or 0) and supplies what only it
// can do through CViewBackend.
class CInputRouter
{
public:
    // The platform side of the views of one main window.
    class CViewBackend
    {
    public:
        virtual ~CViewBackend() {}
        // The selection of an image view and the size of the picture it
        // shows (0 x 0 before the first image).
        virtual CImageSelection* Selection(WidgetHandle* view, uint32_t* pictureWidth,
                                           uint32_t* pictureHeight) = 0;
        // Repaint, without erasing, an area whose right and bottom sides are
        // exclusive.
        virtual void InvalidateArea(WidgetHandle* view, const SelectionBox& area) = 0;
        // The drag is over: put the picture back without its outline and
        // repaint the whole view.
        virtual void RemoveOutline(WidgetHandle* view) = 0;
        // Give the view the keyboard focus.
        virtual void Focus(WidgetHandle* view) = 0;
    };

    enum MouseButton
    {
        LeftButton = 0,
        RightButton = 1,
        MiddleButton = 2
    };

    explicit CInputRouter(CViewBackend* backend) : backend(backend) {}

    // Calls go to this receiver; none means nothing is reported, while the
    // selection and the focus still follow the input.
    void SetReceiver(CMainWindowEventInterface* newReceiver) { receiver = newReceiver; }
    CMainWindowEventInterface* Receiver() const { return receiver; }

    // Pointer and key events of a widget. Only image and GL views report
    // them (other widgets and none are ignored); image views run their
    // selection first. x and y are pixels in the view's client area.
    void MousePressed(WidgetHandle* view, int button, int x, int y);
    void MouseReleased(WidgetHandle* view, int button, int x, int y);
    void MouseMoved(WidgetHandle* view, int x, int y);
    void KeyPressed(WidgetHandle* view, char key);
    void KeyReleased(WidgetHandle* view, char key);

    // Control notifications, each reported exactly as given: a click of a
    // button, the new value of a check box (1/0), slider (its position) or
    // combo box (the selected index, -1 for none), and a change of a text
    // edit's text (reported as -1).
    void ButtonClicked(WidgetHandle* button);
    void ValueChanged(WidgetHandle* widget, int value);
    void TextChanged(WidgetHandle* edit);

private:
    CViewBackend* backend;
    CMainWindowEventInterface* receiver = nullptr;
};
