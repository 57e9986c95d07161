/*
 * Drives CImageSelection through presses, moves and releases without any window. A press inside
 * the picture starts a selection, moves shift its free corner and report the box before and after,
 * and the release ends it as a point, a region or nothing. Press and Move are given the picture
 * size on each call and judge the position against it. Boxes come back with ordered corners,
 * whichever way the drag went.
 */
#include <gtest/gtest.h>

#include "gui/ImageSelection.h"

namespace
{
// Boxes are compared inside EXPECT_TRUE because the templates of gtest would not find an operator
// declared in an unnamed namespace.
bool operator==(const SelectionBox& a, const SelectionBox& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

const uint32_t W = 640, H = 480;
}  // namespace

TEST(ImageSelection, ClickWithoutMoveIsAPointPicked)
{
    CImageSelection selection;
    selection.Press(12, 34, W, H);
    EXPECT_TRUE(selection.selecting);
    SelectionBox box;
    EXPECT_FALSE(selection.Outline(&box)) << "no outline while the corner is on the start";
    ASSERT_EQ(selection.Release(&box), CImageSelection::PointPicked);
    EXPECT_TRUE(box == (SelectionBox{12, 34, 12, 34}));
    EXPECT_FALSE(selection.selecting);
    EXPECT_EQ(selection.Release(&box), CImageSelection::NoSelection) << "release when idle";
}

TEST(ImageSelection, DragReportsOrderedCornersAndRepaintAreas)
{
    CImageSelection selection;
    selection.Press(100, 50, W, H);
    SelectionBox now, before;
    ASSERT_TRUE(selection.Move(60, 70, W, H, &now, &before));
    EXPECT_TRUE(before == (SelectionBox{100, 50, 100, 50}));
    // The corners are ordered per axis: x went down from 100 to 60, so the start becomes maxX,
    // while y went up from 50 to 70, so the start stays minY.
    EXPECT_TRUE(now == (SelectionBox{60, 50, 100, 70}));
    ASSERT_TRUE(selection.Move(40, 80, W, H, &now, &before));
    EXPECT_TRUE(before == (SelectionBox{60, 50, 100, 70}));
    EXPECT_TRUE(now == (SelectionBox{40, 50, 100, 80}));
    SelectionBox outline;
    ASSERT_TRUE(selection.Outline(&outline));
    EXPECT_TRUE(outline == now);
    SelectionBox box;
    ASSERT_EQ(selection.Release(&box), CImageSelection::RegionSelected);
    EXPECT_TRUE(box == (SelectionBox{40, 50, 100, 80}));
}

TEST(ImageSelection, DragBackToTheStartIsAPoint)
{
    CImageSelection selection;
    selection.Press(5, 5, W, H);
    SelectionBox now, before, box;
    selection.Move(9, 9, W, H, &now, &before);
    // What counts is where the corner ends, not that it has moved in between.
    selection.Move(5, 5, W, H, &now, &before);
    EXPECT_EQ(selection.Release(&box), CImageSelection::PointPicked);
}

TEST(ImageSelection, MovesOutsideThePictureKeepTheLastCornerInside)
{
    CImageSelection selection;
    selection.Press(600, 10, W, H);
    SelectionBox now, before, box;
    ASSERT_TRUE(selection.Move(639, 20, W, H, &now, &before));
    // Columns end at 639 and rows at 479, so 640 and 480 are just outside. Such a move is dropped
    // whole: (10, -5) does not even bring x to 10.
    const int32_t outside[][2] = {{640, 20}, {700, 25}, {-1, 20}, {10, -5}, {10, 480}};
    for (const auto& p : outside)
        EXPECT_FALSE(selection.Move(p[0], p[1], W, H, &now, &before)) << p[0] << "," << p[1];
    ASSERT_EQ(selection.Release(&box), CImageSelection::RegionSelected);
    EXPECT_TRUE(box == (SelectionBox{600, 10, 639, 20}));
}

TEST(ImageSelection, PressesOutsideThePictureOrOnAnEmptyViewStartNothing)
{
    const struct
    {
        int32_t x, y;
        uint32_t w, h;
    } cases[] = {{700, 10, 640, 480}, {-3, 10, 640, 480}, {0, 0, 0, 0}, {10, 480, 640, 480}};
    for (const auto& c : cases)
    {
        CImageSelection selection;
        selection.Press(c.x, c.y, c.w, c.h);
        EXPECT_FALSE(selection.selecting) << c.x << "," << c.y;
        // A negative coordinate is held as its unsigned wrap-around, -3 as 4294967293, hence the
        // cast.
        EXPECT_EQ(selection.selStartX, static_cast<uint32_t>(c.x)) << "the point is still recorded";
        EXPECT_EQ(selection.selCurrentY, static_cast<uint32_t>(c.y));
        SelectionBox now, before;
        // For the 640 x 480 cases (1, 1) is inside the picture, so the move is refused because no
        // selection is running.
        EXPECT_FALSE(selection.Move(1, 1, c.w, c.h, &now, &before));
    }
}

TEST(ImageSelection, SecondPressDuringADragCancelsIt)
{
    CImageSelection selection;
    selection.Press(10, 10, W, H);
    SelectionBox now, before, box;
    selection.Move(20, 20, W, H, &now, &before);
    // The second press does not start a new drag at (30, 30) either, so the release that follows
    // finds nothing to report.
    selection.Press(30, 30, W, H);
    EXPECT_FALSE(selection.selecting);
    EXPECT_EQ(selection.Release(&box), CImageSelection::NoSelection);
    EXPECT_FALSE(selection.Outline(&box));
}
