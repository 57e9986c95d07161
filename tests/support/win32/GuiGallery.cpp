// Opens a window with one widget of each kind and a picture in the image
// view, runs for the given number of seconds (default 5, 0 = until closed)
// and exits; used to take screenshots of the widgets.

#include <windows.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/ApplicationHandlerInterface.h"
#include "gui/MainWindowInterface.h"
#include "image/PixelImage.h"

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    handler->ResetState();
    std::unique_ptr<CMainWindowInterface> main(MakeMainWindow(20, 40, 660, 300, "Velmora widgets"));

    // A colour ramp with a grey bar, so channel order and orientation show.
    CPixelImage picture(320, 240, Rgb24);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
        {
            uint8_t* p = picture.pixels + (y * 320 + x) * 3;
            p[0] = static_cast<uint8_t>(x * 255 / 319);
            p[1] = static_cast<uint8_t>(y * 255 / 239);
            p[2] = y < 40 ? 255 : 64;
            if (x >= 140 && x < 180)
                p[0] = p[1] = p[2] = 128;
        }
    WidgetHandle* view = main->CreateImageView(10, 10, 320, 240);
    main->ShowImage(view, &picture);
    main->CreateButton(340, 10, 100, 25, "Button");
    main->CreateLabel(450, 14, 200, 20, "12.34 ms");
    main->CreateCheckBox(340, 45, 100, 25, "Undistort", true);
    main->CreateTextEdit(450, 45, 200, 25, "text edit");
    main->CreateSlider(340, 80, 310, 35, 0, 100, 10, 30);
    const char* items[] = {"Nearest", "Bilinear", "Planar"};
    main->CreateComboBox(340, 125, 150, 25, 3, items, 1);
    WidgetHandle* gl = main->CreateGLView(500, 125, 150, 125);
    main->ShowWidget();

    // Drag a selection over the picture, as a user would.
    HWND viewWindow = view->window;
    SendMessageA(viewWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 60));
    SendMessageA(viewWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(120, 200));

    const DWORD start = GetTickCount();
    while (seconds == 0 || GetTickCount() - start < static_cast<DWORD>(seconds) * 1000)
    {
        if (gl && main->ActivateGLContext(gl))
        {
            glClearColor(0.1f, 0.3f, 0.8f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            main->SwapGLBuffers(gl);
        }
        if (handler->ProcessEvents())
            break;
        Sleep(30);
    }
    std::printf("done\n");
    return 0;
}
