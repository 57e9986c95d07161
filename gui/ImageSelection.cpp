/*
 * Tracks one rectangular drag as a fixed start, a moving corner and the flag selecting. Press sets
 * all three, Move shifts the corner, and Release clears the flag and reports the result. Move,
 * Release and Outline test the flag first, so points left from an earlier press have no effect.
 */
#include "gui/ImageSelection.h"

#include <algorithm>

namespace
{
bool Inside(int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    // The cast turns -1 into 4294967295, so one comparison rejects both sides; a 0 x 0 picture
    // contains no point.
    return static_cast<uint32_t>(x) < width && static_cast<uint32_t>(y) < height;
}
}  // namespace

SelectionBox CImageSelection::Span(uint32_t cornerX, uint32_t cornerY) const
{
    // Start (10,8) with corner (4,12) gives (4,8)-(10,12), whichever way the drag went.
    return {std::min(selStartX, cornerX), std::min(selStartY, cornerY), std::max(selStartX, cornerX),
            std::max(selStartY, cornerY)};
}

void CImageSelection::Press(int32_t x, int32_t y, uint32_t pictureWidth, uint32_t pictureHeight)
{
    if (selecting)
    {
        selecting = false;
        return;
    }
    selStartX = selCurrentX = static_cast<uint32_t>(x);
    selStartY = selCurrentY = static_cast<uint32_t>(y);
    selecting = Inside(x, y, pictureWidth, pictureHeight);
}

bool CImageSelection::Move(int32_t x, int32_t y, uint32_t pictureWidth, uint32_t pictureHeight,
                           SelectionBox* newArea, SelectionBox* oldArea)
{
    if (!selecting || !Inside(x, y, pictureWidth, pictureHeight))
        return false;
    *oldArea = Span(selCurrentX, selCurrentY);
    // The old box has to be taken before this, as it depends on the corner being overwritten.
    selCurrentX = static_cast<uint32_t>(x);
    selCurrentY = static_cast<uint32_t>(y);
    *newArea = Span(selCurrentX, selCurrentY);
    return true;
}

CImageSelection::EndKind CImageSelection::Release(SelectionBox* result)
{
    if (!selecting)
        return NoSelection;
    selecting = false;
    *result = Span(selCurrentX, selCurrentY);
    return selCurrentX == selStartX && selCurrentY == selStartY ? PointPicked : RegionSelected;
}

bool CImageSelection::Outline(SelectionBox* box) const
{
    if (!selecting || (selCurrentX == selStartX && selCurrentY == selStartY))
        return false;
    *box = Span(selCurrentX, selCurrentY);
    return true;
}
