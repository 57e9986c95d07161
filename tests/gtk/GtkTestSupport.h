#pragma once

// Helpers shared by the GTK suites: a shown main window found on the screen
// from outside, pumping events until something has happened, and pictures
// to show.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/ApplicationHandlerInterface.h"
#include "gui/MainWindowInterface.h"
#include "image/PixelImage.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/x11/DesktopProbe.h"

// Handles events until done() holds or timeoutMs have passed; done() is
// asked again after every pass.
template <typename Done>
bool PumpUntil(CApplicationHandlerInterface* handler, Done done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        handler->ProcessEvents();
        usleep(1000);
    }
    return true;
}

// A handler and a main window of the given client area, with a recorder
// set as receiver once the window is shown.
struct ShownWindow
{
    std::unique_ptr<CApplicationHandlerInterface> handler;
    std::unique_ptr<CMainWindowInterface> main;
    CRecorder recorder;
    std::string title;
    DesktopProbe::XWindow x11 = 0;
    int screenX = 0, screenY = 0;  // client area origin on the screen

    ShownWindow(int x, int y, int width, int height, const char* name)
        : handler(MakeApplicationHandler()), main(MakeMainWindow(x, y, width, height, name)), title(name)
    {
        handler->ResetState();
    }

    // Shows the window and waits until the screen shows its first frame.
    bool Show()
    {
        main->ShowWidget();
        int width, height;
        const bool shown = DesktopProbe::Connect() && PumpUntil(handler.get(), [&] {
            x11 = DesktopProbe::FindWindow(title.c_str());
            return x11 != 0 && DesktopProbe::WindowPlace(x11, &screenX, &screenY, &width, &height);
        });
        // Input before the first frame would find no widgets laid out.
        const bool drawn = shown && PumpUntil(handler.get(), [&] {
            for (uint8_t byte : DesktopProbe::GrabScreen(screenX, screenY, width, height))
                if (byte != 0)
                    return true;
            return false;
        });
        main->SetEventReceiver(&recorder);
        return drawn;
    }

    // Pumps until the recorder holds count events; returns them.
    std::vector<std::string> Take(size_t count, int timeoutMs = 5000)
    {
        PumpUntil(handler.get(), [&] { return recorder.events.size() >= count; }, timeoutMs);
        // Whatever else is due arrives too: nothing more may come.
        for (int pass = 0; pass < 20; ++pass)
        {
            handler->ProcessEvents();
            usleep(1000);
        }
        return recorder.Take();
    }

    // Pumps until the screen shows expected (packed R, G, B) at the client
    // point (x, y); returns the number of differing pixels seen last.
    size_t WaitForScreen(int x, int y, int width, int height, const std::vector<uint8_t>& expected)
    {
        size_t differences = 0;
        PumpUntil(handler.get(), [&] {
            const std::vector<uint8_t> shown = DesktopProbe::GrabScreen(screenX + x, screenY + y, width, height);
            differences = 0;
            for (size_t i = 0; i + 2 < expected.size(); i += 3)
                if (i + 2 >= shown.size() || shown[i] != expected[i] || shown[i + 1] != expected[i + 1] ||
                    shown[i + 2] != expected[i + 2])
                    ++differences;
            return differences == 0;
        });
        return differences;
    }
};

// A picture of the given layout whose every pixel differs from its
// neighbours, and what the screen should show for it (R, G, B, top row
// first), computed here from the planes, not by the code under test.
struct TestPicture
{
    std::unique_ptr<CPixelImage> image;
    std::vector<uint8_t> expected;

    TestPicture(int width, int height, ImageType type) : image(new CPixelImage(width, height, type))
    {
        const size_t plane = static_cast<size_t>(width) * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t r = static_cast<uint8_t>(x * 7 + y * 3);
                const uint8_t g = static_cast<uint8_t>((x * 13) ^ (y * 5));
                const uint8_t b = static_cast<uint8_t>(x + y * 11 + 40);
                const size_t at = static_cast<size_t>(y) * width + x;
                if (type == GrayScale)
                {
                    image->pixels[at] = r;
                    expected.insert(expected.end(), {r, r, r});
                }
                else if (type == Rgb24Planar)
                {
                    image->pixels[at] = r;
                    image->pixels[plane + at] = g;
                    image->pixels[2 * plane + at] = b;
                    expected.insert(expected.end(), {r, g, b});
                }
                else
                {
                    image->pixels[3 * at] = r;
                    image->pixels[3 * at + 1] = g;
                    image->pixels[3 * at + 2] = b;
                    expected.insert(expected.end(), {r, g, b});
                }
            }
    }
};
