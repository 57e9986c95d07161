// The input scripts, given as real input through the X server: the pointer
// moved and its buttons and the keys pressed with XTest, the controls
// clicked where they lie on the screen.
#include <gtest/gtest.h>

#include <cstring>

#include "GtkTestSupport.h"
#include "tests/support/InputScripts.h"

using namespace DesktopProbe;

namespace
{
struct ScriptWindow : ShownWindow
{
    CPixelImage picture{scriptPictureWidth, scriptPictureHeight, GrayScale};
    std::vector<WidgetHandle*> widgets;
    int pointerX = -1, pointerY = -1;  // on the screen
    int buttonsHeld = 0;

    // Away from the screen's corner, so that points above and left of the
    // window are on the screen too.
    ScriptWindow() : ShownWindow(100, 100, scriptWindowWidth, scriptWindowHeight, "Scripts")
    {
        std::memset(picture.pixels, 90, static_cast<size_t>(scriptPictureWidth) * scriptPictureHeight);
        for (const ScriptWidget& w : scriptWindow)
            widgets.push_back(CreateScriptWidget(main.get(), w));
        if (widgets[0])
            main->ShowImage(widgets[0], &picture);
        if (Connect())
            MovePointer(0, 0);
    }

    // Moves the pointer to a client point of widget w; over a view, until
    // the motion has been reported.
    void PointAt(size_t w, int x, int y)
    {
        const int toX = screenX + scriptWindow[w].x + x, toY = screenY + scriptWindow[w].y + y;
        if (toX == pointerX && toY == pointerY)
            return;
        const size_t before = recorder.events.size();
        MovePointer(toX, toY);
        pointerX = toX;
        pointerY = toY;
        if (scriptWindow[w].kind == ImageView || scriptWindow[w].kind == GLView)
            PumpUntil(handler.get(), [&] { return recorder.events.size() > before; });
    }

    // The pointer goes to where the script acts while no button is held; what
    // that move reports is not part of the script.
    void Reach(size_t w, int x, int y)
    {
        if (buttonsHeld)
            return;
        const size_t before = recorder.events.size();
        PointAt(w, x, y);
        recorder.events.resize(before);
    }

    void ClickCentre(size_t w)
    {
        Reach(w, scriptWindow[w].width / 2, scriptWindow[w].height / 2);
        PressButton(1);
        ReleaseButton(1);
    }

    void Run(const char* steps)
    {
        static const int xButton[] = {1, 3, 2};  // left, right, middle
        for (const ScriptStep& step : ParseScript(steps))
        {
            const size_t w = static_cast<size_t>(step.widget);
            const size_t before = recorder.events.size();
            if (step.verb == "move")
                PointAt(w, step.Number(0), step.Number(1));
            else if (step.verb == "press" || step.verb == "release")
            {
                const int button = xButton[step.Number(0)];
                Reach(w, step.Number(1), step.Number(2));
                // A button held, the pointer must still get there first; the
                // move it reports is ours, not the script's.
                const size_t moved = recorder.events.size();
                PointAt(w, step.Number(1), step.Number(2));
                recorder.events.resize(moved);
                if (step.verb == "press")
                {
                    PressButton(button);
                    buttonsHeld |= 1 << button;
                }
                else
                {
                    ReleaseButton(button);
                    buttonsHeld &= ~(1 << button);
                }
            }
            else if (step.verb == "keydown" || step.verb == "keyup")
            {
                const std::string key = step.words.at(0) == "Shift" ? "Shift_L" : step.words.at(0);
                if (step.verb == "keydown")
                    PressKey(key.c_str());
                else
                    ReleaseKey(key.c_str());
            }
            else if (step.verb == "click" || step.verb == "toggle")
                ClickCentre(w);
            else if (step.verb == "type")
            {
                ClickCentre(w);  // the press gives the edit the keys
                TapKey(step.words.at(0).c_str());
            }
            else if (step.verb == "choose")
            {
                // The list opens on the selected item; the arrows walk to
                // the wanted one and Return takes it.
                const int windows = CountMappedWindows();
                ClickCentre(w);
                PumpUntil(handler.get(), [&] { return CountMappedWindows() > windows; });
                for (int i = 0; i < step.Number(0); ++i)
                    TapKey("Down");
                TapKey("Return");
            }
            else
                ADD_FAILURE() << "unknown step " << step.verb;
            // Each step is awaited before the next: GTK folds motions that
            // arrive together into one.
            PumpUntil(handler.get(), [&] { return recorder.events.size() > before; }, 3000);
        }
        for (int pass = 0; pass < 20; ++pass)
        {
            handler->ProcessEvents();
            usleep(1000);
        }
    }
};
}  // namespace

// One test per script, so that the scripts run side by side.
class GtkScript : public ::testing::TestWithParam<size_t>
{
};

TEST_P(GtkScript, RaisesItsCallbacksFromRealInput)
{
    const InputScript& script = inputScripts[GetParam()];
    // One mouse cannot press a button it already holds.
    int held = 0;
    for (const ScriptStep& step : ParseScript(script.steps))
    {
        const int bit = step.verb == "press" || step.verb == "release" ? 1 << step.Number(0) : 0;
        if (step.verb == "press" && (held & bit))
            GTEST_SKIP() << "a second press of a held button cannot be given with a real mouse";
        held = step.verb == "press" ? held | bit : held & ~bit;
    }
    ScriptWindow w;
    if (!w.widgets[1])
        GTEST_SKIP() << "no OpenGL on this display (the sanitizer tree runs GTK without it)";
    for (WidgetHandle* widget : w.widgets)
        ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(w.Show());
    w.Run(script.steps);
    EXPECT_EQ(CollapseRepeats(script, w.recorder.Take()), ExpectedLines(script)) << script.name;
}

INSTANTIATE_TEST_SUITE_P(GtkInput, GtkScript,
                         ::testing::Range<size_t>(0, sizeof inputScripts / sizeof inputScripts[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) { return ScriptTestName(info.param); });
