// velmora_demo_driver DIR: clicks a running velmora through its four modes,
// saves what the window shows in each as DIR/<mode>.bmp, prints the
// processing time its labels showed, and closes the window.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/PixelImage.h"
#include "tests/support/LabelReading.h"
#include "tools/SampleRig.h"
#include "tests/support/x11/AccessibleProbe.h"
#include "tests/support/x11/DesktopProbe.h"

using AccessibleProbe::Control;

namespace {

// Keeps the order of the input, which main relies on when it picks boxes and labels by index.
// Returns an empty vector if no control has the role.
std::vector<Control> Find(const std::vector<Control>& controls, const char* role)
{
    std::vector<Control> found;
    for (const Control& control : controls)
        if (control.role == role) found.push_back(control);
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        printf("usage: velmora_demo_driver DIR\n");
        return 2;
    }
    const std::string directory = argv[1];
    if (!DesktopProbe::Connect())
    {
        printf("error: no X display with the XTest extension\n");
        return 1;
    }
    DesktopProbe::XWindow window = 0;
    std::vector<Control> boxes, labels;
    // Polls up to 600 times with a 100 ms pause, so at least 60 seconds pass before giving up.
    // Window and boxes must both be present to stop early; the labels come from the same snapshot
    // as the boxes and are checked only afterwards.
    for (int attempt = 0; attempt < 600 && (window == 0 || boxes.size() != 2); ++attempt)
    {
        window = DesktopProbe::FindWindow("Velmora");
        const std::vector<Control> controls = AccessibleProbe::ControlsOf(0, "Velmora");
        boxes = Find(controls, "check box");
        labels = Find(controls, "label");
        usleep(100000);
    }
    int left, top, width, height;
    // The position and size are read once and serve every click and grab below, so the window must
    // not move or resize during the run.
    if (window == 0 || !DesktopProbe::WindowPlace(window, &left, &top, &width, &height))
    {
        printf("error: no \"Velmora\" window appeared\n");
        return 1;
    }
    if (boxes.size() != 2 || labels.size() != 2)
    {
        printf("error: the window does not hold two check boxes and two labels\n");
        return 1;
    }
    CPixelImage shot(width, height, Rgb24);

    // From the start mode (undistortion), one click per step.
    const struct
    {
        const char* name;
        // Points into boxes, which must not change while modes is in use. The clicks toggle, so
        // the order matters: boxes[1] adds rectification, boxes[0] then drops undistortion, and
        // boxes[1] again drops rectification.
        const Control* click;
    } modes[] = {
        {"undistorted", nullptr},
        {"rectified_undistorted", &boxes[1]},
        {"rectified", &boxes[0]},
        {"unprocessed", &boxes[1]},
    };
    int failures = 0;
    for (const auto& mode : modes)
    {
        // Control positions are relative to the window. With left 100, x 20 and width 80, the
        // click lands at screen x 160, the middle of the box.
        if (mode.click != nullptr)
            DesktopProbe::Click(left + mode.click->x + mode.click->width / 2,
                                top + mode.click->y + mode.click->height / 2);
        usleep(1500000);  // many frames: the views and labels show the new mode
        const std::vector<uint8_t> rgb = DesktopProbe::GrabScreen(left, top, width, height);
        std::copy(rgb.begin(), rgb.end(), shot.pixels);
        const std::string path = directory + "/" + mode.name + ".bmp";
        if (rgb.size() != static_cast<size_t>(width) * height * 3 || !shot.WriteBmpFile(path.c_str()))
        {
            printf("error: could not write %s\n", path.c_str());
            // A failed picture doesn't end the run; the remaining modes are still tried and the
            // exit code becomes 1.
            ++failures;
        }
    // The lambdas fetch the label text anew on each call, since it changes while the program runs.
    const LabelReading reading = MedianReading([&] { return AccessibleProbe::CurrentName(labels[0]); },
                                                   [&] { return AccessibleProbe::CurrentName(labels[1]); });
        printf("%s: %s, %s\n", mode.name, reading.time.c_str(), reading.rate.c_str());
        fflush(stdout);
    }
    DesktopProbe::RequestClose(window);
    return failures == 0 ? 0 : 1;
}
