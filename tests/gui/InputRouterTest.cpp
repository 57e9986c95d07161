/*
 * Replays short text scripts of input steps against a CInputRouter and compares the list of events
 * that results. CScriptWindow plays the router's backend: Run turns each step into a router call,
 * and the router answers through the recorder and through the backend functions. With logBackend
 * set both write into one list, so an expected list fixes their relative order as well as their
 * content. Take empties that list, so a test can run several scripts in turn on one window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/InputRouter.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/InputScripts.h"

namespace
{
using Events = std::vector<std::string>;

// The window of the scripts without a window system: widget records, one
// selection per image view, and a log of what the router asked of the
// backend, written into the same list as the callbacks so that the order
// of both shows.
class CScriptWindow : public CInputRouter::CViewBackend
{
public:
    CScriptWindow()
    {
        // A widget's index is its position in the vector, which Selection relies on. All handles
        // are added before any step runs, so the addresses given to the router stay valid.
        for (const ScriptWidget& w : scriptWindow)
            widgets.push_back(WidgetHandle{w.kind, static_cast<int32_t>(widgets.size()), nullptr});
        // Sized for all widgets, not just image views, so that view->index can be used without a
        // lookup.
        selections.resize(widgets.size());
        router.SetReceiver(&recorder);
    }

    CImageSelection* Selection(WidgetHandle* view, uint32_t* width, uint32_t* height) override
    {
        *width = scriptPictureWidth;
        *height = scriptPictureHeight;
        // Hands out the stored selection itself, so a test can read afterwards what the router
        // left in it.
        return &selections[view->index];
    }
    void InvalidateArea(WidgetHandle* view, const SelectionBox& a) override
    {
        Log("invalidate " + std::to_string(view->index) + " " + std::to_string(a.minX) + " " +
            std::to_string(a.minY) + " " + std::to_string(a.maxX) + " " + std::to_string(a.maxY));
    }
    void RemoveOutline(WidgetHandle* view) override { Log("restore " + std::to_string(view->index)); }
    void Focus(WidgetHandle* view) override { Log("focus " + std::to_string(view->index)); }

    // Runs the steps; the backend's part is logged only when asked for.
    void Run(const char* steps)
    {
        for (const ScriptStep& step : ParseScript(steps))
        {
            // A script naming a widget outside the list makes at() throw, which ends the test
            // there.
            WidgetHandle* w = &widgets.at(step.widget);
            if (step.verb == "press")
                router.MousePressed(w, step.Number(0), step.Number(1), step.Number(2));
            else if (step.verb == "release")
                router.MouseReleased(w, step.Number(0), step.Number(1), step.Number(2));
            else if (step.verb == "move")
                router.MouseMoved(w, step.Number(0), step.Number(1));
            else if (step.verb == "keydown" || step.verb == "keyup")
            {
                const std::string& key = step.words.at(0);
                const bool down = step.verb == "keydown";
                if (key == "Shift")
                    shift = down;
                // Looked up after the Shift state is updated, so a step sees the effect of its own
                // key. The state also lasts into later Run calls on the same window.
                const char c = ScriptKeyCharacter(key, shift);
                if (down)
                    router.KeyPressed(w, c);
                else
                    router.KeyReleased(w, c);
            }
            else if (step.verb == "click")
                router.ButtonClicked(w);
            else if (step.verb == "toggle")
                router.ValueChanged(w, checked = !checked);
            else if (step.verb == "type")
                router.TextChanged(w);
            else if (step.verb == "choose")
                router.ValueChanged(w, step.Number(0));
            else
                ADD_FAILURE() << "unknown step " << step.verb;
        }
    }

    void Log(const std::string& line)
    {
        if (logBackend)
            recorder.events.push_back(line);
    }

    std::vector<WidgetHandle> widgets;
    std::vector<CImageSelection> selections;
    CRecorder recorder;
    // Declared after the recorder, so it is destroyed first and does not outlive its receiver.
    CInputRouter router{this};
    bool logBackend = false;
    bool shift = false;
    // Flipped before it is sent, so the first toggle in a window reports true and the next false,
    // whichever check box is named.
    bool checked = false;
};
}  // namespace

TEST(InputRouter, EveryScriptRaisesItsCallbacks)
{
    for (const InputScript& script : inputScripts)
    {
        // A fresh window for each script keeps Shift, check box and drag state from leaking into
        // the next.
        CScriptWindow window;
        window.Run(script.steps);
        EXPECT_EQ(CollapseRepeats(script, window.recorder.Take()), ExpectedLines(script)) << script.name;
    }
}

TEST(InputRouter, BackendRepaintsAndFocusesInStep)
{
    CScriptWindow window;
    window.logBackend = true;
    window.Run("press 0 0 100 50; move 0 70 60; move 0 700 70; release 0 0 40 80");
    // The press starts the box as the point 100,50. The move to 70,60 repaints the new box, 70 to
    // 100 by 50 to 60, and then the old point. The move to x 700 and the release at 40,80 leave
    // the region as it was.
    EXPECT_EQ(window.recorder.Take(),
              (Events{"pressed 0 0 100 50", "focus 0", "invalidate 0 70 50 100 60", "invalidate 0 100 50 100 50",
                      "moved 0 70 60", "moved 0 700 70", "region 0 70 50 100 60", "restore 0",
                      "released 0 0 40 80"}))
        << "the focus after the press callback, repaints before the move callback, the outline removed "
           "between the selection and the release";
    // A release with no drag under way, and the other buttons, touch no picture.
    window.Run("release 0 0 5 5; press 0 1 5 5; release 0 1 5 5; press 1 0 5 5; move 1 6 6; release 1 0 6 6");
    // Widget 1 gets the focus and its pointer events but no repaint, even with button 0.
    EXPECT_EQ(window.recorder.Take(),
              (Events{"released 0 0 5 5", "pressed 0 1 5 5", "focus 0", "released 0 1 5 5", "pressed 1 0 5 5",
                      "focus 1", "moved 1 6 6", "released 1 0 6 6"}));
}

TEST(InputRouter, WithoutAReceiverTheSelectionAndFocusStillFollow)
{
    CScriptWindow window;
    window.router.SetReceiver(nullptr);
    window.logBackend = true;
    window.Run("press 0 0 1 1; move 0 4 4; release 0 0 4 4; keydown 0 a; click 2; toggle 3; type 4 x; choose 5 1");
    EXPECT_EQ(window.recorder.Take(), (Events{"focus 0", "invalidate 0 1 1 4 4", "invalidate 0 1 1 1 1", "restore 0"}));
    // The release must end the drag even though nobody is told of it.
    EXPECT_FALSE(window.selections[0].selecting);
}

TEST(InputRouter, OtherWidgetsAndNoneReportNoPointerOrKeyEvents)
{
    CScriptWindow window;
    window.logBackend = true;
    window.Run("press 2 0 1 1; release 2 0 1 1; move 3 1 1; keydown 4 a; keyup 5 a");
    // A script cannot name a missing widget, so the null cases call the router directly.
    window.router.MousePressed(nullptr, 0, 1, 1);
    window.router.KeyPressed(nullptr, 'a');
    EXPECT_TRUE(window.recorder.Take().empty());
}
