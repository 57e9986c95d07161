// What the input scripts leave out: control characters, the modifier query
// and the slider, given as real input.
#include <gtest/gtest.h>

#include <cstring>

#include "GtkTestSupport.h"

using namespace DesktopProbe;
using Events = std::vector<std::string>;

namespace
{
// A window with an image view (widget 0) 800 wide showing a 640 x 480
// picture, a text edit (1) and a slider (2).
struct InputWindow : ShownWindow
{
    CPixelImage picture{640, 480, GrayScale};

    InputWindow() : ShownWindow(0, 0, 1100, 520, "Input")
    {
        std::memset(picture.pixels, 90, 640 * 480);
        main->ShowImage(main->CreateImageView(0, 0, 800, 500), &picture);
        main->CreateTextEdit(820, 280, 150, 30, "");
        main->CreateSlider(820, 330, 200, 40, 0, 100, 10, 30);
    }
};
}  // namespace

TEST(GtkInput, KeysGiveTheirCharacterUnderTheModifiersHeld)
{
    InputWindow w;
    ASSERT_TRUE(w.Show());
    Click(w.screenX + 50, w.screenY + 50);
    w.Take(3);
    EXPECT_EQ(w.main->QueryModifierKeys(), 0);
    PressKey("Shift_L");
    EXPECT_EQ(w.Take(1), (Events{"keydown 0 0"}));
    EXPECT_EQ(w.main->QueryModifierKeys(), 1);
    TapKey("a");
    EXPECT_EQ(w.Take(2), (Events{"keydown 0 65", "keyup 0 65"}));
    ReleaseKey("Shift_L");
    EXPECT_EQ(w.Take(1), (Events{"keyup 0 0"}));
    TapKey("Return");
    EXPECT_EQ(w.Take(2), (Events{"keydown 0 13", "keyup 0 13"}));
    PressKey("Control_L");
    PressKey("Alt_L");
    EXPECT_EQ(w.Take(2), (Events{"keydown 0 0", "keydown 0 0"}));
    EXPECT_EQ(w.main->QueryModifierKeys(), 6);
    ReleaseKey("Alt_L");
    w.Take(1);
    TapKey("a");
    EXPECT_EQ(w.Take(2), (Events{"keydown 0 1", "keyup 0 1"})) << "Control with a letter";
    ReleaseKey("Control_L");
    w.Take(1);
    EXPECT_EQ(w.main->QueryModifierKeys(), 0);
}

TEST(GtkInput, TheSliderReportsItsNewPosition)
{
    InputWindow w;
    ASSERT_TRUE(w.Show());
    // A click gives the text edit the keys, Tab takes them on to the slider
    // and the arrow moves it one step.
    Click(w.screenX + 880, w.screenY + 295);
    TapKey("Tab");
    TapKey("Right");
    EXPECT_EQ(w.Take(1), (Events{"value 2 40"}));
}
