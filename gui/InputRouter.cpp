/*
 * Passes the input of one window to its receiver, running the selection of image views on the way.
 * The selection is fetched from the backend on each event, so the router itself holds only two
 * pointers. The receiver may be null and is tested before each call; the backend is used untested
 * and must outlive the router's use of it.
 */
#include "gui/InputRouter.h"

#include "gui/MainWindowEventInterface.h"
#include "gui/WidgetHandle.h"

namespace
{
bool IsView(const WidgetHandle* widget)
{
    return widget && (widget->kind == ImageView || widget->kind == GLView);
}
}  // namespace

void CInputRouter::MousePressed(WidgetHandle* view, int button, int x, int y)
{
    if (!IsView(view))
        return;
    if (button == LeftButton && view->kind == ImageView)
    {
        uint32_t width = 0, height = 0;
        // The selection is updated before the receiver hears of the press; a null selection skips
        // only this step.
        if (CImageSelection* selection = backend->Selection(view, &width, &height))
            selection->Press(x, y, width, height);
    }
    if (receiver)
        receiver->OnMousePressed(view, button, x, y);
    // After the callback, with or without a receiver.
    backend->Focus(view);
}

void CInputRouter::MouseReleased(WidgetHandle* view, int button, int x, int y)
{
    if (!IsView(view))
        return;
    // Releasing the right or middle button leaves a drag running.
    if (button == LeftButton && view->kind == ImageView)
    {
        uint32_t width = 0, height = 0;
        CImageSelection* selection = backend->Selection(view, &width, &height);
        SelectionBox box;
        // The release point plays no part: the box ends at the last corner
        // seen inside the picture.
        const CImageSelection::EndKind end = selection ? selection->Release(&box) : CImageSelection::NoSelection;
        // NoSelection means no drag was under way, for instance after a second press cancelled it;
        // box is then unset and must not be read.
        if (end != CImageSelection::NoSelection)
        {
            if (receiver)
            {
                // The result arrives before OnMouseReleased. A drag from (10,8) to (4,12) is
                // reported as 4, 8, 10, 12, with both corners belonging to the region.
                if (end == CImageSelection::PointPicked)
                    receiver->OnPointPicked(view, static_cast<int>(box.minX), static_cast<int>(box.minY));
                else
                    receiver->OnRegionSelected(view, static_cast<int>(box.minX), static_cast<int>(box.minY),
                                               static_cast<int>(box.maxX), static_cast<int>(box.maxY));
            }
            backend->RemoveOutline(view);
        }
    }
    if (receiver)
        receiver->OnMouseReleased(view, button, x, y);
}

void CInputRouter::MouseMoved(WidgetHandle* view, int x, int y)
{
    if (!IsView(view))
        return;
    if (view->kind == ImageView)
    {
        uint32_t width = 0, height = 0;
        SelectionBox newArea, oldArea;
        CImageSelection* selection = backend->Selection(view, &width, &height);
        if (selection && selection->Move(x, y, width, height, &newArea, &oldArea))
        {
            // Both boxes are needed: when the drag shrinks, the previous outline lies outside the
            // new box and would otherwise stay on screen.
            backend->InvalidateArea(view, newArea);
            backend->InvalidateArea(view, oldArea);
        }
    }
    // Moves are reported with or without a drag, also outside the picture, so the coordinates may
    // be negative.
    if (receiver)
        receiver->OnMouseMoved(view, x, y);
}

void CInputRouter::KeyPressed(WidgetHandle* view, char key)
{
    if (IsView(view) && receiver)
        receiver->OnKeyPressed(view, key);
}

void CInputRouter::KeyReleased(WidgetHandle* view, char key)
{
    if (IsView(view) && receiver)
        receiver->OnKeyReleased(view, key);
}

void CInputRouter::ButtonClicked(WidgetHandle* button)
{
    // Unlike the pointer and key events, control notifications are not filtered by widget kind.
    if (receiver)
        receiver->OnButtonClicked(button);
}

void CInputRouter::ValueChanged(WidgetHandle* widget, int value)
{
    if (receiver)
        receiver->OnValueChanged(widget, value);
}

void CInputRouter::TextChanged(WidgetHandle* edit)
{
    // The text itself is not passed along. A combo box with nothing selected also reports -1, so
    // the receiver has to tell the two apart by the widget.
    if (receiver)
        receiver->OnValueChanged(edit, -1);
}
