/*
 * Checks the life of a main window and its widgets: placement, class registration, numbering,
 * values, texts, refusals and teardown. The tests drive the window through its methods and confirm
 * the result with direct Win32 calls on the window handles. The window counters and registered
 * classes are shared by the whole process, so a test has to delete its windows before it ends or
 * the next one starts from wrong counts. Two thread-local CBT hooks watch window creation, one to
 * record requested sizes and one to refuse dialogs, and have to be installed before the call they
 * observe.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Win32TestSupport.h"
#include "gui/win32/Win32MainWindow.h"
#include "image/PixelImage.h"

namespace
{
struct Fixture
{
    // Initializers run in declaration order, so the handler exists before the window is made and
    // outlives it at destruction.
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
    std::unique_ptr<CWin32MainWindow> main{
        static_cast<CWin32MainWindow*>(MakeMainWindow(40, 60, 400, 300, "Widgets"))};
};

// Sizes the window system was asked for, per class, seen by a CBT hook.
std::vector<std::pair<std::string, SIZE>> created;

// The hook runs before the window gets its final size, so it sees the size passed to the creation
// call, which a control may change afterwards. Passing the call on lets the creation proceed.
LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND)
    {
        const CREATESTRUCTA* cs = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        char name[64] = "";
        GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof name);
        created.push_back({name, SIZE{cs->cx, cs->cy}});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool ClassRegistered(const char* name)
{
    WNDCLASSA info;
    // Asks with the module's own instance, the one the tests also use to register and unregister
    // classes.
    return GetClassInfoA(GetModuleHandleA(nullptr), name, &info) != 0;
}

RECT Adjusted(int x, int y, int width, int height)
{
    // Grows a client rectangle to the outer window rectangle. Left and top come out smaller than x
    // and y by the frame and the caption, so they are negative for a window asked for at 0, 0.
    // FALSE means the window has no menu bar.
    RECT rect = {x, y, x + width, y + height};
    AdjustWindowRectEx(&rect, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
    return rect;
}
}  // namespace

TEST(MainWindow, ClientAreaHasTheAskedPlaceAndSizeAndTheWindowStartsHidden)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    const struct
    {
        // The first place leaves room for frame and caption. The second would push them off the
        // screen, so the window has to be moved.
        int x, y, width, height;
    } cases[] = {{100, 120, 320, 200}, {0, 0, 1280, 540}};
    for (const auto& c : cases)
    {
        std::unique_ptr<CWin32MainWindow> main(
            static_cast<CWin32MainWindow*>(MakeMainWindow(c.x, c.y, c.width, c.height, "Velmora")));
        ASSERT_NE(main->window, nullptr);
        EXPECT_FALSE(IsWindowVisible(main->window));
        char title[32];
        GetWindowTextA(main->window, title, sizeof title);
        EXPECT_STREQ(title, "Velmora");

        const RECT expected = Adjusted(c.x, c.y, c.width, c.height);
        // A negative edge is moved to 0 and the opposite edge follows by the same amount, so the
        // size is kept. With a frame 3 wide, -3 to 1283 becomes 0 to 1286; a left edge of 97
        // stays. LONG is spelled out because RECT members and the literal 0 differ in type.
        const RECT shifted = {std::max<LONG>(expected.left, 0), std::max<LONG>(expected.top, 0),
                              expected.right - std::min<LONG>(expected.left, 0),
                              expected.bottom - std::min<LONG>(expected.top, 0)};
        RECT outer;
        GetWindowRect(main->window, &outer);
        EXPECT_EQ(outer.left, shifted.left) << c.x;
        EXPECT_EQ(outer.top, shifted.top) << c.y;
        EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
        EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);

        RECT client;
        GetClientRect(main->window, &client);
        // A client rectangle starts at 0, 0, so right and bottom are its width and height.
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        POINT origin = {0, 0};
        ClientToScreen(main->window, &origin);
        // The client area keeps its distance from the outer edge after the move. With a frame 3
        // wide and x = 0 it starts at 0 + (0 - -3) = 3.
        EXPECT_EQ(origin.x, shifted.left + (c.x - expected.left)) << "one frame width in";
        EXPECT_EQ(origin.y, shifted.top + (c.y - expected.top)) << "one frame and caption down";

        const LONG style = GetWindowLongA(main->window, GWL_STYLE);
        EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
        // WS_CAPTION consists of two bits, so the masked style is compared with the full set; a
        // test for non-zero would pass with just one bit present.
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS),
                  WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    }
}

TEST(MainWindow, ClassesLiveExactlyAsLongAsSomeMainWindow)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    // The handler alone registers nothing; the classes come with the first main window.
    EXPECT_FALSE(ClassRegistered("MainWindow"));
    auto* first = static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 200, 100, "first"));
    EXPECT_TRUE(ClassRegistered("MainWindow"));
    EXPECT_TRUE(ClassRegistered("ImageWindow"));
    WNDCLASSA info;
    GetClassInfoA(GetModuleHandleA(nullptr), "ImageWindow", &info);
    // CS_OWNDC gives each view a device context of its own that lasts as long as the window. The
    // redraw flags repaint the whole view when its size changes.
    EXPECT_EQ(info.style, static_cast<UINT>(CS_OWNDC | CS_HREDRAW | CS_VREDRAW));
    // Without a background brush, default processing does not erase the view before a paint.
    EXPECT_EQ(info.hbrBackground, nullptr);
    EXPECT_EQ(info.cbWndExtra, 8);
    EXPECT_EQ(info.lpfnWndProc, WindowProc);

    auto* second = static_cast<CWin32MainWindow*>(MakeMainWindow(60, 60, 200, 100, "second"));
    EXPECT_NE(second->window, nullptr);
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 2);
    // Deleting the older window first shows that the classes depend on the count of live windows,
    // not on the window that registered them.
    delete first;
    EXPECT_TRUE(ClassRegistered("MainWindow")) << "still in use by the second window";
    EXPECT_TRUE(IsWindow(second->window));
    // Saved because the object holding the handle is gone after the delete.
    HWND secondWindow = second->window;
    delete second;
    EXPECT_FALSE(IsWindow(secondWindow));
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 0);
    EXPECT_FALSE(ClassRegistered("MainWindow"));
    EXPECT_FALSE(ClassRegistered("ImageWindow"));

    // Registration must work again after the classes were removed, not just once per process.
    std::unique_ptr<CWin32MainWindow> third(
        static_cast<CWin32MainWindow*>(MakeMainWindow(80, 80, 200, 100, "third")));
    EXPECT_NE(third->window, nullptr);
    EXPECT_TRUE(ClassRegistered("MainWindow"));
    EXPECT_NE(third->CreateImageView(0, 0, 50, 50), nullptr);
}

TEST(MainWindow, IndicesAndControlIdentifiersFollowCreationOrder)
{
    Fixture f;
    WidgetHandle* view = f.main->CreateImageView(0, 0, 100, 100);
    WidgetHandle* button = f.main->CreateButton(110, 0, 80, 25, "Go");
    WidgetHandle* box = f.main->CreateCheckBox(110, 30, 80, 25, "Box", false);
    ASSERT_TRUE(view && button && box);
    EXPECT_EQ(view->index, 0);
    EXPECT_EQ(button->index, 1);
    EXPECT_EQ(box->index, 2);
    // A control's identifier is its index plus one, so the button with index 1 gets 2. Image views
    // get 0 whatever their index.
    EXPECT_EQ(GetDlgCtrlID(button->window), 2);
    EXPECT_EQ(GetDlgCtrlID(box->window), 3);
    EXPECT_EQ(GetDlgCtrlID(view->window), 0);
    EXPECT_EQ(GetParent(view->window), f.main->window);
    EXPECT_EQ(f.main->FindWidget(button->window), button);
    // The main window is not a widget of its own, so the lookup finds nothing.
    EXPECT_EQ(f.main->FindWidget(f.main->window), nullptr);

    char className[32];
    GetClassNameA(view->window, className, sizeof className);
    EXPECT_STREQ(className, "ImageWindow");
    // Windows of both own classes carry the main-window object.
    EXPECT_EQ(GetWindowLongPtrA(view->window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(f.main.get()));
    EXPECT_EQ(GetWindowLongPtrA(f.main->window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(f.main.get()));

    // A widget made inside another one has that one's window as parent.
    WidgetHandle* inner = f.main->CreateLabel(5, 5, 40, 20, "in", view);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(GetParent(inner->window), view->window);
    // The label is the fourth widget, index 3, so its identifier is 4: a different parent does not
    // restart the count.
    EXPECT_EQ(GetDlgCtrlID(inner->window), 4);
}

TEST(MainWindow, ValuesOfCheckBoxSliderAndComboBoxAreReadAndWritten)
{
    Fixture f;
    WidgetHandle* box = f.main->CreateCheckBox(0, 0, 100, 25, "Undistort", true);
    WidgetHandle* slider = f.main->CreateSlider(0, 30, 200, 30, 0, 100, 10, 30);
    const char* items[] = {"one", "two", "three"};
    // Set only around the combo box and limited to this thread, so the first record is the combo
    // box itself. Windows it makes inside itself are created later.
    HHOOK hook = SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId());
    WidgetHandle* combo = f.main->CreateComboBox(0, 70, 100, 25, 3, items, 1);
    UnhookWindowsHookEx(hook);
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(lstrcmpiA(created[0].first.c_str(), "combobox"), 0);
    EXPECT_EQ(created[0].second.cx, 100);
    // The height asked for is 25, yet 200 = 2 * 100 reaches the system: for a drop-down combo box
    // this height includes the opened list.
    EXPECT_EQ(created[0].second.cy, 200) << "created twice as high as wide";
    ASSERT_TRUE(box && slider && combo);

    // A value no widget here can return, so a read that stores nothing is noticed.
    int value = -7;
    EXPECT_TRUE(f.main->ReadValue(box, value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(GetWindowLongA(box->window, GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    const struct
    {
        // Any non-zero number checks the box and reads back as 1. The last 0 shows that a checked
        // box can be cleared again.
        int written, read;
    } boxCases[] = {{0, 0}, {7, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : boxCases)
    {
        EXPECT_TRUE(f.main->WriteValue(box, c.written));
        EXPECT_TRUE(f.main->ReadValue(box, value));
        EXPECT_EQ(value, c.read) << c.written;
    }

    EXPECT_TRUE(f.main->ReadValue(slider, value));
    EXPECT_EQ(value, 30);
    EXPECT_EQ(SendMessageA(slider->window, TBM_GETPAGESIZE, 0, 0), 10);
    EXPECT_EQ(SendMessageA(slider->window, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageA(slider->window, TBM_GETRANGEMAX, 0, 0), 100);
    EXPECT_TRUE(f.main->WriteValue(slider, 55));
    EXPECT_TRUE(f.main->ReadValue(slider, value));
    EXPECT_EQ(value, 55);

    EXPECT_TRUE(f.main->ReadValue(combo, value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(SendMessageA(combo->window, CB_GETCOUNT, 0, 0), 3);
    // CB_GETLBTEXT takes no buffer size, so the array must be large enough for the item and its
    // terminator.
    char item[16];
    SendMessageA(combo->window, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, "three");
    EXPECT_TRUE(f.main->WriteValue(combo, 2));
    EXPECT_TRUE(f.main->ReadValue(combo, value));
    EXPECT_EQ(value, 2);
    // -1 clears the selection. Reading then still succeeds and gives -1, so this value means an
    // empty selection, not a failed read.
    EXPECT_TRUE(f.main->WriteValue(combo, -1));
    EXPECT_TRUE(f.main->ReadValue(combo, value));
    EXPECT_EQ(value, -1);
}

TEST(MainWindow, SliderBoundsTravelAsSixteenBitHalves)
{
    Fixture f;
    WidgetHandle* slider = f.main->CreateSlider(0, 0, 200, 30, 0, 70000, 1000, 0);
    ASSERT_NE(slider, nullptr);
    EXPECT_NE(SendMessageA(slider->window, TBM_GETRANGEMAX, 0, 0), 70000);
    // Only the low 16 bits of the upper bound arrive: 70000 - 65536 = 4464. Slider ranges
    // therefore have to fit into 16 bits.
    EXPECT_EQ(SendMessageA(slider->window, TBM_GETRANGEMAX, 0, 0), 70000 & 0xFFFF);
}

TEST(MainWindow, CheckBoxInsideAnotherWidgetIsNotReachedThroughTheMainWindow)
{
    Fixture f;
    WidgetHandle* view = f.main->CreateImageView(0, 0, 200, 200);
    WidgetHandle* box = f.main->CreateCheckBox(5, 5, 100, 25, "inner", true, view);
    ASSERT_NE(box, nullptr);
    // The box was asked for as checked but has the view as parent, so the initial state does not
    // reach it.
    EXPECT_EQ(SendMessageA(box->window, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    int value = -1;
    EXPECT_TRUE(f.main->ReadValue(box, value));
    EXPECT_EQ(value, 0);
    // A true result says that the kind of widget is served, not that the control changed: the box
    // is still unchecked afterwards.
    EXPECT_TRUE(f.main->WriteValue(box, 1));
    EXPECT_EQ(SendMessageA(box->window, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST(MainWindow, TextIsReadAndWrittenForCaptionedKinds)
{
    Fixture f;
    WidgetHandle* widgets[] = {f.main->CreateButton(0, 0, 80, 25, "Go"), f.main->CreateLabel(0, 30, 80, 25, "666 ms"),
                               f.main->CreateCheckBox(0, 60, 80, 25, "Rectify", false),
                               f.main->CreateTextEdit(0, 90, 120, 25, "edit me")};
    const char* initial[] = {"Go", "666 ms", "Rectify", "edit me"};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_NE(widgets[i], nullptr);
        // Starts with other text, so a read that leaves the buffer alone fails the comparison.
        char text[64] = "x";
        EXPECT_TRUE(f.main->ReadText(widgets[i], text, sizeof text));
        EXPECT_STREQ(text, initial[i]);
        EXPECT_TRUE(f.main->WriteText(widgets[i], "12.34 fps"));
        EXPECT_TRUE(f.main->ReadText(widgets[i], text, sizeof text));
        EXPECT_STREQ(text, "12.34 fps");
        // Four bytes hold three characters and the terminator, so "12.34 fps" is cut to "12." and
        // the call still succeeds.
        char small[4];
        EXPECT_TRUE(f.main->ReadText(widgets[i], small, sizeof small));
        EXPECT_STREQ(small, "12.") << "at most size - 1 characters";
    }
    char className[32];
    GetClassNameA(widgets[3]->window, className, sizeof className);
    EXPECT_STREQ(className, "Edit");
    EXPECT_TRUE(GetWindowLongA(widgets[3]->window, GWL_EXSTYLE) & WS_EX_STATICEDGE);
}

TEST(MainWindow, OperationsRefuseKindsTheyDoNotServe)
{
    Fixture f;
    WidgetHandle* view = f.main->CreateImageView(0, 0, 50, 50);
    WidgetHandle* button = f.main->CreateButton(60, 0, 50, 25, "b");
    WidgetHandle* label = f.main->CreateLabel(60, 30, 50, 25, "l");
    WidgetHandle* slider = f.main->CreateSlider(0, 60, 100, 30, 0, 10, 1, 3);
    WidgetHandle* edit = f.main->CreateTextEdit(0, 100, 100, 25, "t");
    ASSERT_TRUE(view && button && label && slider && edit);
    // A complete picture, so the refusal below can only come from the button's kind.
    CPixelImage image(4, 4, GrayScale);
    std::memset(image.pixels, 0, 16);

    EXPECT_FALSE(f.main->ShowImage(button, &image));
    int value = 1234;
    for (WidgetHandle* w : {view, button, label, edit})
    {
        EXPECT_FALSE(f.main->ReadValue(w, value)) << w->kind;
        EXPECT_FALSE(f.main->WriteValue(w, 1)) << w->kind;
    }
    // A refused read must not touch the caller's variable; the same holds for the text buffer
    // below.
    EXPECT_EQ(value, 1234) << "value left as it was";
    char text[8] = "keep";
    for (WidgetHandle* w : {view, slider})
    {
        EXPECT_FALSE(f.main->WriteText(w, "no")) << w->kind;
        EXPECT_FALSE(f.main->ReadText(w, text, sizeof text)) << w->kind;
    }
    EXPECT_STREQ(text, "keep");
    // The refused text writes went to this slider too, so its position is read again.
    EXPECT_TRUE(f.main->ReadValue(slider, value));
    EXPECT_EQ(value, 3) << "the slider kept its position";
    for (WidgetHandle* w : {view, button, slider})
    {
        EXPECT_FALSE(f.main->SwapGLBuffers(w)) << w->kind;
        EXPECT_FALSE(f.main->ActivateGLContext(w)) << w->kind;
    }
}

TEST(MainWindow, ShowAndHideTheMainWindowAndWidgets)
{
    Fixture f;
    WidgetHandle* button = f.main->CreateButton(0, 0, 80, 25, "b");
    // Without an argument the call means the main window. It has to be visible before the button
    // is checked, because IsWindowVisible also requires visible parents.
    f.main->ShowWidget();
    EXPECT_TRUE(IsWindowVisible(f.main->window));
    f.main->HideWidget(button);
    EXPECT_FALSE(IsWindowVisible(button->window));
    f.main->ShowWidget(button);
    EXPECT_TRUE(IsWindowVisible(button->window));
    f.main->HideWidget();
    EXPECT_FALSE(IsWindowVisible(f.main->window));
}

TEST(MainWindow, DeletionDestroysEveryWindowAndUpdatesTheCounters)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    auto* main = static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 300, 200, "bye"));
    // Handles are copied out before the delete, since main and its widget records cannot be read
    // afterwards.
    HWND top = main->window;
    WidgetHandle* view = main->CreateImageView(0, 0, 50, 50);
    CPixelImage image(8, 8, Rgb24);
    std::memset(image.pixels, 9, 8 * 8 * 3);
    // Gives the view a DIB, so the deletion covers a view that holds a bitmap.
    main->ShowImage(view, &image);
    HWND children[] = {view->window, main->CreateButton(60, 0, 50, 25, "b")->window,
                       main->CreateSlider(0, 60, 100, 30, 0, 10, 1, 3)->window};
    // SendMessageA returns after the message is handled, so the counter can be read at once.
    // Closing only counts: the window object stays valid and is deleted separately.
    SendMessageA(top, WM_CLOSE, 0, 0);
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 1);
    delete main;
    EXPECT_FALSE(IsWindow(top));
    for (HWND child : children)
        EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 0);
    // Deleting a closed window takes it out of the closed count as well, from 1 back to 0.
    EXPECT_EQ(CWin32MainWindow::closedWindowCount, 0);

    // A window without widgets goes through the same teardown.
    auto* empty = static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 300, 200, "empty"));
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 1);
    top = empty->window;
    delete empty;
    EXPECT_FALSE(IsWindow(top));
    EXPECT_EQ(CWin32MainWindow::liveWindowCount, 0);
}

TEST(MainWindow, ModifierKeysAreReadFromTheKeyboardAtTheCall)
{
    Fixture f;
    // Holds only if nobody is pressing a modifier key while the tests run.
    EXPECT_EQ(f.main->QueryModifierKeys(), 0);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = VK_SHIFT;
    keys[1].ki.wVk = VK_MENU;
    SendInput(2, keys, sizeof(INPUT));
    const int held = f.main->QueryModifierKeys();
    // The same two entries are sent again as releases, before the result is checked, because keys
    // left down would reach the tests that follow.
    keys[0].ki.dwFlags = keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    // Shift and Alt together give 5.
    EXPECT_EQ(held, 5);
    EXPECT_EQ(f.main->QueryModifierKeys(), 0);
}

namespace
{
// Counts refused dialogs. The test sets it back to 0 for each class name it takes.
int boxes = 0;

// Message boxes are dialogs: refusing their creation counts them and lets
// MessageBoxA return at once instead of waiting for a user.
LRESULT CALLBACK RefuseDialogs(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND)
    {
        char name[64] = "";
        GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof name);
        // "#32770" is the system's class name for dialogs, message boxes included.
        if (std::strcmp(name, "#32770") == 0)
        {
            ++boxes;
            // A non-zero result from this hook code cancels the creation; the other windows are
            // passed on below.
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Takes a class name away from the main window by registering it first.
bool Squat(const char* name)
{
    // Registering a name twice for the same module fails, which is what later stops the main
    // window. For the same reason this returns false while a main window still holds the name.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass) != 0;
}
}  // namespace

TEST(MainWindow, StoppedAtClassRegistrationItIsNeverCounted)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    // Must be in place before the first failing window, or its message box would wait for a user.
    // It stays until the end, so a dialog during teardown is counted too.
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseDialogs, nullptr, GetCurrentThreadId());
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    // Taking each name in turn lets either of the two registrations fail, so a class registered
    // before the failure has to be removed again.
    for (const char* taken : {"MainWindow", "ImageWindow"})
    {
        boxes = 0;
        ASSERT_TRUE(Squat(taken));
        auto* stopped = static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 200, 100, "stopped"));
        // The object is still returned when registration fails; its null window marks it as
        // stopped, and it must still be deleted.
        EXPECT_EQ(stopped->window, nullptr) << taken;
        EXPECT_EQ(CWin32MainWindow::liveWindowCount, 0);
        EXPECT_EQ(boxes, 1) << "the registration failure is shown";
        // Removes the test's own class, so whatever the checks below still find was left by the
        // stopped window.
        UnregisterClassA(taken, instance);
        // Neither class is left behind, so the next window registers both.
        EXPECT_FALSE(ClassRegistered("MainWindow")) << taken;
        EXPECT_FALSE(ClassRegistered("ImageWindow")) << taken;

        auto* working = static_cast<CWin32MainWindow*>(MakeMainWindow(40, 40, 200, 100, "working"));
        EXPECT_NE(working->window, nullptr);
        EXPECT_EQ(CWin32MainWindow::liveWindowCount, 1);
        // Deleted while the working window is alive. If a stopped window lowered the count, it
        // would fall to 0 here and the classes in use could be taken away.
        delete stopped;
        EXPECT_EQ(CWin32MainWindow::liveWindowCount, 1) << "the stopped window lowers nothing";
        EXPECT_TRUE(ClassRegistered("MainWindow"));
        // Making a view proves that ImageWindow is still registered as well.
        EXPECT_NE(working->CreateImageView(0, 0, 20, 20), nullptr);
        delete working;
        EXPECT_EQ(CWin32MainWindow::liveWindowCount, 0);
        EXPECT_FALSE(ClassRegistered("MainWindow"));
        EXPECT_EQ(boxes, 1) << "no shutdown error";
    }
    UnhookWindowsHookEx(hook);
}
