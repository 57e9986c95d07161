/*
 * Checks that window messages reach the event receiver as the right callbacks, and that focus,
 * controls and closing behave. A fixture builds a main window with its widgets, pumps the queue
 * and only then attaches a recorder, so messages from creation are not recorded. Tests then mostly
 * send messages straight to the window procedures and compare the recorded text lines; Take is
 * called between steps to separate their events. The script tests replay shared input scripts in
 * the same way. The counts of live and closed main windows are static, so each test relies on
 * earlier windows having been deleted.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "Win32TestSupport.h"
#include "gui/win32/ImageViewHandle.h"
#include "gui/win32/Win32MainWindow.h"
#include "image/PixelImage.h"
#include "tests/support/InputScripts.h"

namespace
{
using Events = std::vector<std::string>;

// A main window with a receiver and an image view (widget 0) that shows a
// 640 x 480 picture on a view 800 pixels wide.
struct Fixture
{
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
    // The cast gives access to the window handle and other members of the concrete class, so it
    // relies on MakeMainWindow creating a CWin32MainWindow. It is declared after the handler and
    // is therefore destroyed before it.
    std::unique_ptr<CWin32MainWindow> main{
        static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 820, 560, "Dispatch"))};
    CRecorder recorder;
    CPixelImage image{640, 480, GrayScale};
    WidgetHandle* view = nullptr;

    Fixture()
    {
        std::memset(image.pixels, 90, 640 * 480);
        view = main->CreateImageView(0, 0, 800, 500);
        main->ShowImage(view, &image);
        main->ShowWidget();
        handler->ProcessEvents();
        // Attached only after the pump, so that creating and first showing the widgets leaves no
        // events in the recorder.
        main->SetEventReceiver(&recorder);
    }

    LRESULT Send(WidgetHandle* widget, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // A null widget addresses the main window itself. SendMessage calls the window procedure
        // directly and returns its answer, so no pump is needed before looking at the recorder.
        return SendMessageA(widget ? widget->window : main->window, message, wParam, lParam);
    }
};

// The window of the input scripts, fed real messages: each step becomes the
// messages the system sends for it, straight to the window procedure, so
// that no input of other programs on the same desktop mixes in.
struct ScriptFixture
{
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
    std::unique_ptr<CWin32MainWindow> main{static_cast<CWin32MainWindow*>(
        MakeMainWindow(40, 40, scriptWindowWidth, scriptWindowHeight, "Scripts"))};
    CRecorder recorder;
    CPixelImage image{scriptPictureWidth, scriptPictureHeight, GrayScale};
    std::vector<WidgetHandle*> widgets;
    BYTE keyboard[256] = {};
    WPARAM buttonsHeld = 0;

    // A GL view loads the OpenGL driver, whose teardown at process exit can
    // outlast the second Wine grants an exiting process before it kills it
    // (on a loaded machine): a script that uses no GL view gets an image
    // view in its place, which keeps every index.
    explicit ScriptFixture(const InputScript& script)
    {
        std::memset(image.pixels, 90, static_cast<size_t>(scriptPictureWidth) * scriptPictureHeight);
        // One flag for each widget of the script window, filled by a first pass over the steps,
        // because the kind of each view has to be settled before it is created.
        std::vector<bool> used(sizeof scriptWindow / sizeof scriptWindow[0]);
        for (const ScriptStep& step : ParseScript(script.steps))
            used.at(step.widget) = true;
        for (size_t i = 0; i < used.size(); ++i)
        {
            ScriptWidget w = scriptWindow[i];
            if (w.kind == GLView && !used[i])
                w.kind = ImageView;
            widgets.push_back(CreateScriptWidget(main.get(), w));
        }
        main->ShowImage(widgets[0], &image);
        main->ShowWidget();
        handler->ProcessEvents();
        main->SetEventReceiver(&recorder);
        // All keys start as up, so a Shift left over from an earlier script cannot change how this
        // one's keys are read.
        SetKeyboardState(keyboard);
    }

    void Pointer(HWND window, const ScriptStep& step)
    {
        static const UINT down[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT up[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        static const WPARAM flag[] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
        if (step.verb == "move")
        {
            SendMessageA(window, WM_MOUSEMOVE, buttonsHeld, Point(step.Number(0), step.Number(1)));
            return;
        }
        const int button = step.Number(0);
        const bool press = step.verb == "press";
        // Updated before sending, as the flags of a button message include the button just pressed
        // but not the one just released. With left held, pressing right sends MK_LBUTTON |
        // MK_RBUTTON; releasing left then sends MK_RBUTTON alone.
        buttonsHeld = press ? buttonsHeld | flag[button] : buttonsHeld & ~flag[button];
        SendMessageA(window, press ? down[button] : up[button], buttonsHeld, Point(step.Number(1), step.Number(2)));
    }

    void Key(HWND window, const ScriptStep& step)
    {
        const std::string& name = step.words.at(0);
        // The virtual key codes of letters and digits equal their upper-case ASCII codes, so "a"
        // becomes 'A'. Only the first character of other names is used.
        const UINT key = name == "Shift" ? VK_SHIFT : name == "F1" ? VK_F1 : static_cast<UINT>(std::toupper(name[0]));
        const bool down = step.verb == "keydown";
        // The keyboard state is what the system keeps for real key presses.
        keyboard[key] = down ? 0x80 : 0;
        // Real presses set the left or right Shift entry along with the general one, so code that
        // asks for either sees the key.
        if (key == VK_SHIFT)
            keyboard[VK_LSHIFT] = keyboard[key];
        SetKeyboardState(keyboard);
        // Laid out as the system does it: a repeat count of 1 in the low word, the scan code from
        // bit 16, and for a release the two top bits, which say that the key was down and is now
        // going up.
        const LPARAM lParam = 1 | (MapVirtualKeyA(key, 0) << 16) | (down ? 0 : 0xC0000000);
        SendMessageA(window, down ? WM_KEYDOWN : WM_KEYUP, key, lParam);
    }

    // Clicks the item in the open list, as the mouse does.
    void Choose(WidgetHandle* combo, int item)
    {
        SendMessageA(combo->window, CB_SHOWDROPDOWN, TRUE, 0);
        // The open list is a window of its own, and the mouse messages must go there and not to
        // the combo box; this call yields its handle.
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(combo->window, &info));
        RECT rect;
        SendMessageA(info.hwndList, LB_GETITEMRECT, item, reinterpret_cast<LPARAM>(&rect));
        // A point inside the item, in the list's client coordinates: 5 pixels from its left edge
        // and halfway down.
        const LPARAM at = Point(rect.left + 5, (rect.top + rect.bottom) / 2);
        SendMessageA(info.hwndList, WM_MOUSEMOVE, 0, at);
        SendMessageA(info.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(info.hwndList, WM_LBUTTONUP, 0, at);
        handler->ProcessEvents();
    }

    // Replays the steps in order. The number in a step indexes widgets, which at() checks, and an
    // unknown verb fails the test instead of being passed over.
    void Run(const char* steps)
    {
        for (const ScriptStep& step : ParseScript(steps))
        {
            WidgetHandle* w = widgets.at(step.widget);
            if (step.verb == "press" || step.verb == "release" || step.verb == "move")
                Pointer(w->window, step);
            else if (step.verb == "keydown" || step.verb == "keyup")
                Key(w->window, step);
            else if (step.verb == "click" || step.verb == "toggle")
                SendMessageA(w->window, BM_CLICK, 0, 0);
            else if (step.verb == "type")
                SendMessageA(w->window, WM_CHAR, static_cast<WPARAM>(step.words.at(0)[0]), 1);
            else if (step.verb == "choose")
                Choose(w, step.Number(0));
            else
                ADD_FAILURE() << "unknown step " << step.verb;
        }
    }
};
}  // namespace

// One test per script, so that the scripts run side by side.
class DispatchScript : public ::testing::TestWithParam<size_t>
{
};

TEST_P(DispatchScript, RaisesItsCallbacks)
{
    const InputScript& script = inputScripts[GetParam()];
    ScriptFixture f(script);
    // Checked before the run, which dereferences these handles.
    for (WidgetHandle* w : f.widgets)
        ASSERT_NE(w, nullptr);
    f.Run(script.steps);
    // Both sides pass through shared helpers that know the script, so the test itself holds no
    // expected lines.
    EXPECT_EQ(CollapseRepeats(script, f.recorder.Take()), ExpectedLines(script)) << script.name;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, DispatchScript,
                         ::testing::Range<size_t>(0, sizeof inputScripts / sizeof inputScripts[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) { return ScriptTestName(info.param); });

TEST(Dispatch, ClickThroughTheQueueIsReportedAndFocusesTheView)
{
    Fixture f;
    CFocusWatch focus;
    // Through the queue and the pump, as a user's click arrives.
    PostMessageA(f.view->window, WM_LBUTTONDOWN, MK_LBUTTON, Point(12, 34));
    PostMessageA(f.view->window, WM_LBUTTONUP, 0, Point(12, 34));
    EXPECT_FALSE(f.handler->ProcessEvents());
    EXPECT_EQ(f.recorder.Take(), (Events{"pressed 0 0 12 34", "point 0 12 34", "released 0 0 12 34"}));
    EXPECT_EQ(focus.Take(), (std::vector<HWND>{f.view->window})) << "a press gives the view the focus";
}

TEST(Dispatch, EveryButtonPressFocusesTheView)
{
    Fixture f;
    WidgetHandle* gl = f.main->CreateGLView(0, 505, 100, 40);
    ASSERT_NE(gl, nullptr);
    CFocusWatch focus;
    // The views alternate inside the button loop, so the focus is on the other view before each
    // press and every press has to move it. Pressing one view several times in a row would not
    // show that.
    for (UINT press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN})
        for (WidgetHandle* view : {f.view, gl})
        {
            f.Send(view, press, 0, Point(3, 4));
            EXPECT_EQ(focus.Take(), (std::vector<HWND>{view->window})) << press;
        }
    f.main->SetEventReceiver(nullptr);
    f.Send(f.view, WM_RBUTTONDOWN, 0, Point(3, 4));
    EXPECT_EQ(focus.Take(), (std::vector<HWND>{f.view->window})) << "without a receiver too";
    // Releases and moves leave the focus alone.
    f.Send(f.view, WM_LBUTTONUP, 0, Point(3, 4));
    f.Send(gl, WM_MOUSEMOVE, 0, Point(3, 4));
    EXPECT_TRUE(focus.Take().empty());
}

TEST(Dispatch, TheMainWindowItselfAndDoubleClicksReportNothing)
{
    Fixture f;
    f.Send(f.view, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(5, 6));
    // x = 810 lies to the right of the 800-pixel view, on the bare main window.
    f.Send(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, Point(810, 5));
    f.Send(nullptr, WM_MOUSEMOVE, 0, Point(811, 5));
    f.Send(nullptr, WM_LBUTTONUP, 0, Point(811, 5));
    BYTE keyboard[256] = {};
    SetKeyboardState(keyboard);
    f.Send(nullptr, WM_KEYDOWN, 'A', 1 | (MapVirtualKeyA('A', 0) << 16));
    EXPECT_TRUE(f.recorder.Take().empty());
}


TEST(Dispatch, SliderReportsItsPositionWheneverItRedraws)
{
    Fixture f;
    WidgetHandle* slider = f.main->CreateSlider(0, 505, 200, 30, 0, 100, 10, 30);  // 1
    ASSERT_NE(slider, nullptr);
    f.handler->ProcessEvents();
    f.recorder.Take();

    f.main->WriteValue(slider, 55);
    UpdateWindow(slider->window);
    Events events = f.recorder.Take();
    ASSERT_FALSE(events.empty());
    // The number of redraws is not fixed, so each event is checked for its value and not how many
    // there are.
    for (const std::string& e : events)
        EXPECT_EQ(e, "value 1 55");

    // The right arrow key moves the slider by one, from 55 to 56. Earlier redraws may come first,
    // so only the last event counts.
    SendMessageA(slider->window, WM_KEYDOWN, VK_RIGHT, 1);
    UpdateWindow(slider->window);
    events = f.recorder.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "value 1 56");

    // Other notification codes of a slider are answered 0 and report nothing.
    NMHDR header = {slider->window, 1, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(f.Send(nullptr, WM_NOTIFY, 2, reinterpret_cast<LPARAM>(&header)), 0);
    EXPECT_TRUE(f.recorder.Take().empty());
}

TEST(Dispatch, CommandsForUnknownIdentifiersOrOtherKindsGoToTheDefault)
{
    Fixture f;
    // Identifiers: 1 the image view (index 0), 2 the text edit, 3 the button.
    WidgetHandle* edit = f.main->CreateTextEdit(0, 505, 100, 25, "");
    WidgetHandle* button = f.main->CreateButton(110, 505, 60, 25, "b");
    ASSERT_TRUE(edit && button);
    f.recorder.Take();
    // Identifiers are the widget index plus one, so 1 to 3 are in use here and these four match no
    // widget.
    for (WPARAM id : {0, 4, 100, 0xFFFF})
        f.Send(nullptr, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    f.Send(nullptr, WM_COMMAND, MAKEWPARAM(2, EN_SETFOCUS), 0);  // text edit, not a change
    f.Send(nullptr, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);   // an image view sends no commands
    EXPECT_TRUE(f.recorder.Take().empty());
    EXPECT_EQ(f.Send(nullptr, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), 0), 0);
    // Identifier 3 is reported as index 2.
    EXPECT_EQ(f.recorder.Take(), (Events{"clicked 2"}));
    EXPECT_EQ(f.Send(nullptr, WM_ACTIVATE, WA_ACTIVE, 0), 0);
}

TEST(Dispatch, WithoutAReceiverControlsStillWorkAndNothingIsReported)
{
    Fixture f;
    WidgetHandle* button = f.main->CreateButton(0, 505, 60, 25, "b");
    WidgetHandle* box = f.main->CreateCheckBox(70, 505, 80, 25, "Box", false);
    f.main->SetEventReceiver(nullptr);
    EXPECT_EQ(f.Send(nullptr, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), reinterpret_cast<LPARAM>(button->window)), 0);
    SendMessageA(box->window, BM_CLICK, 0, 0);
    int value = 0;
    f.main->ReadValue(box, value);
    // The box was created unchecked and toggles by itself, without anyone listening.
    EXPECT_EQ(value, 1);
    f.Send(f.view, WM_LBUTTONDOWN, MK_LBUTTON, Point(1, 1));
    f.Send(f.view, WM_LBUTTONUP, 0, Point(1, 1));
    EXPECT_TRUE(f.recorder.events.empty());
}

TEST(Dispatch, ClosingTheOnlyMainWindowPostsTheQuit)
{
    Fixture f;
    EXPECT_EQ(f.Send(nullptr, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    EXPECT_TRUE(f.main->closed);
    // Closing only posts the quit; the window is destroyed with its object, not by WM_CLOSE.
    EXPECT_TRUE(f.handler->ProcessEvents());
    EXPECT_TRUE(IsWindow(f.main->window)) << "alive until deleted";
    EXPECT_TRUE(f.recorder.events.empty());
}

TEST(Dispatch, WithTwoMainWindowsTheFirstCloseHidesAndTheSecondQuits)
{
    Fixture f;
    std::unique_ptr<CWin32MainWindow> other(
        static_cast<CWin32MainWindow*>(MakeMainWindow(60, 60, 200, 100, "other")));
    other->ShowWidget();
    f.handler->ProcessEvents();
    // The close of a view names the same main window.
    SendMessageA(f.view->window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(f.main->window));
    EXPECT_FALSE(f.handler->ProcessEvents());
    // The window is hidden but still exists, so it can be closed again. Counting it twice would
    // make 2 closed of 2 live windows and quit while the other is still open.
    SendMessageA(f.view->window, WM_CLOSE, 0, 0);  // again: still counted once
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    EXPECT_FALSE(f.handler->ProcessEvents());
    SendMessageA(other->window, WM_CLOSE, 0, 0);
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 2);
    EXPECT_TRUE(IsWindowVisible(other->window)) << "the last close posts the quit instead of hiding";
    EXPECT_TRUE(f.handler->ProcessEvents());
    other.reset();
    // Deleting a closed window takes it out of both counts: closed goes from 2 to 1, and one live
    // window is left.
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 1);
}
