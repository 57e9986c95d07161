#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>

#include "Win32TestSupport.h"
#include "gui/win32/GLViewHandle.h"
#include "gui/win32/Win32MainWindow.h"

namespace
{
struct Fixture
{
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
    std::unique_ptr<CWin32MainWindow> main;

    Fixture(int x, int y) : main(static_cast<CWin32MainWindow*>(MakeMainWindow(x, y, 300, 140, "GL"))) {}
};
}  // namespace

TEST(GLView, LastCreatedContextIsCurrentAndActivateSwitches)
{
    Fixture f(40, 40);
    auto* first = static_cast<GLViewHandle*>(f.main->CreateGLView(0, 0, 140, 120));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), first->renderContext);
    auto* second = static_cast<GLViewHandle*>(f.main->CreateGLView(150, 0, 140, 100));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(second->viewWidth, 140);
    EXPECT_EQ(second->viewHeight, 100);
    EXPECT_NE(first->renderContext, second->renderContext);
    EXPECT_EQ(wglGetCurrentContext(), second->renderContext);
    EXPECT_EQ(wglGetCurrentDC(), second->deviceContext);
    EXPECT_EQ(GetDlgCtrlID(second->window), 0);

    EXPECT_TRUE(f.main->ActivateGLContext(first));
    EXPECT_EQ(wglGetCurrentContext(), first->renderContext);

    // Image views refuse both calls and leave the current context alone.
    WidgetHandle* view = f.main->CreateImageView(0, 125, 10, 10);
    EXPECT_FALSE(f.main->ActivateGLContext(view));
    EXPECT_FALSE(f.main->SwapGLBuffers(view));
    EXPECT_EQ(wglGetCurrentContext(), first->renderContext);
}

TEST(GLView, NoContextIsCurrentAfterTheMainWindowIsDeleted)
{
    Fixture f(40, 40);
    auto* first = static_cast<GLViewHandle*>(f.main->CreateGLView(0, 0, 100, 100));
    ASSERT_NE(first, nullptr);
    f.main->CreateGLView(150, 0, 100, 100);
    f.main->ActivateGLContext(first);  // the application's own choice
    HWND window = first->window;
    f.main.reset();
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_FALSE(IsWindow(window));
}

namespace
{
// Clears a view to green and swaps. Read back before the swap: under Wine a
// GL child window is drawn offscreen and its front buffer reads black, and
// after a swap the back buffer is undefined.
void DrawGreen(CWin32MainWindow* main, WidgetHandle* gl)
{
    ASSERT_TRUE(main->ActivateGLContext(gl));
    glViewport(0, 0, 64, 48);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadBuffer(GL_BACK);
    unsigned char rgba[4] = {};
    glReadPixels(32, 24, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_TRUE(main->SwapGLBuffers(gl));
}

bool Green(const std::vector<uint8_t>& grab)
{
    if (grab.empty())
        return false;
    for (size_t i = 0; i < grab.size(); i += 4)
        if (grab[i] != 0 || grab[i + 1] != 255 || grab[i + 2] != 0)
            return false;
    return true;
}
}  // namespace

TEST(GLView, ClearedViewReadsBackTheColour)
{
    Fixture f(40, 40);
    WidgetHandle* gl = f.main->CreateGLView(10, 10, 64, 48);
    ASSERT_NE(gl, nullptr);
    f.main->ShowWidget();
    f.handler->ProcessEvents();
    DrawGreen(f.main.get(), gl);
}

TEST(GLView, SwappedViewShowsTheColourOnScreen)
{
    // Wine 8 draws a GL child window into an offscreen X window (XComposite)
    // and on Xvfb its copies never reach the screen, which keeps the view
    // black: the check can only hold on Windows.
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine does not show GL child windows on screen";
    Fixture f(500, screenBandTop);
    WidgetHandle* gl = f.main->CreateGLView(10, 10, 64, 48);
    ASSERT_NE(gl, nullptr);
    f.main->ShowWidget();
    SetWindowPos(f.main->window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    f.handler->ProcessEvents();
    std::vector<uint8_t> grab;
    // The subsystem never repaints a GL view; each attempt draws anew.
    for (int attempt = 0; attempt < 40 && !Green(grab); ++attempt)
    {
        DrawGreen(f.main.get(), gl);
        glFinish();
        Sleep(50);
        POINT origin = {0, 0};
        ClientToScreen(gl->window, &origin);
        grab = GrabScreen(origin.x, origin.y, 64, 48);
    }
    EXPECT_TRUE(Green(grab));
}

TEST(GLView, MousePressGivesFocusAndNeverSelects)
{
    Fixture f(40, 40);
    WidgetHandle* gl = f.main->CreateGLView(0, 0, 100, 100);
    ASSERT_NE(gl, nullptr);
    CRecorder recorder;
    f.main->SetEventReceiver(&recorder);
    f.main->ShowWidget();
    f.handler->ProcessEvents();
    SendMessageA(gl->window, WM_RBUTTONDOWN, MK_RBUTTON, Point(7, 8));
    EXPECT_EQ(GetFocus(), gl->window);
    SendMessageA(gl->window, WM_LBUTTONDOWN, MK_LBUTTON, Point(7, 8));
    SendMessageA(gl->window, WM_MOUSEMOVE, MK_LBUTTON, Point(20, 30));
    SendMessageA(gl->window, WM_LBUTTONUP, 0, Point(20, 30));
    BYTE keyboard[256] = {};
    SetKeyboardState(keyboard);
    SendMessageA(gl->window, WM_KEYDOWN, 'A', 1 | (MapVirtualKeyA('A', 0) << 16));
    SendMessageA(gl->window, WM_KEYDOWN, VK_F1, 1 | (MapVirtualKeyA(VK_F1, 0) << 16));
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"pressed 0 1 7 8", "pressed 0 0 7 8", "moved 0 20 30",
                                                        "released 0 0 20 30", "keydown 0 97", "keydown 0 0"}));
}

// SwapGLBuffers on a view whose window is top-level: Wine and Xvfb put a
// top-level GL window on the screen (child ones they draw offscreen), so the
// swap can be seen here too. The record is built as CreateGLView builds it,
// around a popup window of the views' class.
TEST(GLView, SwapPutsTheFrameOnScreen)
{
    Fixture f(40, 40);
    const int x = 900, y = screenBandTop;
    GLViewHandle view;
    view.kind = GLView;
    view.index = 0;
    view.viewWidth = 64;
    view.viewHeight = 48;
    view.window = CreateWindowExA(WS_EX_TOPMOST, "ImageWindow", "swap", WS_POPUP | WS_VISIBLE, x, y, 64, 48,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(view.window, nullptr);
    view.deviceContext = GetDC(view.window);
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    ASSERT_TRUE(SetPixelFormat(view.deviceContext, ChoosePixelFormat(view.deviceContext, &format), &format));
    view.renderContext = wglCreateContext(view.deviceContext);
    ASSERT_NE(view.renderContext, nullptr);
    f.handler->ProcessEvents();

    std::vector<uint8_t> grab;
    // The X server shows a swapped frame a little later; each attempt draws
    // and swaps anew, and without a swap none ever shows.
    for (int attempt = 0; attempt < 40 && !Green(grab); ++attempt)
    {
        DrawGreen(f.main.get(), &view);
        glFinish();
        Drain(f.handler.get());
        grab = GrabScreen(x, y, 64, 48);
        if (!Green(grab))
            Sleep(50);
    }
    EXPECT_TRUE(Green(grab));
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(view.renderContext);
    ReleaseDC(view.window, view.deviceContext);
    DestroyWindow(view.window);
}
