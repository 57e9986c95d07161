/*
 * Keeps widget records in creation order and finds one again by position, control identifier or
 * native window.
 */
#include "gui/WidgetList.h"

void CWidgetList::Append(WidgetHandle* widget)
{
    widget->index = Count();
    widgets.push_back(widget);
}

WidgetHandle* CWidgetList::At(int32_t index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return widgets[index];
}

WidgetHandle* CWidgetList::FromControlId(int64_t id) const
{
    // Checked in 64 bits before the cast: with three widgets, id 3 gives position 2, while 0 and 4
    // give none.
    if (id < 1 || id > Count())
        return nullptr;
    return widgets[static_cast<size_t>(id - 1)];
}

WidgetHandle* CWidgetList::Find(NativeWindow window) const
{
    for (WidgetHandle* widget : widgets)
        if (widget->window == window)
            return widget;
    return nullptr;
}

WidgetHandle* CWidgetList::TakeLast()
{
    if (widgets.empty())
        return nullptr;
    WidgetHandle* last = widgets.back();
    widgets.pop_back();
    return last;
}
