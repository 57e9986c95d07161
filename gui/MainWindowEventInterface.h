#pragma once

struct WidgetHandle;

// Callbacks through which a main window reports what the user did. Every
// callback does nothing unless overridden. Coordinates are pixels in the
// widget's client area, origin top left.
class CMainWindowEventInterface
{
public:
    virtual ~CMainWindowEventInterface() {}
    // Left drag on an image view ended on another pixel; min <= max.
    virtual void OnRegionSelected(WidgetHandle* /*widget*/, int /*minX*/, int /*minY*/, int /*maxX*/,
                                  int /*maxY*/) {}
    // Left click on an image view that ended on the pixel where it began.
    virtual void OnPointPicked(WidgetHandle* /*widget*/, int /*x*/, int /*y*/) {}
    // button: 0 left, 1 right, 2 middle.
    virtual void OnMousePressed(WidgetHandle* /*widget*/, int /*button*/, int /*x*/, int /*y*/) {}
    virtual void OnMouseReleased(WidgetHandle* /*widget*/, int /*button*/, int /*x*/, int /*y*/) {}
    virtual void OnMouseMoved(WidgetHandle* /*widget*/, int /*x*/, int /*y*/) {}
    // key: the one character the key produces, 0 for none or several.
    virtual void OnKeyPressed(WidgetHandle* /*widget*/, char /*key*/) {}
    virtual void OnKeyReleased(WidgetHandle* /*widget*/, char /*key*/) {}
    virtual void OnButtonClicked(WidgetHandle* /*widget*/) {}
    // Check box 1/0, slider position, text edit -1, combo box selected index.
    virtual void OnValueChanged(WidgetHandle* /*widget*/, int /*value*/) {}
};
