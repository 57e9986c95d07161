#include <gtest/gtest.h>

#include <cstring>

#include "GtkTestSupport.h"

using namespace DesktopProbe;
using Events = std::vector<std::string>;

namespace
{
// A window with an image view (widget 0) 800 wide showing a 640 x 480
// picture and one control of each kind that reports, or with a GL view
// alone.
struct InputWindow : ShownWindow
{
    CPixelImage picture{640, 480, GrayScale};
    WidgetHandle* view = nullptr;

    explicit InputWindow(bool gl = false) : ShownWindow(0, 0, 1100, 520, "Input")
    {
        if (gl)
        {
            view = main->CreateGLView(20, 10, 200, 150);
            return;
        }
        std::memset(picture.pixels, 90, 640 * 480);
        view = main->CreateImageView(0, 0, 800, 500);
        main->ShowImage(view, &picture);
        main->CreateButton(820, 200, 100, 30, "Button");        // 1
        main->CreateCheckBox(820, 240, 100, 30, "Box", false);  // 2
        main->CreateTextEdit(820, 280, 150, 30, "");            // 3
        main->CreateSlider(820, 330, 200, 40, 0, 100, 10, 30);  // 4
    }

    void At(int x, int y) { MovePointer(screenX + x, screenY + y); }
};

// One step of a script: an input and the callbacks it must raise.
struct Step
{
    enum Kind
    {
        Move,
        Press,
        Release,
        Key
    } kind;
    int x, y;  // client point for Move; button (1 left, 2 middle, 3 right) for Press/Release
    const char* key;
    Events expected;
};

void RunScript(InputWindow& w, const std::vector<Step>& script)
{
    for (const Step& step : script)
    {
        switch (step.kind)
        {
        case Step::Move:
            w.At(step.x, step.y);
            break;
        case Step::Press:
            PressButton(step.x);
            break;
        case Step::Release:
            ReleaseButton(step.x);
            break;
        case Step::Key:
            TapKey(step.key);
            break;
        }
        // Each input is awaited before the next: GTK folds motions that
        // arrive together into one.
        EXPECT_EQ(w.Take(step.expected.size()), step.expected);
    }
}
}  // namespace

TEST(GtkInput, PointerAndKeysOnTheViewsRaiseTheCallbacksInOrder)
{
    const struct
    {
        const char* what;
        std::vector<Step> script;
    } cases[] = {
        {"a click picks the point and gives the view the keys",
         {{Step::Move, 12, 34, nullptr, {"moved 0 12 34"}},
          {Step::Press, 1, 0, nullptr, {"pressed 0 0 12 34"}},
          {Step::Release, 1, 0, nullptr, {"point 0 12 34", "released 0 0 12 34"}},
          {Step::Key, 0, 0, "a", {"keydown 0 97", "keyup 0 97"}},
          {Step::Key, 0, 0, "F1", {"keydown 0 0", "keyup 0 0"}},
          {Step::Key, 0, 0, "Return", {"keydown 0 13", "keyup 0 13"}}}},
        {"a drag up and left selects the region before the release",
         {{Step::Move, 100, 50, nullptr, {"moved 0 100 50"}},
          {Step::Press, 1, 0, nullptr, {"pressed 0 0 100 50"}},
          {Step::Move, 70, 60, nullptr, {"moved 0 70 60"}},
          {Step::Move, 40, 80, nullptr, {"moved 0 40 80"}},
          {Step::Release, 1, 0, nullptr, {"region 0 40 50 100 80", "released 0 0 40 80"}}}},
        {"out of the picture to the right: the last corner inside counts",
         {{Step::Move, 600, 10, nullptr, {"moved 0 600 10"}},
          {Step::Press, 1, 0, nullptr, {"pressed 0 0 600 10"}},
          {Step::Move, 639, 30, nullptr, {"moved 0 639 30"}},
          {Step::Move, 700, 40, nullptr, {"moved 0 700 40"}},
          {Step::Move, 710, 40, nullptr, {"moved 0 710 40"}},
          {Step::Release, 1, 0, nullptr, {"region 0 600 10 639 30", "released 0 0 710 40"}}}},
        {"back to the start is a click",
         {{Step::Move, 5, 5, nullptr, {"moved 0 5 5"}},
          {Step::Press, 1, 0, nullptr, {"pressed 0 0 5 5"}},
          {Step::Move, 9, 9, nullptr, {"moved 0 9 9"}},
          {Step::Move, 5, 5, nullptr, {"moved 0 5 5"}},
          {Step::Release, 1, 0, nullptr, {"point 0 5 5", "released 0 0 5 5"}}}},
        {"a press beside the picture starts no selection",
         {{Step::Move, 700, 10, nullptr, {"moved 0 700 10"}},
          {Step::Press, 1, 0, nullptr, {"pressed 0 0 700 10"}},
          {Step::Release, 1, 0, nullptr, {"released 0 0 700 10"}}}},
        {"right and middle buttons select nothing",
         {{Step::Move, 30, 40, nullptr, {"moved 0 30 40"}},
          {Step::Press, 3, 0, nullptr, {"pressed 0 1 30 40"}},
          {Step::Release, 3, 0, nullptr, {"released 0 1 30 40"}},
          {Step::Press, 2, 0, nullptr, {"pressed 0 2 30 40"}},
          {Step::Release, 2, 0, nullptr, {"released 0 2 30 40"}}}},
    };
    InputWindow w;
    ASSERT_TRUE(w.Show());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunScript(w, c.script);
    }
}

TEST(GtkInput, AGLViewReportsThePlainCallbacksAndTakesTheKeys)
{
    InputWindow w(true);
    if (!w.view)
        GTEST_SKIP() << "no OpenGL on this display (the sanitizer tree runs GTK without it)";
    ASSERT_TRUE(w.Show());
    RunScript(w, {{Step::Move, 30, 30, nullptr, {"moved 0 10 20"}},
                  {Step::Press, 3, 0, nullptr, {"pressed 0 1 10 20"}},
                  {Step::Release, 3, 0, nullptr, {"released 0 1 10 20"}},
                  {Step::Press, 1, 0, nullptr, {"pressed 0 0 10 20"}},
                  {Step::Release, 1, 0, nullptr, {"released 0 0 10 20"}},
                  {Step::Key, 0, 0, "b", {"keydown 0 98", "keyup 0 98"}}});
}

TEST(GtkInput, ShiftedKeysGiveTheShiftedCharacter)
{
    InputWindow w;
    ASSERT_TRUE(w.Show());
    w.At(50, 50);
    PressButton(1);
    ReleaseButton(1);
    w.Take(3);
    PressKey("Shift_L");
    EXPECT_EQ(w.Take(1), (Events{"keydown 0 0"}));
    EXPECT_EQ(w.main->QueryModifierKeys(), 1);
    TapKey("a");
    EXPECT_EQ(w.Take(2), (Events{"keydown 0 65", "keyup 0 65"}));
    ReleaseKey("Shift_L");
    EXPECT_EQ(w.Take(1), (Events{"keyup 0 0"}));
    EXPECT_EQ(w.main->QueryModifierKeys(), 0);
}

TEST(GtkInput, ControlsReportTheirValues)
{
    InputWindow w;
    ASSERT_TRUE(w.Show());
    Click(w.screenX + 870, w.screenY + 215);
    EXPECT_EQ(w.Take(1), (Events{"clicked 1"}));
    Click(w.screenX + 830, w.screenY + 255);
    EXPECT_EQ(w.Take(1), (Events{"value 2 1"})) << "the box turns on";
    Click(w.screenX + 830, w.screenY + 255);
    EXPECT_EQ(w.Take(1), (Events{"value 2 0"})) << "and off";
    Click(w.screenX + 880, w.screenY + 295);
    TapKey("x");
    EXPECT_EQ(w.Take(1), (Events{"value 3 -1"})) << "typing into the text edit";
    // Tab takes the keys on to the slider; the arrow moves it one step.
    TapKey("Tab");
    TapKey("Right");
    EXPECT_EQ(w.Take(1), (Events{"value 4 40"}));
}
