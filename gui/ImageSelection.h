#pragma once

#include <cstdint>

// A box of picture pixels; right and bottom exclusive where it names an
// area to repaint, inclusive where it names a selected region.
struct SelectionBox
{
    uint32_t minX, minY, maxX, maxY;
};

// The selection of one image view: a left press inside the picture starts a
// drag, moves inside the picture carry its corner, the left release ends it
// as a picked point or a selected region. Coordinates arrive signed and are
// compared with the picture size unsigned, so negative ones lie outside.
class CImageSelection
{
public:
    enum EndKind
    {
        NoSelection,
        PointPicked,
        RegionSelected
    };

    // Left press: cancels a drag under way; otherwise records the point as
    // start and corner and starts a drag when it lies inside the picture.
    void Press(int32_t x, int32_t y, uint32_t pictureWidth, uint32_t pictureHeight);
    // Move during a drag, inside the picture: the corner follows and the
    // boxes spanned by the start and the new and the old corner are returned
    // for repainting. False (nothing changed) otherwise.
    bool Move(int32_t x, int32_t y, uint32_t pictureWidth, uint32_t pictureHeight,
              SelectionBox* newArea, SelectionBox* oldArea);
    // Left release: ends a drag. A corner back on the start is a picked point
    // (box of that single pixel), anything else a region with ordered corners.
    EndKind Release(SelectionBox* result);
    // The outline due at the next paint: a drag whose corner left the start.
    bool Outline(SelectionBox* box) const;

    bool selecting = false;
    uint32_t selStartX = 0;
    uint32_t selStartY = 0;
    uint32_t selCurrentX = 0;
    uint32_t selCurrentY = 0;

private:
    SelectionBox Span(uint32_t cornerX, uint32_t cornerY) const;
};
