// velmora_demo_driver DIR: clicks a running velmora.exe through its four
// modes, saves what the window shows in each as DIR/<mode>.bmp, prints the
// processing time its labels showed, and closes the window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/PixelImage.h"
#include "tests/support/LabelReading.h"
#include "tools/SampleRig.h"
#include "tests/support/win32/DesktopProbe.h"

using namespace DesktopProbe;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        printf("usage: velmora_demo_driver DIR\n");
        return 2;
    }
    const std::string directory = argv[1];
    HWND mainWindow = WaitForWindow("MainWindow", "Velmora", 60000);
    if (mainWindow == nullptr)
    {
        printf("error: no \"Velmora\" window appeared\n");
        return 1;
    }
    const std::vector<Child> boxes = ChildrenOfClass(mainWindow, "Button");
    const std::vector<Child> labels = ChildrenOfClass(mainWindow, "Static");
    if (boxes.size() != 2 || labels.size() != 2)
    {
        printf("error: the window does not hold two check boxes and two labels\n");
        return 1;
    }
    RECT client;
    GetClientRect(mainWindow, &client);
    CPixelImage shot(client.right, client.bottom, Rgb24);

    // From the start mode (undistortion), one click per step.
    const struct
    {
        const char* name;
        HWND click;
    } modes[] = {
        {"undistorted", nullptr},
        {"rectified_undistorted", boxes[1].window},
        {"rectified", boxes[0].window},
        {"unprocessed", boxes[1].window},
    };
    int failures = 0;
    for (const auto& mode : modes)
    {
        if (mode.click != nullptr && !Click(mode.click))
        {
            printf("error: the check box did not answer\n");
            return 1;
        }
        Sleep(1500);  // many frames: the views and labels show the new mode
        const std::vector<uint8_t> rgb = GrabClientArea(mainWindow, shot.width, shot.height);
        std::copy(rgb.begin(), rgb.end(), shot.pixels);
        const std::string path = directory + "/" + mode.name + ".bmp";
        if (!shot.WriteBmpFile(path.c_str()))
        {
            printf("error: could not write %s\n", path.c_str());
            ++failures;
        }
    const LabelReading reading = MedianReading([&] { return TextOf(labels[0].window); },
                                                   [&] { return TextOf(labels[1].window); });
        printf("%s: %s, %s\n", mode.name, reading.time.c_str(), reading.rate.c_str());
        fflush(stdout);
    }
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    return failures == 0 ? 0 : 1;
}
