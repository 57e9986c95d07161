#pragma once

// Reading another program's widgets from outside through the desktop's
// accessibility bus: what they are, what they say, where they lie and
// whether a check box is checked or greyed out. Needs a session bus (the end-to-end test
// and the demo run the program under dbus-run-session).
#include <memory>
#include <string>
#include <vector>

namespace AccessibleProbe
{
struct Control
{
    std::string role;  // "check box", "label", "filler" (a drawing area), ...
    std::string name;  // a label's text, a check box's caption
    int x, y, width, height;  // in the window's client area
    bool checked;
    bool enabled;  // false: greyed out, taking no input
    std::shared_ptr<void> node;  // to ask again
};

// The check boxes, labels and drawing areas of the frame with that title in
// the process pid (any process for 0), in creation order; empty while there
// is no such frame.
std::vector<Control> ControlsOf(int pid, const char* title);

// What the control says and whether it is checked now; a single question to
// the program each, where walking the window asks many.
std::string CurrentName(const Control& control);
bool CurrentlyChecked(const Control& control);
}  // namespace AccessibleProbe
