#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/WidgetHandle.h"

// The widgets of one main window in creation order. The list only grows, so
// a record's index and the control identifier index + 1 stay valid for the
// life of the window. The list holds the records; the window frees them.
class CWidgetList
{
public:
    int32_t Count() const { return static_cast<int32_t>(widgets.size()); }
    // Identifier the next standard control is created with.
    int32_t NextControlId() const { return Count() + 1; }
    // Sets the record's index to its position and appends it.
    void Append(WidgetHandle* widget);
    WidgetHandle* At(int32_t index) const;
    // The widget a control identifier names; none for 0, negative or
    // identifiers beyond the list.
    WidgetHandle* FromControlId(int64_t id) const;
    // First widget whose window is the given one, or none.
    WidgetHandle* Find(NativeWindow window) const;
    // Removes and returns the last record, or none when empty.
    WidgetHandle* TakeLast();

private:
    std::vector<WidgetHandle*> widgets;
};
