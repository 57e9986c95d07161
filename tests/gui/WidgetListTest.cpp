/*
 * Checks on local handles that CWidgetList numbers widgets in the order they are appended, finds
 * them by control identifier or window, and gives them back last first.
 */
#include <gtest/gtest.h>

#include "gui/WidgetList.h"

namespace
{
// The result is only a value to compare; no window stands behind it.
NativeWindow Fake(uintptr_t n)
{
    return reinterpret_cast<NativeWindow>(n);
}
}  // namespace

TEST(WidgetList, IndicesAndControlIdentifiersFollowCreationOrder)
{
    // The indices start at -1 to show that Append sets them.
    WidgetHandle view{ImageView, -1, Fake(0x10)}, button{Button, -1, Fake(0x20)}, box{CheckBox, -1, Fake(0x30)};
    CWidgetList list;
    EXPECT_EQ(list.NextControlId(), 1);
    list.Append(&view);
    EXPECT_EQ(list.NextControlId(), 2) << "the button is created with identifier 2";
    list.Append(&button);
    list.Append(&box);
    EXPECT_EQ(view.index, 0);
    EXPECT_EQ(button.index, 1);
    EXPECT_EQ(box.index, 2);
    EXPECT_EQ(list.Count(), 3);

    EXPECT_EQ(list.FromControlId(2), &button);
    EXPECT_EQ(list.FromControlId(3), &box);
    // Identifiers are the index plus one, so 0 and 4 fall just outside. Cut to 32 bits,
    // 0x100000001 would become 1 and wrongly find the view.
    for (int64_t id : {int64_t(0), int64_t(-1), int64_t(4), int64_t(0x100000001)})
        EXPECT_EQ(list.FromControlId(id), nullptr) << id;
    EXPECT_EQ(list.At(0), &view);
    EXPECT_EQ(list.At(3), nullptr);
    EXPECT_EQ(list.At(-1), nullptr);
}

TEST(WidgetList, FindReturnsTheFirstWidgetOfAWindowAndTakeLastEmptiesBackwards)
{
    WidgetHandle a{Button, 0, Fake(0x10)}, b{Label, 0, Fake(0x20)}, c{Label, 0, Fake(0x20)};
    CWidgetList list;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(list.Find(Fake(0x20)), &b);
    EXPECT_EQ(list.Find(Fake(0x99)), nullptr);
    EXPECT_EQ(list.TakeLast(), &c);
    EXPECT_EQ(list.TakeLast(), &b);
    EXPECT_EQ(list.TakeLast(), &a);
    EXPECT_EQ(list.TakeLast(), nullptr);
    EXPECT_EQ(list.Count(), 0);
}
