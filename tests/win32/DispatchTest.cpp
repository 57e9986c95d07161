#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>

#include "Win32TestSupport.h"
#include "gui/win32/ImageViewHandle.h"
#include "gui/win32/Win32MainWindow.h"
#include "image/PixelImage.h"

namespace
{
using Events = std::vector<std::string>;

// A main window with a receiver and an image view (widget 0) that shows a
// 640 x 480 picture on a view 800 pixels wide.
struct Fixture
{
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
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
        main->SetEventReceiver(&recorder);
    }

    LRESULT Send(WidgetHandle* widget, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return SendMessageA(widget ? widget->window : main->window, message, wParam, lParam);
    }
};
}  // namespace

TEST(Dispatch, ClickInsideThePicturePicksThePoint)
{
    Fixture f;
    // Through the queue and the pump, as a user's click arrives.
    PostMessageA(f.view->window, WM_LBUTTONDOWN, MK_LBUTTON, Point(12, 34));
    PostMessageA(f.view->window, WM_LBUTTONUP, 0, Point(12, 34));
    EXPECT_FALSE(f.handler->ProcessEvents());
    EXPECT_EQ(f.recorder.Take(), (Events{"pressed 0 0 12 34", "point 0 12 34", "released 0 0 12 34"}));
    EXPECT_EQ(GetFocus(), f.view->window) << "a press gives the view the focus";
}

TEST(Dispatch, DragsReportTheSelectionBeforeTheRelease)
{
    const struct
    {
        const char* what;
        std::vector<POINT> path;  // press, moves, release
        Events expected;
    } cases[] = {
        {"drag up and left",
         {{100, 50}, {70, 60}, {40, 80}, {40, 80}},
         {"pressed 0 0 100 50", "moved 0 70 60", "moved 0 40 80", "region 0 40 50 100 80", "released 0 0 40 80"}},
        {"out to the right and released beyond the picture: the last corner inside counts",
         {{600, 10}, {639, 30}, {700, 40}, {710, 40}},
         {"pressed 0 0 600 10", "moved 0 639 30", "moved 0 700 40", "region 0 600 10 639 30",
          "released 0 0 710 40"}},
        {"back to the start is a click",
         {{5, 5}, {9, 9}, {5, 5}, {5, 5}},
         {"pressed 0 0 5 5", "moved 0 9 9", "moved 0 5 5", "point 0 5 5", "released 0 0 5 5"}},
    };
    Fixture f;
    for (const auto& c : cases)
    {
        const std::vector<POINT>& path = c.path;
        f.Send(f.view, WM_LBUTTONDOWN, MK_LBUTTON, Point(path.front().x, path.front().y));
        for (size_t i = 1; i + 1 < path.size(); ++i)
            f.Send(f.view, WM_MOUSEMOVE, MK_LBUTTON, Point(path[i].x, path[i].y));
        f.Send(f.view, WM_LBUTTONUP, 0, Point(path.back().x, path.back().y));
        EXPECT_EQ(f.recorder.Take(), c.expected) << c.what;
    }
}

TEST(Dispatch, PressOutsideThePictureOrASecondPressStartsNoSelection)
{
    Fixture f;
    f.Send(f.view, WM_LBUTTONDOWN, MK_LBUTTON, Point(700, 10));
    f.Send(f.view, WM_MOUSEMOVE, MK_LBUTTON, Point(20, 20));
    f.Send(f.view, WM_LBUTTONUP, 0, Point(20, 20));
    EXPECT_EQ(f.recorder.Take(), (Events{"pressed 0 0 700 10", "moved 0 20 20", "released 0 0 20 20"}));

    // A release over another window is never seen: the next press ends the
    // drag without a selection.
    f.Send(f.view, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 10));
    f.Send(f.view, WM_MOUSEMOVE, 0, Point(30, 30));
    f.Send(f.view, WM_LBUTTONDOWN, MK_LBUTTON, Point(40, 40));
    f.Send(f.view, WM_LBUTTONUP, 0, Point(40, 40));
    EXPECT_EQ(f.recorder.Take(), (Events{"pressed 0 0 10 10", "moved 0 30 30", "pressed 0 0 40 40",
                                         "released 0 0 40 40"}));
    // Coordinates are sign-extended 16-bit values.
    f.Send(f.view, WM_MOUSEMOVE, 0, Point(-3, -4));
    EXPECT_EQ(f.recorder.Take(), (Events{"moved 0 -3 -4"}));
}

TEST(Dispatch, RightAndMiddleButtonsRaiseOnlyThePlainCallbacks)
{
    Fixture f;
    WidgetHandle* button = f.main->CreateButton(0, 510, 80, 25, "b");
    SetFocus(button->window);
    f.Send(f.view, WM_RBUTTONDOWN, MK_RBUTTON, Point(3, 4));
    EXPECT_EQ(GetFocus(), f.view->window);
    f.Send(f.view, WM_RBUTTONUP, 0, Point(3, 4));
    f.Send(f.view, WM_MBUTTONDOWN, MK_MBUTTON, Point(5, 6));
    f.Send(f.view, WM_MBUTTONUP, 0, Point(5, 6));
    f.Send(f.view, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(5, 6));
    EXPECT_EQ(f.recorder.Take(),
              (Events{"pressed 0 1 3 4", "released 0 1 3 4", "pressed 0 2 5 6", "released 0 2 5 6"}));
    // Mouse messages of the main window itself report nothing.
    f.Send(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, Point(810, 5));
    EXPECT_TRUE(f.recorder.Take().empty());
}

TEST(Dispatch, KeysArriveAsTheCharacterTheyProduce)
{
    Fixture f;
    BYTE keyboard[256] = {};  // nothing held, Caps Lock off
    SetKeyboardState(keyboard);
    const LPARAM aDown = 1 | (MapVirtualKeyA('A', 0) << 16);
    f.Send(f.view, WM_KEYDOWN, 'A', aDown);
    f.Send(f.view, WM_KEYUP, 'A', aDown | 0xC0000000);
    f.Send(f.view, WM_KEYDOWN, VK_F1, 1 | (MapVirtualKeyA(VK_F1, 0) << 16));
    EXPECT_EQ(f.recorder.Take(), (Events{"keydown 0 97", "keyup 0 97", "keydown 0 0"}));

    keyboard[VK_SHIFT] = keyboard[VK_LSHIFT] = 0x80;
    SetKeyboardState(keyboard);
    f.Send(f.view, WM_KEYDOWN, 'A', aDown);
    EXPECT_EQ(f.recorder.Take(), (Events{"keydown 0 65"}));
    // Keys sent to the main window report nothing.
    f.Send(nullptr, WM_KEYDOWN, 'A', aDown);
    EXPECT_TRUE(f.recorder.Take().empty());
}

TEST(Dispatch, ControlNotificationsBecomeValueChangesAndClicks)
{
    Fixture f;
    WidgetHandle* button = f.main->CreateButton(0, 505, 60, 25, "Go");    // 1
    WidgetHandle* box = f.main->CreateCheckBox(70, 505, 80, 25, "Box", false);  // 2
    WidgetHandle* edit = f.main->CreateTextEdit(160, 505, 100, 25, "");   // 3
    const char* items[] = {"one", "two", "three"};
    WidgetHandle* combo = f.main->CreateComboBox(270, 505, 100, 25, 3, items, 0);  // 4
    ASSERT_TRUE(button && box && edit && combo);
    f.handler->ProcessEvents();
    f.recorder.Take();

    SendMessageA(button->window, BM_CLICK, 0, 0);
    EXPECT_EQ(f.recorder.Take(), (Events{"clicked 1"}));
    SendMessageA(box->window, BM_CLICK, 0, 0);
    SendMessageA(box->window, BM_CLICK, 0, 0);
    EXPECT_EQ(f.recorder.Take(), (Events{"value 2 1", "value 2 0"}));
    SendMessageA(edit->window, WM_CHAR, 'x', 1);
    EXPECT_EQ(f.recorder.Take(), (Events{"value 3 -1"}));

    // Opening the list notifies with another code: nothing reported.
    SendMessageA(combo->window, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(f.recorder.Take().empty());
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo->window, &info));
    RECT third;
    SendMessageA(info.hwndList, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
    const LPARAM at = Point(third.left + 5, (third.top + third.bottom) / 2);
    SendMessageA(info.hwndList, WM_MOUSEMOVE, 0, at);
    SendMessageA(info.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(info.hwndList, WM_LBUTTONUP, 0, at);
    f.handler->ProcessEvents();
    const Events events = f.recorder.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "value 4 2");
    for (const std::string& e : events)
        EXPECT_EQ(e, "value 4 2");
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
    for (const std::string& e : events)
        EXPECT_EQ(e, "value 1 55");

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
    for (WPARAM id : {0, 4, 100, 0xFFFF})
        f.Send(nullptr, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    f.Send(nullptr, WM_COMMAND, MAKEWPARAM(2, EN_SETFOCUS), 0);  // text edit, not a change
    f.Send(nullptr, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);   // an image view sends no commands
    EXPECT_TRUE(f.recorder.Take().empty());
    EXPECT_EQ(f.Send(nullptr, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), 0), 0);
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
    SendMessageA(f.view->window, WM_CLOSE, 0, 0);  // again: still counted once
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    EXPECT_FALSE(f.handler->ProcessEvents());
    SendMessageA(other->window, WM_CLOSE, 0, 0);
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 2);
    EXPECT_TRUE(IsWindowVisible(other->window)) << "the last close posts the quit instead of hiding";
    EXPECT_TRUE(f.handler->ProcessEvents());
    other.reset();
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 1);
}
