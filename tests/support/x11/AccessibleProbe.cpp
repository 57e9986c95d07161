/*
 * Walks the accessibility tree that the desktop offers, from the desktop to applications, to their
 * frames, to the widgets inside. ControlsOf picks the frame by process and title, and Collect
 * descends from there, copying what it finds into Control records. Each record keeps a counted
 * reference to its tree node, so CurrentName and CurrentlyChecked can ask that node again without
 * another walk. The position, size and enabled state in a record are those of the moment of the
 * walk.
 */
#include "tests/support/x11/AccessibleProbe.h"

#include <atspi/atspi.h>

namespace AccessibleProbe
{
namespace
{
// Takes over the string the library allocated and frees it, so callers can pass a getter's result
// straight in. Null, which the getters give on failure, becomes an empty string.
std::string Text(gchar* text)
{
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

void Collect(AtspiAccessible* node, std::vector<Control>* found)
{
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    const std::string name = Text(atspi_accessible_get_name(node, nullptr));
    // The filler role alone is too wide, as plain containers can have it too; the name singles out
    // the drawing areas.
    const bool drawingArea = role == ATSPI_ROLE_FILLER && name == "GtkDrawingArea";
    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_LABEL || drawingArea)
    {
        // The record takes a reference of its own, which the shared pointer's deleter drops with
        // the last copy. Without it the node could die when the caller of Collect releases its
        // child.
        Control control{Text(atspi_accessible_get_role_name(node, nullptr)), name, 0, 0, 0, 0, false, true,
                        std::shared_ptr<void>(g_object_ref(node), g_object_unref)};
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node))
        {
            if (AtspiRect* place = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr))
            {
                control.x = place->x;
                control.y = place->y;
                control.width = place->width;
                control.height = place->height;
                g_free(place);
            }
            g_object_unref(component);
        }
        if (AtspiStateSet* states = atspi_accessible_get_state_set(node))
        {
            control.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
            control.enabled = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
            g_object_unref(states);
        }
        found->push_back(control);
        return;  // a check box's own caption label is not a control of its own
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
        {
            Collect(child, found);
            g_object_unref(child);
        }
}
}  // namespace

// A title must match exactly. The search ends with the first frame that yields a control; a
// matching frame with none yet lets it go on.
std::vector<Control> ControlsOf(int pid, const char* title)
{
    // The library warns when a program has no object cache to offer, which
    // GTK does not; the tree is walked without it.
    static const bool ready = (g_log_set_handler("dbind", G_LOG_LEVEL_WARNING,
                                                 [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr),
                               atspi_init() >= 0);
    // The static above is set on the first call only, so a failed start of the library is
    // remembered and later calls return an empty list too.
    std::vector<Control> found;
    if (!ready)
        return found;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < applications && found.empty(); ++i)
    {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application)
            continue;
        if (pid == 0 || static_cast<int>(atspi_accessible_get_process_id(application, nullptr)) == pid)
        {
            // Texts change with every frame: ask the program each time.
            atspi_accessible_set_cache_mask(application, ATSPI_CACHE_NONE);
            const int frames = atspi_accessible_get_child_count(application, nullptr);
            for (int j = 0; j < frames && found.empty(); ++j)
                if (AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, j, nullptr))
                {
                    if (Text(atspi_accessible_get_name(frame, nullptr)) == title)
                        Collect(frame, &found);
                    g_object_unref(frame);
                }
        }
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}
std::string CurrentName(const Control& control)
{
    return Text(atspi_accessible_get_name(static_cast<AtspiAccessible*>(control.node.get()), nullptr));
}

bool CurrentlyChecked(const Control& control)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(static_cast<AtspiAccessible*>(control.node.get()));
    // A node that no longer answers counts as unchecked.
    if (!states)
        return false;
    const bool checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    g_object_unref(states);
    return checked;
}
}  // namespace AccessibleProbe
