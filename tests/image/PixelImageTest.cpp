/*
 * Tests how CPixelImage sets its format fields and looks after its pixel buffer. The constructors
 * either allocate a zeroed buffer with one spare byte or, for header-only images and unknown
 * types, leave pixels null; ownsMemory records whether ReleasePixels and the destructor have
 * something to free. Buffer sizes are read from the allocation probe, which holds the largest
 * array request since its last reset, so the reset must come directly before the construction
 * being measured.
 */
#include <cstring>

#include "TestSupport.h"
#include "image/PixelImage.h"

namespace {

// Pairs a layout with the bytes per pixel that the constructor has to derive from it.
struct TypeCase
{
    ImageType type;
    int bytesPerPixel;
};
const TypeCase kTypes[] = {{GrayScale, 1}, {Rgb24, 3}, {Rgb24Planar, 3}};

// The type is GrayScale but bytesPerPixel is 0, unlike an image constructed as GrayScale, which
// has 1.
TEST(PixelImage, DefaultIsEmptyGray)
{
    CPixelImage image;
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bytesPerPixel, 0);
    EXPECT_EQ(image.type, GrayScale);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(image.ownsMemory);
}

TEST(PixelImage, ConstructorAllocatesSamplesPlusSpareByte)
{
    for (const TypeCase& c : kTypes)
    {
        SCOPED_TRACE(c.type);
        // Size 0 gives a 0 x 0 image and 3 gives 640 x 480. The empty image still gets a buffer,
        // consisting of the spare byte alone.
        for (int size : {0, 3})
        {
            CPixelImage image(size * 640 / 3, size * 480 / 3, c.type);
            EXPECT_EQ(image.bytesPerPixel, c.bytesPerPixel);
            ASSERT_NE(image.pixels, nullptr);
            EXPECT_TRUE(image.ownsMemory);
            ResetLargestArrayAllocation();
            // A second image of the same format, built just after the reset, is the one measured.
            // For 640 x 480 in colour the request must be 921601 bytes.
            CPixelImage probe(image.width, image.height, c.type);
            EXPECT_EQ(LargestArrayAllocation(),
                      static_cast<size_t>(image.width) * image.height * c.bytesPerPixel + 1);
            // Every byte including the spare one is writable (checked under ASan).
            std::memset(probe.pixels, 0, LargestArrayAllocation());
        }
    }
}

TEST(PixelImage, HeaderOnlyHasFormatButNoBuffer)
{
    CPixelImage image(640, 480, Rgb24Planar, true);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.bytesPerPixel, 3);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(image.ownsMemory);
    // There is no buffer to free, and the format fields must survive the call.
    image.ReleasePixels();
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.pixels, nullptr);
}

// The code is kept as given, but no pixel size can be derived from it. A format copy takes over
// the 0 bytes per pixel and likewise gets no buffer.
TEST(PixelImage, UnknownTypeCodeGetsNoBuffer)
{
    CPixelImage image(4, 4, static_cast<ImageType>(7));
    EXPECT_EQ(image.type, 7);
    EXPECT_EQ(image.bytesPerPixel, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(image.ownsMemory);
    CPixelImage copy(&image);
    EXPECT_EQ(copy.pixels, nullptr);
    EXPECT_FALSE(copy.ownsMemory);
}

// Allocations arrive filled with kUnwrittenByte (AllocationProbe.cpp), as a
// reused heap block may: an image shows or stores no byte nobody wrote.
TEST(PixelImage, FreshBuffersHoldOnlyZeros)
{
    auto zeros = [](const CPixelImage& image) {
        // Includes the spare byte: 641 x 3 in colour makes 5770 bytes to look at. The image must
        // have a buffer.
        const size_t size = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel + 1;
        for (size_t i = 0; i < size; ++i)
            if (image.pixels[i] != 0) return false;
        return true;
    };
    for (const TypeCase& c : kTypes)
    {
        SCOPED_TRACE(c.type);
        CPixelImage image(641, 3, c.type);
        EXPECT_TRUE(zeros(image));
        CPixelImage copy(&image);
        EXPECT_TRUE(zeros(copy));
    }
}

TEST(PixelImage, FormatCopyTakesFieldsAndAllocatesItsOwnBuffer)
{
    CPixelImage source(5, 4, Rgb24, true);
    source.bytesPerPixel = 1;  // taken over as it stands, not derived from the type
    ResetLargestArrayAllocation();
    // Passing a pointer copies the format, not the buffer: the source has none, and the copy still
    // allocates one of its own.
    CPixelImage copy(&source);
    EXPECT_EQ(copy.width, 5);
    EXPECT_EQ(copy.height, 4);
    EXPECT_EQ(copy.type, Rgb24);
    EXPECT_EQ(copy.bytesPerPixel, 1);
    ASSERT_NE(copy.pixels, nullptr);
    EXPECT_TRUE(copy.ownsMemory);
    // 21 bytes follow from the copied value 1; the type Rgb24 would have led to 61.
    EXPECT_EQ(LargestArrayAllocation(), 5u * 4u * 1u + 1u);

    CPixelImage headerOnly(&source, true);
    EXPECT_EQ(headerOnly.pixels, nullptr);
    EXPECT_FALSE(headerOnly.ownsMemory);
}

TEST(PixelImage, ReleaseFreesOnlyOwnedBuffers)
{
    CPixelImage owned(3, 3, GrayScale);
    // Releasing clears the pointer and the ownership flag together, which is what makes a repeated
    // call harmless. The dimensions stay.
    owned.ReleasePixels();
    EXPECT_EQ(owned.pixels, nullptr);
    EXPECT_FALSE(owned.ownsMemory);
    EXPECT_EQ(owned.width, 3);
    owned.ReleasePixels();  // second call does nothing
    EXPECT_EQ(owned.pixels, nullptr);

    // Declared outside the inner scope so that it outlives the image borrowing it. Ten bytes match
    // a 3 x 3 grey image with its spare byte.
    uint8_t foreign[10] = {};
    {
        CPixelImage borrowed(3, 3, GrayScale, true);
        borrowed.pixels = foreign;  // not owned: destruction must not free it
        borrowed.ReleasePixels();
        EXPECT_EQ(borrowed.pixels, nullptr);
        // Set again because ReleasePixels cleared it; the destructor now meets a pointer that is
        // not null and not owned.
        borrowed.pixels = foreign;
    }
    foreign[0] = 1;
}

TEST(PixelImage, HasSameFormatComparesWidthHeightType)
{
    CPixelImage a(4, 3, Rgb24);
    CPixelImage noBuffer(4, 3, Rgb24, true);
    CPixelImage planar(4, 3, Rgb24Planar);
    CPixelImage wider(5, 3, Rgb24);
    CPixelImage taller(4, 4, Rgb24);
    // The two images now differ in buffer and in bytes per pixel, yet must count as the same
    // format.
    noBuffer.bytesPerPixel = 9;
    EXPECT_TRUE(a.HasSameFormat(&noBuffer));
    EXPECT_FALSE(a.HasSameFormat(&planar));
    EXPECT_FALSE(a.HasSameFormat(&wider));
    EXPECT_FALSE(a.HasSameFormat(&taller));
}

}  // namespace
