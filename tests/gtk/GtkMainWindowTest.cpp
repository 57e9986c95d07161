/*
 * Checks the main window both through its interface and from outside, as the X server sees it: the
 * place and size of the client area, the texts and values of its widgets, and how closing windows
 * leads to a quit. The first two tests use ShownWindow. The last one makes a handler and two
 * windows itself, because it closes them one by one and destroys them before it reads the window
 * counts. Those counts are static members of CGtkMainWindow, so they are shared by the windows of
 * the process.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GtkTestSupport.h"
#include "gui/gtk/GtkMainWindow.h"

using namespace DesktopProbe;

TEST(GtkMainWindow, ClientAreaHasExactlyTheSizeAndPlaceAskedFor)
{
    ShownWindow w(30, 40, 320, 200, "Place");
    // Widgets beyond the client area are cut off; they do not widen it.
    w.main->CreateLabel(300, 10, 70, 20, "666 ms");
    // The label would end at column 370, the view at column 400 and row 360, all past the 320 x
    // 200 asked for.
    w.main->CreateImageView(0, 60, 400, 300);
    ASSERT_TRUE(w.Show());
    int x, y, width, height;
    ASSERT_TRUE(WindowPlace(w.x11, &x, &y, &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

TEST(GtkMainWindow, IndicesTextsValuesAndKindRefusals)
{
    ShownWindow w(0, 0, 400, 300, "Widgets");
    CMainWindowInterface& m = *w.main;
    const char* items[] = {"one", "two", "three"};
    WidgetHandle* view = m.CreateImageView(0, 0, 50, 50);
    WidgetHandle* button = m.CreateButton(60, 0, 80, 30, "Press");
    WidgetHandle* label = m.CreateLabel(150, 0, 80, 20, "Text");
    WidgetHandle* box = m.CreateCheckBox(0, 60, 100, 30, "Box", true);
    WidgetHandle* edit = m.CreateTextEdit(110, 60, 100, 30, "typed");
    WidgetHandle* slider = m.CreateSlider(0, 100, 200, 40, 0, 100, 10, 30);
    WidgetHandle* combo = m.CreateComboBox(0, 150, 100, 25, 3, items, 1);
    // The handles are dereferenced below, so a null one has to end the test here.
    ASSERT_TRUE(view && button && label && box && edit && slider && combo);
    const WidgetHandle* all[] = {view, button, label, box, edit, slider, combo};
    const WidgetKind kinds[] = {ImageView, Button, Label, CheckBox, TextEdit, Slider, ComboBox};
    // Indices count up from 0 in order of creation, whatever the kind, so both arrays must list
    // the widgets in the order they were created.
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(all[i]->index, i);
        EXPECT_EQ(all[i]->kind, kinds[i]);
    }

    char text[64];
    const struct
    {
        WidgetHandle* widget;
        const char* initial;
    } texts[] = {{button, "Press"}, {label, "Text"}, {box, "Box"}, {edit, "typed"}};
    for (const auto& t : texts)
    {
        ASSERT_TRUE(m.ReadText(t.widget, text, sizeof text));
        EXPECT_STREQ(text, t.initial);
        ASSERT_TRUE(m.WriteText(t.widget, "changed"));
        // A size of 4 leaves room for three characters and the terminating null, so "changed"
        // comes back as "cha".
        ASSERT_TRUE(m.ReadText(t.widget, text, 4));
        EXPECT_STREQ(text, "cha") << "at most size - 1 characters";
    }
    for (WidgetHandle* other : {view, slider, combo})
    {
        // The marker is written afresh for each widget, so that a refused read that touched the
        // buffer would show.
        std::strcpy(text, "kept");
        EXPECT_FALSE(m.ReadText(other, text, sizeof text));
        EXPECT_STREQ(text, "kept");
        EXPECT_FALSE(m.WriteText(other, "x"));
    }

    int value = 0;
    EXPECT_TRUE(m.ReadValue(box, value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(m.WriteValue(box, 0));
    EXPECT_TRUE(m.ReadValue(box, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(m.WriteValue(box, 7));
    EXPECT_TRUE(m.ReadValue(box, value));
    EXPECT_EQ(value, 1) << "any non-zero value checks it";
    EXPECT_TRUE(m.ReadValue(slider, value));
    EXPECT_EQ(value, 30);
    // 55 lies between the slider's steps of 10 and must read back unrounded.
    EXPECT_TRUE(m.WriteValue(slider, 55));
    EXPECT_TRUE(m.ReadValue(slider, value));
    EXPECT_EQ(value, 55);
    EXPECT_TRUE(m.ReadValue(combo, value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(m.WriteValue(combo, 2));
    EXPECT_TRUE(m.ReadValue(combo, value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(m.WriteValue(combo, -1));
    EXPECT_TRUE(m.ReadValue(combo, value));
    EXPECT_EQ(value, -1) << "none selected";
    for (WidgetHandle* other : {view, button, label, edit})
    {
        value = 12345;
        EXPECT_FALSE(m.ReadValue(other, value));
        EXPECT_EQ(value, 12345) << "left unwritten";
        EXPECT_FALSE(m.WriteValue(other, 1));
    }
    CPixelImage picture(4, 4, Rgb24);
    EXPECT_FALSE(m.ShowImage(button, &picture));
    // An image view has no GL context to offer, so both GL calls refuse it.
    EXPECT_FALSE(m.SwapGLBuffers(view));
    EXPECT_FALSE(m.ActivateGLContext(view));

    // Values the program writes are not the user's: nothing is reported
    // for the check box and the combo box.
    ASSERT_TRUE(w.Show());
    m.WriteValue(box, 1);
    // This takes the combo box from no selection to its first item, a real change that must still
    // go unreported.
    m.WriteValue(combo, 0);
    // Take(0) has nothing to wait for but still makes its twenty passes, which gives an unwanted
    // event time to arrive.
    EXPECT_EQ(w.Take(0), std::vector<std::string>{});
}

TEST(GtkMainWindow, ClosingTheLastWindowQuitsOnceAndAnEarlierOneIsHidden)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    std::unique_ptr<CMainWindowInterface> first(MakeMainWindow(0, 0, 200, 100, "First"));
    std::unique_ptr<CMainWindowInterface> second(MakeMainWindow(300, 0, 200, 100, "Second"));
    first->ShowWidget();
    second->ShowWidget();
    ASSERT_TRUE(Connect());
    XWindow one = 0, two = 0;
    // FindWindow is asked again on every pass until both windows are found, since the close
    // requests below need their ids.
    ASSERT_TRUE(PumpUntil(handler.get(), [&] {
        one = FindWindow("First");
        two = FindWindow("Second");
        return one && two;
    }));
    bool quit = false;
    RequestClose(one);
    EXPECT_TRUE(PumpUntil(handler.get(), [&] { return !IsMapped(one); })) << "the first is hidden";
    // Fifty more passes give a premature quit time to appear. Once one is seen, the || stops
    // further calls and keeps the result.
    for (int pass = 0; pass < 50; ++pass)
        quit = quit || handler->ProcessEvents();
    EXPECT_FALSE(quit) << "one window is still open";
    RequestClose(two);
    // The quit is the return value of ProcessEvents, so the condition calls it itself. The single
    // = is intended: it stores the result, and that value ends the wait.
    EXPECT_TRUE(PumpUntil(handler.get(), [&] { return quit = handler->ProcessEvents(); }));
    EXPECT_FALSE(handler->ProcessEvents()) << "the quit is taken once";
    EXPECT_EQ(CGtkMainWindow::closedWindowCount, 2);
    // Closing left both window objects alive, which is why the closed count could still be read as
    // 2. Once both are destroyed, the two counts must be 0.
    first.reset();
    second.reset();
    EXPECT_EQ(CGtkMainWindow::liveWindowCount, 0);
    EXPECT_EQ(CGtkMainWindow::closedWindowCount, 0);
}
