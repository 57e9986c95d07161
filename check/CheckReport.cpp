/*
 * Turns a check's result into one line of verdict and one picture. LayoutFor first fixes every
 * rectangle from the image size alone; Draw then paints back to front: background, title band,
 * dimmed image, match bars, heat map, colour scale, figures. Later steps paint over earlier ones,
 * so their order matters. Bars, map cells and scale all take their colour from the same
 * Range(result), so a colour means the same dy everywhere in the picture.
 */
#include "check/CheckReport.h"

#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string Format(const char* format, double value)
{
    // The format must take exactly one double; snprintf cuts a result longer than 63 characters
    // and still terminates it.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Signed(double value)
{
    return Format("%+.2f", value);
}

}  // namespace

CCheckReport::Layout CCheckReport::LayoutFor(int imageWidth, int imageHeight)
{
    Layout l;
    l.scale = imageWidth >= 1280 ? 2 : 1;
    l.margin = 6 * l.scale;
    l.lineHeight = Drawing::TextHeight(l.scale) + 3 * l.scale;
    l.titleHeight = Drawing::TextHeight(l.scale) + 2 * l.margin;
    l.imageX = 0, l.imageY = l.titleHeight;
    // Room for 32 characters of figures, and a third of the image at least.
    l.panelWidth = std::max(imageWidth / 3, Drawing::TextWidth(std::string(32, ' '), l.scale));
    l.panelX = imageWidth + l.margin, l.panelY = l.titleHeight + l.margin;
    l.mapWidth = l.panelWidth;
    // The map keeps the image's proportions: 400 pixels wide for a 1280 x 960 image gives 300
    // high. The inner max avoids dividing by a zero width, the outer one keeps at least one row.
    l.mapHeight = std::max(1, l.mapWidth * imageHeight / std::max(1, imageWidth));
    l.scaleY = l.panelY + l.mapHeight + l.margin;
    l.scaleHeight = 10 * l.scale;
    // The extra lineHeight is the row of labels that Draw puts between the colour scale and the
    // figures.
    l.figuresY = l.scaleY + l.scaleHeight + l.lineHeight + l.margin;
    // Seven lines is the most Draw writes: four always and three more with a correction. Adding a
    // figure there needs a larger number here, or the text runs past the space reserved for it.
    const int panelBottom = l.figuresY + 7 * l.lineHeight + l.margin;
    l.width = l.panelX + l.panelWidth + l.margin;
    l.height = std::max(l.titleHeight + imageHeight, panelBottom);
    return l;
}

std::string CCheckReport::Verdict(const CheckResult& result)
{
    std::string p95, limit;
    // With p95 0.5004 and limit 0.5, two and three decimals print alike and four give 0.5004
    // against 0.5000. Exactly equal values stop at two decimals; values that differ only past the
    // sixth still print alike.
    for (int decimals = 2; decimals <= 6; ++decimals)
    {
        const std::string format = "%." + std::to_string(decimals) + "f";
        p95 = Format(format.c_str(), result.p95Error), limit = Format(format.c_str(), result.maxError);
        if (p95 != limit || result.p95Error == result.maxError) break;
    }
    return std::string(result.passed ? "rectified" : "not rectified") + ": 95th percentile of |dy| " + p95 +
           " px " + (result.passed ? "<=" : ">") + " " + limit + " px";
}

std::string CCheckReport::Title(const CheckResult& result)
{
    return Verdict(result) + "; " + std::to_string(result.matches) + " matches in " + std::to_string(result.pairs) +
           (result.pairs == 1 ? " pair" : " pairs");
}

void CCheckReport::Draw(const CPixelImage& rectifiedLeft, const std::vector<CRowMatcher::Match>& matches,
                        const CheckResult& result, CPixelImage& picture)
{
    const int W = rectifiedLeft.width, H = rectifiedLeft.height;
    const Layout l = LayoutFor(W, H);
    // The old pixels go before the pointer is overwritten, and ownsMemory then marks the new array
    // as the picture's own. picture must not be the same object as rectifiedLeft, whose pixels are
    // still read below.
    picture.ReleasePixels();
    picture.width = l.width, picture.height = l.height, picture.type = Rgb24, picture.bytesPerPixel = 3;
    picture.pixels = new uint8_t[static_cast<size_t>(l.width) * l.height * 3 + 1];
    picture.ownsMemory = true;
    Drawing::FillRectangle(picture, 0, 0, l.width, l.height, kBackground);

    // Title.
    Drawing::FillRectangle(picture, 0, 0, l.width, l.titleHeight, result.passed ? kPassed : kFailed);
    Drawing::DrawText(picture, l.margin, l.margin, Title(result), kText, l.scale);

    // The image, dimmed, and the matches on it.
    CPixelImage colour(W, H, Rgb24);
    if (rectifiedLeft.pixels) ImageProcessor::ConvertImage(&rectifiedLeft, &colour);
    // Copied row by row because a picture row is l.width pixels long and an image row only W.
    // Without pixels the area keeps the background.
    for (int y = 0; y < H && rectifiedLeft.pixels; ++y)
        std::copy(colour.pixels + static_cast<size_t>(y) * W * 3, colour.pixels + static_cast<size_t>(y + 1) * W * 3,
                  picture.pixels + (static_cast<size_t>(l.imageY + y) * l.width + l.imageX) * 3);
    // Dimming comes before the bars so that they keep their full colour.
    Drawing::Dim(picture, l.imageX, l.imageY, W, H, kKeep);
    const double range = Range(result);
    std::vector<const CRowMatcher::Match*> order;
    for (const CRowMatcher::Match& m : matches) order.push_back(&m);
    // Sorting pointers by ascending |dy| leaves the caller's vector in its order; matches with
    // equal |dy| stay in that order too.
    std::stable_sort(order.begin(), order.end(), [](const CRowMatcher::Match* a, const CRowMatcher::Match* b) {
        return std::fabs(a->Dy()) < std::fabs(b->Dy());
    });
    const int half = kBarLength * l.scale / 2;
    for (const CRowMatcher::Match* m : order)
    {
        const int x = static_cast<int>(std::lround(m->leftX)), y = static_cast<int>(std::lround(m->leftY));
        // Rounding can push a point just outside: leftX = W - 0.4 becomes W and is skipped.
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        // Bars are cut at the image's top and bottom, so none runs into the title band.
        const int top = std::max(0, y - half), bottom = std::min(H - 1, y + half);
        Drawing::FillRectangle(picture, l.imageX + x - (l.scale - 1) / 2, l.imageY + top, l.scale, bottom - top + 1,
                               Drawing::OffsetColour(m->Dy(), range));
    }

    // The heat map: cells of equal size, a darker line between them.
    const int columns = std::max(1, result.gridColumns), rows = std::max(1, result.gridRows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            // Multiplying before dividing makes neighbours share an edge and the last cell end
            // exactly at the map's edge: 400 pixels in 3 columns split at 0, 133, 266 and 400.
            const int x0 = l.panelX + c * l.mapWidth / columns, x1 = l.panelX + (c + 1) * l.mapWidth / columns;
            const int y0 = l.panelY + r * l.mapHeight / rows, y1 = l.panelY + (r + 1) * l.mapHeight / rows;
            const int index = r * columns + c;
            // The size test must come first, since HasValue indexes gridCounts unchecked. gridDy
            // has to be as long as gridCounts.
            const bool known = index < static_cast<int>(result.gridCounts.size()) && CheckResult::HasValue(result, index);
            const Drawing::Colour fill = known ? Drawing::OffsetColour(result.gridDy[index], range) : Drawing::Colour{70, 70, 70};
            Drawing::FillRectangle(picture, x0, y0, x1 - x0, y1 - y0, Drawing::Colour{16, 16, 16});
            Drawing::FillRectangle(picture, x0 + l.scale, y0 + l.scale, x1 - x0 - 2 * l.scale, y1 - y0 - 2 * l.scale, fill);
            const std::string text = known ? Signed(result.gridDy[index]) : "-";
            // The weights add up to 256, so this asks whether the brightness exceeds 128. The grey
            // 70 of an empty cell gets white text, a white cell black text.
            const bool light = 77 * fill.r + 150 * fill.g + 29 * fill.b > 128 * 256;
            Drawing::DrawText(picture, (x0 + x1 - Drawing::TextWidth(text, l.scale)) / 2,
                              (y0 + y1 - Drawing::TextHeight(l.scale)) / 2, text,
                              light ? Drawing::Colour{0, 0, 0} : kText, l.scale);
        }

    // Its scale, -range to +range pixels from left to right.
    for (int i = 0; i < l.mapWidth; ++i)
        Drawing::FillRectangle(picture, l.panelX + i, l.scaleY, 1, l.scaleHeight,
                               Drawing::OffsetColour(range * (2.0 * i / std::max(1, l.mapWidth - 1) - 1), range));
    const int labelsY = l.scaleY + l.scaleHeight + 2 * l.scale;
    // A limit of 0.50 px is labelled -1.00 and +1.00 px.
    const std::string low = Signed(-range), high = Signed(range) + " px";
    Drawing::DrawText(picture, l.panelX, labelsY, low, kText, l.scale);
    Drawing::DrawText(picture, l.panelX + (l.mapWidth - Drawing::TextWidth("0", l.scale)) / 2, labelsY, "0", kText, l.scale);
    Drawing::DrawText(picture, l.panelX + l.mapWidth - Drawing::TextWidth(high, l.scale), labelsY, high, kText, l.scale);

    // The figures.
    std::vector<std::string> lines = {
        "dy = right row - left row",
        "median |dy|: " + Format("%.2f", result.medianError) + " px",
        "95% of |dy| within " + Format("%.2f", result.p95Error) + " px",
        "mean dy: " + Signed(result.meanDy) + " px",
    };
    if (result.correctionFound)
    {
        lines.push_back("right camera turn to fix (deg):");
        lines.push_back(" x " + Format("%+.3f", result.correctionDegrees[0]) + " y " +
                        Format("%+.3f", result.correctionDegrees[1]) + " z " + Format("%+.3f", result.correctionDegrees[2]));
        lines.push_back("then 95% within " + Format("%.2f", result.p95After) + " px");
    }
    for (size_t i = 0; i < lines.size(); ++i)
        Drawing::DrawText(picture, l.panelX, l.figuresY + static_cast<int>(i) * l.lineHeight, lines[i], kText, l.scale);
}
