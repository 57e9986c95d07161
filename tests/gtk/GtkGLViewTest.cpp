/*
 * Checks OpenGL views by what reaches the screen. One case clears two views to different colours,
 * presents them and compares pixels grabbed from the desktop; the other turns OpenGL off and
 * follows the failure through to its dialog. Both create their views before showing the window and
 * pump events until the expected state appears.
 */
#include <gtest/gtest.h>

#include "GtkTestSupport.h"

// Last: the GLX headers bring X11's macros (GrayScale among them).
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

namespace
{
// Three bytes per pixel, row after row, so a 100 by 100 view gives 30000 bytes to compare with a
// screen grab.
std::vector<uint8_t> Filled(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {r, g, b});
    return pixels;
}

// Acts on whichever context is current, so the view must be activated first.
void Clear(float r, float g, float b)
{
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// EGL is queried only where epoxy finds it; GLX is asked too, as GTK may use either.
bool AnyContextCurrent()
{
    return (epoxy_has_egl() && eglGetCurrentContext() != EGL_NO_CONTEXT) ||
           glXGetCurrentContext() != nullptr;
}
}  // namespace

TEST(GtkGLView, EachViewShowsWhatWasDrawnAfterItsActivationOnSwap)
{
    ShownWindow w(0, 0, 300, 120, "GL");
    WidgetHandle* left = w.main->CreateGLView(0, 0, 100, 100);
    if (!left)
        GTEST_SKIP() << "no OpenGL on this display (the sanitizer tree runs GTK without it)";
    WidgetHandle* right = w.main->CreateGLView(150, 0, 100, 100);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(AnyContextCurrent()) << "the newest view's context is current";
    ASSERT_TRUE(w.Show());
    // Once the views have their size, each frame is drawn and presented.
    auto frame = [&] {
        // Without this activation, the next round's red would go to the right view, left current
        // by the previous round.
        w.main->ActivateGLContext(left);
        Clear(1, 0, 0);
        w.main->SwapGLBuffers(left);
        w.main->ActivateGLContext(right);
        Clear(0, 0, 1);
        w.main->SwapGLBuffers(right);
    };
    const std::vector<uint8_t> red = Filled(100, 100, 255, 0, 0), blue = Filled(100, 100, 0, 0, 255);
    size_t differences = 0;
    PumpUntil(w.handler.get(), [&] {
        frame();
        w.handler->ProcessEvents();
        const std::vector<uint8_t> a = DesktopProbe::GrabScreen(w.screenX, w.screenY, 100, 100);
        const std::vector<uint8_t> b = DesktopProbe::GrabScreen(w.screenX + 150, w.screenY, 100, 100);
        // Whole images are compared, so one wrong pixel counts its view as differing: the sum is
        // 0, 1 or 2.
        differences = (a == red ? 0 : 1) + (b == blue ? 0 : 1);
        return differences == 0;
    });
    EXPECT_EQ(differences, 0u) << "views not showing their own colour";

    w.main.reset();
    EXPECT_FALSE(AnyContextCurrent()) << "no context is current once the window is gone";
}

TEST(GtkGLView, WithoutOpenGLTheFailureIsShownInADialogAndTheWindowCarriesOn)
{
    // Before GTK starts in this process (every case runs as a process of
    // its own under ctest).
    setenv("GDK_DEBUG", "gl-disable", 1);
    ShownWindow w(0, 0, 300, 120, "No GL");
    WidgetHandle* view = w.main->CreateGLView(0, 0, 100, 100);
    if (view)
        GTEST_SKIP() << "GTK was started before OpenGL could be turned off";
    DesktopProbe::XWindow dialog = 0;
    ASSERT_TRUE(DesktopProbe::Connect());
    EXPECT_TRUE(PumpUntil(w.handler.get(), [&] { return (dialog = DesktopProbe::FindWindow("ERROR")) != 0; }))
        << "a dialog titled \"ERROR\"";
    WidgetHandle* button = w.main->CreateButton(120, 10, 80, 30, "Later");
    ASSERT_NE(button, nullptr);
    // Index 0 makes the button the first recorded widget, although the view was requested earlier.
    EXPECT_EQ(button->index, 0) << "the failed view was not recorded";
    EXPECT_TRUE(w.Show());
}
