/*
 * Runs ImageProcessor::ConvertImage and CopyImage on small images and compares the output, sample
 * by sample, with values worked out here. Inputs usually get a pattern that varies with position,
 * and outputs are usually filled with 0xEE beforehand, so a sample that was wrongly written, or
 * wrongly left alone, shows up as a difference. Messages are part of the contract: calls run under
 * CapturedStdout, which must return an empty string or one exact line. ConvertImage can also be
 * taken over through the global Optimized_ConvertImage, which FakeModule sets and clears for the
 * length of a test.
 */
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/ImageProcessor.h"
#include "image/PerformanceLibrary.h"
#include "image/PixelImage.h"

namespace {

// Looped over as source and as destination, which gives nine pairs, the three same-layout ones
// included.
const ImageType kLayouts[] = {GrayScale, Rgb24, Rgb24Planar};

// These texts are compared with the captured output as a whole, so wording, final newline and the
// number of lines printed all count.
const char* const kCopyMismatch =
    "error: input and output image do not match for ImageProcessor::CopyImage\n";
const char* const kRoiMismatch =
    "error: ROI and output image do not match for ImageProcessor::CopyImage\n";
const char* const kRoiOutside = "error: ROI is out of image in ImageProcessor::CopyImage\n";
const char* const kConvertMismatch =
    "error: input and output image do not match for ImageProcessor::ConvertImage\n";

// Both ends are inclusive: Region(1, 1, 3, 2) covers 3 columns and 2 rows. Nothing is ordered or
// checked here, which lets the tests build reversed and outlying regions. The empty braces
// value-initialise what ImageRegion holds ahead of its four bounds.
ImageRegion Region(int minX, int minY, int maxX, int maxY)
{
    return ImageRegion{{}, minX, minY, maxX, maxY};
}

// Counts the samples without the spare byte that the image allocates after them. A 7 x 5 Rgb24
// image gives 105. The cast comes first so that the whole product is computed in size_t.
size_t SampleBytes(const CPixelImage& image)
{
    return static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
}

// Needs an image with a buffer. The usual value 0xEE marks samples that the call under test has to
// leave alone.
void Fill(CPixelImage& image, uint8_t value)
{
    std::memset(image.pixels, value, SampleBytes(image));
}

// Copies the bytes in storage order, so two snapshots are equal only if the layouts place the
// samples alike.
std::vector<uint8_t> Snapshot(const CPixelImage& image)
{
    return std::vector<uint8_t>(image.pixels, image.pixels + SampleBytes(image));
}

// Fixed-point grey with 15 fraction bits. The weights add up to 32768, so equal channels come back
// unchanged, and 16384 is the half that rounds to nearest. Pure red: 9797 * 255 + 16384 = 2514619,
// shifted right by 15 gives 76.
int Weighted(int r, int g, int b)
{
    return (9797 * r + 19235 * g + 3736 * b + 16384) >> 15;
}

// Weights 1, 2, 1 over 4, with 2 added for rounding. Pure red gives 257 >> 2 = 64, pure green 512
// >> 2 = 128.
int Fast(int r, int g, int b)
{
    return (r + 2 * g + b + 2) >> 2;
}

// What ConvertImage must write at (x, y), channel c, for the given input.
uint8_t Converted(const CPixelImage& in, ImageType to, bool fastGray, int x, int y, int c)
{
    // A formula applies only from colour to grey. Otherwise samples carry over unchanged; for a
    // grey input Sample ignores c, so the expected colour pixel has the grey value in its three
    // channels.
    if (to != GrayScale || in.type == GrayScale) return Sample(in, x, y, c);
    const int r = Sample(in, x, y, 0), g = Sample(in, x, y, 1), b = Sample(in, x, y, 2);
    return static_cast<uint8_t>(fastGray ? Fast(r, g, b) : Weighted(r, g, b));
}

// Counts output samples that differ from the conversion inside `box` and from
// `outside` elsewhere.
int Mismatches(const CPixelImage& in, const CPixelImage& out, bool fastGray, const ImageRegion& box,
               uint8_t outside)
{
    int wrong = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            // The box is inclusive at both ends. One with minX > maxX, such as Region(1, 0, 0, 0),
            // contains no pixel, so the whole output must then equal `outside`.
            const bool inside = x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY;
            // Each comparison adds 0 or 1, so a wrong colour pixel can count up to three times.
            // The input must be at least as large as the output, because it is read at the same
            // coordinates.
            for (int c = 0; c < out.bytesPerPixel; ++c)
                wrong += Sample(out, x, y, c) != (inside ? Converted(in, out.type, fastGray, x, y, c) : outside);
        }
    return wrong;
}

// Checks both formulas against fixed numbers instead of Weighted and Fast, so an error in those
// helpers cannot hide one in ConvertImage.
TEST(ConvertImage, GreyFormulas)
{
    struct Case
    {
        uint8_t r, g, b;
        int weighted, fast;
    };
    // White and the pure primaries show each weight separately. For blue the weighted sum is 3736
    // * 255 + 16384 = 969064, which shifts down to 29.
    std::vector<Case> cases = {
        {255, 255, 255, 255, 255}, {255, 0, 0, 76, 64}, {0, 255, 0, 150, 128}, {0, 0, 255, 29, 64}};
    // A neutral colour must keep its value in both modes, over the full range of a byte: the
    // weights sum to exactly 32768 and 4, and the rounding term never reaches the next step.
    for (int v = 0; v < 256; ++v)
        cases.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), v, v});
    for (ImageType from : {Rgb24, Rgb24Planar})
        for (const Case& c : cases)
        {
            CPixelImage in(1, 1, from);
            // Sample returns a reference, so it also serves to store a channel at the place the
            // layout gives it.
            Sample(in, 0, 0, 0) = c.r;
            Sample(in, 0, 0, 1) = c.g;
            Sample(in, 0, 0, 2) = c.b;
            CPixelImage out(1, 1, GrayScale);
            ImageProcessor::ConvertImage(&in, &out, false);
            EXPECT_EQ(out.pixels[0], c.weighted) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            // Writes over the same output pixel, so the weighted result has to be checked before
            // this call.
            ImageProcessor::ConvertImage(&in, &out, true);
            EXPECT_EQ(out.pixels[0], c.fast) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
}

// Without a region the whole image is converted, hence the box from (0, 0) to (6, 4) for a 7 x 5
// image. The fast flag may matter only from colour to grey; for the other pairs Converted expects
// the same result either way.
TEST(ConvertImage, EveryPairOfLayoutsWholeImage)
{
    for (ImageType from : kLayouts)
        for (ImageType to : kLayouts)
            for (bool fastGray : {false, true})
            {
                SCOPED_TRACE(testing::Message() << from << " -> " << to << " fast " << fastGray);
                // Odd sizes so that row and plane offsets cannot line up by chance.
                CPixelImage in(7, 5, from);
                FillPattern(in);
                CPixelImage out(7, 5, to);
                Fill(out, 0xEE);
                EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &out, fastGray); }), "");
                EXPECT_EQ(Mismatches(in, out, fastGray, Region(0, 0, 6, 4), 0xEE), 0);
            }
}

// A region names the same coordinates in input and output, so both images stay 7 x 5 and the
// samples outside the region must keep 0xEE. Each bound is clamped separately and silently.
TEST(ConvertImage, RegionsAreClampedAndConvertedInPlace)
{
    struct Case
    {
        ImageRegion region;
        ImageRegion effective;  // after clamping; minX > maxX means nothing converted
    };
    // Clamping moves a bound to the nearest edge and does not drop the region: in (-10, 1, -5, 1)
    // both x bounds become 0, so the pixel (0, 1) is still converted. A reversed region stays
    // reversed and selects nothing, expressed here as Region(1, 0, 0, 0).
    const Case cases[] = {
        {Region(1, 1, 3, 2), Region(1, 1, 3, 2)},
        {Region(0, 2, 6, 3), Region(0, 2, 6, 3)},          // whole rows
        {Region(-3, -1, 2, 99), Region(0, 0, 2, 4)},       // past the image: clipped
        {Region(-10, 1, -5, 1), Region(0, 1, 0, 1)},       // wholly left: column 0
        {Region(4, 3, 2, 3), Region(1, 0, 0, 0)},          // reversed: nothing
        {Region(2, 4, 2, 1), Region(1, 0, 0, 0)},
    };
    for (ImageType from : kLayouts)
        for (ImageType to : kLayouts)
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << from << " -> " << to << " region " << c.region.minX
                                                << "," << c.region.minY << "," << c.region.maxX << ","
                                                << c.region.maxY);
                CPixelImage in(7, 5, from);
                FillPattern(in);
                CPixelImage out(7, 5, to);
                Fill(out, 0xEE);
                EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &out, false, &c.region); }),
                          "");
                EXPECT_EQ(Mismatches(in, out, false, c.effective, 0xEE), 0);
            }
}

// Grey survives a trip through colour in both modes because three equal channels map back to the
// same value. Packed to planar and back only rearranges bytes, so it loses nothing either.
TEST(ConvertImage, RoundTripsKeepTheSamples)
{
    CPixelImage gray(7, 5, GrayScale), rgb(7, 5, Rgb24), planar(7, 5, Rgb24Planar), back(7, 5, GrayScale);
    FillPattern(gray);
    for (bool fastGray : {false, true})
    {
        ImageProcessor::ConvertImage(&gray, &rgb, fastGray);
        ImageProcessor::ConvertImage(&rgb, &back, fastGray);
        EXPECT_EQ(Snapshot(back), Snapshot(gray));
    }
    CPixelImage colour(7, 5, Rgb24), again(7, 5, Rgb24);
    FillPattern(colour);
    ImageProcessor::ConvertImage(&colour, &planar);
    ImageProcessor::ConvertImage(&planar, &again);
    EXPECT_EQ(Snapshot(again), Snapshot(colour));
}

// The outputs are one column or one row short of the input, so each dimension is shown to be
// compared on its own. A refusal prints its line and leaves the output as it was.
TEST(ConvertImage, SizeMismatchIsRefusedWhateverTheTypes)
{
    for (ImageType to : kLayouts)
    {
        CPixelImage in(7, 5, Rgb24);
        FillPattern(in);
        // The images come from new inside the list, and the loop body deletes each one. The checks
        // are EXPECT and not ASSERT: a failed ASSERT would return before the delete and leak.
        for (CPixelImage* out : {new CPixelImage(6, 5, to), new CPixelImage(7, 4, to)})
        {
            Fill(*out, 0xEE);
            const std::vector<uint8_t> before = Snapshot(*out);
            EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, out); }), kConvertMismatch);
            EXPECT_EQ(Snapshot(*out), before);
            delete out;
        }
    }
}

TEST(ConvertImage, EmptyImagesAndUnknownLayoutsConvertNothing)
{
    for (ImageType from : kLayouts)
        for (ImageType to : kLayouts)
            for (int w : {0, 3})
            {
                // The two widths give 0 x 3 and 3 x 0, so each dimension is empty once. Neither
                // the plain call nor one with a region beyond the image may print anything.
                CPixelImage in(w, 3 - w, from), out(w, 3 - w, to);
                const ImageRegion region = Region(0, 0, 5, 5);
                EXPECT_EQ(CapturedStdout([&] {
                              ImageProcessor::ConvertImage(&in, &out);
                              ImageProcessor::ConvertImage(&in, &out, true, &region);
                          }),
                          "");
            }
    CPixelImage in(3, 3, Rgb24);
    FillPattern(in);
    CPixelImage out(3, 3, GrayScale);
    Fill(out, 0xEE);
    // The code is changed after construction so that the output still has its grey buffer; an
    // image constructed with an unknown code would get none.
    out.type = static_cast<ImageType>(5);
    EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &out); }), "");
    // Restored so that the buffer is read with the layout it was allocated for. The empty box then
    // demands 0xEE throughout.
    out.type = GrayScale;
    EXPECT_EQ(Mismatches(in, out, false, Region(1, 0, 0, 0), 0xEE), 0);
}

// The acceleration entry point: a fake that records its arguments.
struct FakeModule
{
    // Convert is static so that it can be stored in the hook as a plain function. It has no object
    // to record into, so the record is static too, and one FakeModule at a time can be in use.
    static int result;
    static int calls;
    // The pointers are kept as received, and tests compare them by address. They say nothing about
    // the objects once the caller's images are gone.
    static const CPixelImage* input;
    static CPixelImage* output;
    static bool fastGray;
    static const ImageRegion* region;
    // Touches no pixels, so a change in the output must come from ImageProcessor itself. The
    // return value decides who converts: 1 means the module has done it, 0 means it declines.
    static int Convert(const CPixelImage* in, CPixelImage* out, bool fast, const ImageRegion* r)
    {
        ++calls;
        input = in;
        output = out;
        fastGray = fast;
        region = r;
        return result;
    }
    // Installs the hook and restarts the count. The recorded arguments are not reset, so they mean
    // something only after a call has been counted.
    explicit FakeModule(int r)
    {
        result = r;
        calls = 0;
        Optimized_ConvertImage = Convert;
    }
    // Without this the hook would stay set for later tests, and their conversions would go to the
    // fake first.
    ~FakeModule() { Optimized_ConvertImage = nullptr; }
};
// Static data members declared without inline need one definition outside the class.
int FakeModule::result = 0;
int FakeModule::calls = 0;
const CPixelImage* FakeModule::input = nullptr;
CPixelImage* FakeModule::output = nullptr;
bool FakeModule::fastGray = false;
const ImageRegion* FakeModule::region = nullptr;

// The output is 3 x 2 against an input of 7 x 5, which the normal path refuses with a message.
// Silence and untouched bytes show that the module is asked before the size check and that nothing
// runs after it accepts.
TEST(ConvertImage, ModuleThatConvertsTakesOverCompletely)
{
    FakeModule module(1);
    CPixelImage in(7, 5, Rgb24), out(3, 2, GrayScale);
    FillPattern(in);
    Fill(out, 0xEE);
    const ImageRegion region = Region(1, 1, 2, 2);
    EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &out, true, &region); }), "");
    EXPECT_EQ(FakeModule::calls, 1);
    EXPECT_EQ(FakeModule::input, &in);
    EXPECT_EQ(FakeModule::output, &out);
    EXPECT_TRUE(FakeModule::fastGray);
    // The same address means that the caller's region arrives as given, with no clamped copy in
    // between.
    EXPECT_EQ(FakeModule::region, &region);
    EXPECT_EQ(Snapshot(out), std::vector<uint8_t>(6, 0xEE));
}

// After a 0 the usual conversion and the usual refusal both follow. The call without optional
// arguments also fixes their defaults as the module sees them: no region and no fast grey.
TEST(ConvertImage, ModuleThatDeclinesLeavesTheNormalPath)
{
    FakeModule module(0);
    CPixelImage in(7, 5, Rgb24), out(7, 5, GrayScale), small(3, 2, GrayScale);
    FillPattern(in);
    ImageProcessor::ConvertImage(&in, &out);
    EXPECT_EQ(FakeModule::calls, 1);
    EXPECT_EQ(FakeModule::region, nullptr);
    EXPECT_FALSE(FakeModule::fastGray);
    // The box covers the whole image, so the value for `outside` is not used.
    EXPECT_EQ(Mismatches(in, out, false, Region(0, 0, 6, 4), 0), 0);
    EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &small); }), kConvertMismatch);
    // The module is counted for the refused call as well, since it is asked before the sizes are
    // compared.
    EXPECT_EQ(FakeModule::calls, 2);
}

// With equal layouts the samples move unchanged. A region keeps its position in the output, unlike
// the packed cut-out that CopyImage makes when fullSize is false.
TEST(ConvertImage, SameLayoutIsACopyToTheSamePlace)
{
    for (ImageType type : kLayouts)
    {
        SCOPED_TRACE(type);
        CPixelImage in(7, 5, type), out(7, 5, type);
        FillPattern(in);
        Fill(out, 0xEE);
        ImageProcessor::ConvertImage(&in, &out);
        EXPECT_EQ(Snapshot(out), Snapshot(in));

        Fill(out, 0xEE);
        // Only x 5 to 6 and y 3 to 4 remain after clipping, four pixels in all.
        const ImageRegion region = Region(5, 3, 12, 9);  // past the image: clipped silently
        EXPECT_EQ(CapturedStdout([&] { ImageProcessor::ConvertImage(&in, &out, false, &region); }), "");
        EXPECT_EQ(Mismatches(in, out, false, Region(5, 3, 6, 4), 0xEE), 0);
    }
}

// fullSize matters only together with a region; without one both settings copy the entire image.
TEST(CopyImage, WholeImageIgnoresFullSizeOutput)
{
    for (ImageType type : kLayouts)
        for (bool fullSize : {false, true})
        {
            CPixelImage in(7, 5, type), out(7, 5, type);
            FillPattern(in);
            Fill(out, 0xEE);
            EXPECT_EQ(CapturedStdout([&] { ImageProcessor::CopyImage(&in, &out, nullptr, fullSize); }), "");
            EXPECT_EQ(Snapshot(out), Snapshot(in));
        }
}

// Each case breaks one rule, or two where the order of checks matters, and names the single line
// that must be printed.
TEST(CopyImage, RefusalsPrintOneLineAndTouchNothing)
{
    struct Case
    {
        const char* what;
        int outWidth, outHeight;
        ImageType outType;
        // If false, a null pointer is passed and the region field is not used.
        bool hasRegion;
        ImageRegion region;
        // Chooses what the output is measured against: the input image if true, the region if
        // false.
        bool fullSize;
        const char* message;
    };
    // The region cases expect an output of 3 x 2. Region(1, 1, 4, 2) is 4 columns wide and fails
    // on size; Region(5, 1, 7, 2) has the right size but reaches column 7 when the last one is 6,
    // so it fails on bounds.
    const Case cases[] = {
        {"width", 6, 5, Rgb24, false, {}, false, kCopyMismatch},
        {"height", 7, 4, Rgb24, false, {}, true, kCopyMismatch},
        {"type", 7, 5, Rgb24Planar, false, {}, false, kCopyMismatch},
        {"full size, width", 6, 5, Rgb24, true, Region(0, 0, 2, 2), true, kCopyMismatch},
        {"full size, type", 7, 5, GrayScale, true, Region(0, 0, 2, 2), true, kCopyMismatch},
        {"ROI one column wider", 3, 2, Rgb24, true, Region(1, 1, 4, 2), false, kRoiMismatch},
        {"ROI one row shorter", 3, 2, Rgb24, true, Region(1, 1, 3, 1), false, kRoiMismatch},
        {"ROI with other type", 3, 2, GrayScale, true, Region(1, 1, 3, 2), false, kRoiMismatch},
        // Size is checked before bounds, even for a region wholly outside.
        {"ROI wider and outside", 3, 2, Rgb24, true, Region(-20, 1, -17, 2), false, kRoiMismatch},
        {"ROI starts at x = -1", 3, 2, Rgb24, true, Region(-1, 1, 1, 2), false, kRoiOutside},
        {"ROI past the right edge", 3, 2, Rgb24, true, Region(5, 1, 7, 2), false, kRoiOutside},
        {"ROI past the bottom", 3, 2, Rgb24, true, Region(1, 4, 3, 5), false, kRoiOutside},
        {"ROI above the top", 3, 2, Rgb24, true, Region(1, -2, 3, -1), false, kRoiOutside},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CPixelImage in(7, 5, Rgb24);
        FillPattern(in);
        CPixelImage out(c.outWidth, c.outHeight, c.outType);
        Fill(out, 0xEE);
        const std::vector<uint8_t> before = Snapshot(out);
        EXPECT_EQ(CapturedStdout([&] {
                      ImageProcessor::CopyImage(&in, &out, c.hasRegion ? &c.region : nullptr, c.fullSize);
                  }),
                  c.message);
        EXPECT_EQ(Snapshot(out), before);
    }
}

// With fullSize false the output has exactly the size of the region, and region pixel (minX, minY)
// lands at (0, 0).
TEST(CopyImage, RegionCutOutIsPacked)
{
    for (ImageType type : kLayouts)
    {
        SCOPED_TRACE(type);
        CPixelImage in(7, 5, type);
        FillPattern(in);
        // The regions are an inner block, the whole image and the single pixel in the last corner.
        // The + 1 below belongs to the inclusive bounds: x from 2 to 5 is 4 columns.
        for (const ImageRegion& region : {Region(2, 1, 5, 3), Region(0, 0, 6, 4), Region(6, 4, 6, 4)})
        {
            CPixelImage out(region.maxX - region.minX + 1, region.maxY - region.minY + 1, type);
            Fill(out, 0xEE);
            EXPECT_EQ(CapturedStdout([&] { ImageProcessor::CopyImage(&in, &out, &region, false); }), "");
            // Three channels are compared even for grey, where Sample ignores the channel and
            // repeats the same comparison.
            int wrong = 0;
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        wrong += Sample(out, x, y, c) != Sample(in, x + region.minX, y + region.minY, c);
            EXPECT_EQ(wrong, 0);
        }
    }
}

// With fullSize true, bounds outside the image are clamped, where the cut-out mode refuses them.
// The copy stays at its own coordinates and the rest of the output keeps 0xEE.
TEST(CopyImage, FullSizeRegionIsClippedSilently)
{
    struct Case
    {
        ImageRegion region;
        ImageRegion effective;
    };
    const Case cases[] = {
        {Region(2, 1, 5, 3), Region(2, 1, 5, 3)},
        {Region(-10, 0, -5, 4), Region(0, 0, 0, 4)},  // collapses onto column 0
        {Region(3, -4, 40, 2), Region(3, 0, 6, 2)},
        {Region(5, 1, 2, 3), Region(1, 0, 0, 0)},     // reversed: nothing
        {Region(1, 3, 2, 2), Region(1, 0, 0, 0)},
    };
    for (ImageType type : kLayouts)
        for (const Case& c : cases)
        {
            CPixelImage in(7, 5, type), out(7, 5, type);
            FillPattern(in);
            Fill(out, 0xEE);
            EXPECT_EQ(CapturedStdout([&] { ImageProcessor::CopyImage(&in, &out, &c.region, true); }), "");
            // Input and output share a type, so Mismatches expects plain copies and the fast flag
            // has no effect.
            EXPECT_EQ(Mismatches(in, out, false, c.effective, 0xEE), 0);
        }
}

TEST(CopyImage, EmptyImagesCopyNothing)
{
    for (ImageType type : kLayouts)
    {
        // Width 0 with height 4: the formats match, so the calls pass the format check and must
        // then find nothing to copy, also with a region.
        CPixelImage in(0, 4, type), out(0, 4, type);
        const ImageRegion region = Region(0, 0, 3, 3);
        EXPECT_EQ(CapturedStdout([&] {
                      ImageProcessor::CopyImage(&in, &out);
                      ImageProcessor::CopyImage(&in, &out, &region, true);
                  }),
                  "");
        // Negative sizes (as a damaged caller might pass) move nothing either.
        CPixelImage negative(-3, 4, type, true), negativeOut(-3, 4, type, true);
        // Header-only images have no pixel buffer, so moving even one byte here would go through a
        // null pointer.
        EXPECT_EQ(CapturedStdout([&] {
                      ImageProcessor::CopyImage(&negative, &negativeOut);
                      ImageProcessor::ConvertImage(&negative, &negativeOut);
                  }),
                  "");
    }
}

}  // namespace
