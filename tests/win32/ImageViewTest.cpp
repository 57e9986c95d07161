/*
 * Checks how an image view turns a picture into a bottom-up 24-bit DIB and paints it. The helpers
 * work out the expected bytes on their own: one makes a patterned picture, others read it by its
 * layout and find the matching DIB or screen pixel. The tests hand pictures to ShowImage on a
 * fixture's view, then compare the DIB with the picture and with the back buffer, which keeps the
 * picture without the selection outline. Tests that look at the outline or the screen show the
 * window first, because both depend on a paint.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Win32TestSupport.h"
#include "gui/win32/ImageViewHandle.h"
#include "gui/win32/Win32MainWindow.h"
#include "image/PixelImage.h"

namespace
{
// A picture whose every sample tells pixel and channel apart.
std::unique_ptr<CPixelImage> Pattern(int width, int height, ImageType type)
{
    std::unique_ptr<CPixelImage> image(new CPixelImage(width, height, type));
    const size_t count = static_cast<size_t>(width) * height * image->bytesPerPixel;
    // Samples run 0, 37, 74 and so on, modulo 256. The i / 251 term breaks the period of 256:
    // sample 256 would equal sample 0 again, but becomes 1, so a shifted row or plane does not
    // match by accident.
    for (size_t i = 0; i < count; ++i)
        image->pixels[i] = static_cast<uint8_t>((i * 37 + i / 251) & 0xFF);
    return image;
}

// Red, green, blue of pixel (x, y), read by the image's own layout.
void Rgb(const CPixelImage& image, int x, int y, uint8_t rgb[3])
{
    // For a 33 x 7 picture, pixel (2, 1) has index 35 and a plane holds 231 samples: planar green
    // is at 266, interleaved green at 106. A grey picture gives its one sample for all three
    // channels.
    const size_t pixel = static_cast<size_t>(y) * image.width + x;
    const size_t plane = static_cast<size_t>(image.width) * image.height;
    for (int c = 0; c < 3; ++c)
        rgb[c] = image.type == GrayScale     ? image.pixels[pixel]
                 : image.type == Rgb24Planar ? image.pixels[c * plane + pixel]
                                             : image.pixels[pixel * 3 + c];
}

size_t Stride(int width)
{
    // Rounds a row of 3-byte pixels up to a multiple of four, as DIB rows require: 640 pixels stay
    // at 1920 bytes, 641 need 1923 and get 1924.
    return (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
}

// Expects the bottom-up BGR rows of a DIB to hold the image.
void ExpectDibHolds(const uint8_t* dib, const CPixelImage& image)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            uint8_t rgb[3];
            Rgb(image, x, y, rgb);
            // Picture row 0 is the last row in memory, so the row is counted back from height - 1.
            const uint8_t* p = dib + (image.height - 1 - y) * Stride(image.width) + 3 * x;
            // A failed ASSERT leaves only this helper, so one wrong pixel is reported per call and
            // the calling test goes on.
            ASSERT_TRUE(p[0] == rgb[2] && p[1] == rgb[1] && p[2] == rgb[0])
                << "type " << image.type << " pixel " << x << "," << y;
        }
}

BITMAP DibFormat(HBITMAP dib)
{
    // Zeroed first, so a failed GetObjectA yields zeros that the size checks reject.
    BITMAP format = {};
    GetObjectA(dib, sizeof format, &format);
    return format;
}

struct Fixture
{
    // Members are destroyed in reverse order, so the main window goes while the handler still
    // exists.
    std::unique_ptr<CApplicationHandlerInterface> handler{MakeApplicationHandler()};
    std::unique_ptr<CWin32MainWindow> main;
    // Not deleted by the fixture. It stays null until the constructor body has run, since the view
    // can only be made once the main window exists.
    ImageViewHandle* view = nullptr;

    Fixture(int x, int y, int width, int height)
        : main(static_cast<CWin32MainWindow*>(MakeMainWindow(x, y, width, height, "Views")))
    {
        // The view covers the client area from its top left corner, so view and client coordinates
        // agree.
        view = static_cast<ImageViewHandle*>(main->CreateImageView(0, 0, width, height));
    }
};

// Screen pixel (x, y) of a 32-bit grab of the given width equals b, g, r.
bool ScreenPixelIs(const std::vector<uint8_t>& grab, int width, int x, int y, const uint8_t bgr[3])
{
    // Rows of 32-bit pixels need no padding, so the offset is plain width arithmetic. There is no
    // bounds check: the grab must hold the pixel. The fourth byte is left out of the comparison.
    const uint8_t* p = &grab[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2];
}

// The whole grab shows the DIB's pixels.
bool ScreenShows(const std::vector<uint8_t>& grab, const uint8_t* dib, int width, int height)
{
    // The grab runs from the top down and the DIB from the bottom up, so the DIB row is mirrored
    // while the grab row is not.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!ScreenPixelIs(grab, width, x, y, dib + (height - 1 - y) * Stride(width) + 3 * x))
                return false;
    return true;
}
}  // namespace

TEST(ImageView, ShowImageConvertsEveryLayoutIntoTheDib)
{
    Fixture f(40, 40, 700, 200);
    ASSERT_NE(f.view, nullptr);
    EXPECT_EQ(f.view->dibSection, nullptr) << "no DIB before the first image";
    const struct
    {
        // The widths cover rows with and without padding: 640 needs none, 641 and 33 need one
        // byte. Neighbouring cases differ in size, so the bitmap has to change on each pass.
        int width, height;
        ImageType type;
    } cases[] = {{640, 48, Rgb24}, {641, 2, Rgb24}, {641, 3, GrayScale}, {641, 2, Rgb24Planar}, {33, 7, Rgb24Planar}};
    for (const auto& c : cases)
    {
        auto image = Pattern(c.width, c.height, c.type);
        ASSERT_TRUE(f.main->ShowImage(f.view, image.get()));
        // The view remembers the caller's pointer itself, not a copy of the picture.
        EXPECT_EQ(f.view->lastImage, image.get());
        ASSERT_NE(f.view->dibSection, nullptr);
        const BITMAP format = DibFormat(f.view->dibSection);
        EXPECT_EQ(format.bmWidth, c.width);
        EXPECT_EQ(format.bmHeight, c.height);
        EXPECT_EQ(format.bmBitsPixel, 24);
        EXPECT_EQ(static_cast<size_t>(format.bmWidthBytes), Stride(c.width));
        EXPECT_EQ(f.view->backBuffer.size(), Stride(c.width) * c.height);
        ExpectDibHolds(f.view->dibPixels, *image);
        // With no selection under way both buffers are equal, including the padding bytes at the
        // row ends.
        EXPECT_EQ(std::memcmp(f.view->dibPixels, f.view->backBuffer.data(), f.view->backBuffer.size()), 0);
    }
}

TEST(ImageView, FirstPixelOfAColourImageSitsAtTheStartOfTheLastRow)
{
    Fixture f(40, 40, 640, 480);
    CPixelImage image(640, 480, Rgb24);
    std::memset(image.pixels, 0, 640 * 480 * 3);
    image.pixels[0] = 10;
    image.pixels[1] = 20;
    image.pixels[2] = 30;
    ASSERT_TRUE(f.main->ShowImage(f.view, &image));
    // 640 * 3 = 1920 needs no padding, so the top row starts 479 * 1920 = 919680 bytes in. The
    // samples 10, 20, 30 come back as blue, green, red: 30, 20, 10.
    const uint8_t* first = f.view->dibPixels + 479 * 1920;
    EXPECT_EQ(first[0], 30);
    EXPECT_EQ(first[1], 20);
    EXPECT_EQ(first[2], 10);
}

TEST(ImageView, SameSizeReusesTheBitmapAndAnotherSizeRebuildsIt)
{
    Fixture f(40, 40, 640, 480);
    auto large = Pattern(640, 480, Rgb24);
    auto small = Pattern(320, 240, GrayScale);
    auto other = Pattern(320, 240, Rgb24);
    ASSERT_TRUE(f.main->ShowImage(f.view, large.get()));
    ASSERT_TRUE(f.main->ShowImage(f.view, small.get()));
    // Taken after the change to 320 x 240, so the checks below compare two pictures of equal size.
    HBITMAP dib = f.view->dibSection;
    const uint8_t* back = f.view->backBuffer.data();
    EXPECT_EQ(DibFormat(dib).bmWidth, 320);
    EXPECT_EQ(DibFormat(dib).bmHeight, 240);
    EXPECT_EQ(f.view->backBuffer.size(), 960u * 240);
    EXPECT_EQ(f.view->dibWidth, 320u);
    EXPECT_EQ(f.view->dibHeight, 240u);

    // The pictures share a size but not a type, so reuse must depend on the size alone and the
    // grey content must be fully replaced.
    ASSERT_TRUE(f.main->ShowImage(f.view, other.get()));
    EXPECT_EQ(f.view->dibSection, dib) << "same size: the DIB is reused";
    EXPECT_EQ(f.view->backBuffer.data(), back) << "same size: the back buffer is reused";
    ExpectDibHolds(f.view->dibPixels, *other);
}

TEST(ImageView, ImageWithoutSamplesIsRefused)
{
    Fixture f(40, 40, 100, 100);
    CPixelImage header(10, 10, Rgb24, true);
    EXPECT_FALSE(f.main->ShowImage(f.view, &header));
    EXPECT_FALSE(f.main->ShowImage(f.view, nullptr));
    EXPECT_EQ(f.view->dibSection, nullptr);
    // A view that never got an image paints nothing of its own.
    f.main->ShowWidget();
    // Delivers a pending WM_PAINT at once, so the view paints here while it has no DIB.
    UpdateWindow(f.view->window);
    EXPECT_EQ(f.view->dibWidth, 0u);
}

TEST(ImageView, ScreenShowsThePictureUnscaledAtTheTopLeft)
{
    Fixture f(40, screenBandTop, 160, 120);
    auto image = Pattern(161, 97, Rgb24Planar);  // odd width: rows padded
    ASSERT_TRUE(f.main->ShowImage(f.view, image.get()));
    f.main->ShowWidget();
    const int w = 160, h = 97;  // the view cuts the picture at its right edge
    // The predicate only answers yes or no. The loop after it repeats the comparison on the
    // returned grab to name the first wrong pixel.
    auto grab = GrabWhenShown(f.handler.get(), f.main->window, f.view->window, w, h,
                              [&](const std::vector<uint8_t>& g) {
                                  for (int y = 0; y < h; ++y)
                                      for (int x = 0; x < w; ++x)
                                      {
                                          uint8_t rgb[3];
                                          Rgb(*image, x, y, rgb);
                                          const uint8_t bgr[3] = {rgb[2], rgb[1], rgb[0]};
                                          if (!ScreenPixelIs(g, w, x, y, bgr))
                                              return false;
                                      }
                                  return true;
                              });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t rgb[3];
            Rgb(*image, x, y, rgb);
            const uint8_t bgr[3] = {rgb[2], rgb[1], rgb[0]};
            ASSERT_TRUE(ScreenPixelIs(grab, w, x, y, bgr)) << x << "," << y;
        }
}

TEST(ImageView, OutlineIsDrawnDuringADragAndRemovedAfterIt)
{
    Fixture f(300, screenBandTop, 64, 48);
    CPixelImage image(64, 48, GrayScale);
    std::memset(image.pixels, 200, 64 * 48);
    ASSERT_TRUE(f.main->ShowImage(f.view, &image));
    f.main->ShowWidget();
    CRecorder recorder;  // with and without a receiver the view draws alike
    // The null receiver goes first, so the recorder holds events of the second pass only.
    for (CRecorder* receiver : {static_cast<CRecorder*>(nullptr), &recorder})
    {
        f.main->SetEventReceiver(receiver);
        SendMessageA(f.view->window, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 10));
        SendMessageA(f.view->window, WM_MOUSEMOVE, MK_LBUTTON, Point(20, 20));
        // The outline is added during a paint, so the paint is forced before the DIB is read.
        UpdateWindow(f.view->window);

        const uint8_t blue[3] = {255, 0, 0}, grey[3] = {200, 200, 200};
        auto dibAt = [&](int x, int y) { return f.view->dibPixels + (47 - y) * Stride(64) + 3 * x; };
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
            {
                // The drag from 10 to 20 outlines pixels 10 to 19: the end point is exclusive, so
                // (19, 19) is blue and (20, 20) stays grey. The columns start at 11 because the
                // top line already covers row 10.
                const bool edge = ((y == 10 || y == 19) && x >= 10 && x <= 19) ||
                                  ((x == 10 || x == 19) && y >= 11 && y <= 19);
                ASSERT_EQ(std::memcmp(dibAt(x, y), edge ? blue : grey, 3), 0) << x << "," << y;
            }
        // Byte 30 of that row is the blue of pixel (10, 10), a corner of the outline. The DIB has
        // 255 there while the back buffer keeps 200.
        EXPECT_EQ(f.view->backBuffer[(47 - 10) * Stride(64) + 30], 200) << "the back buffer stays clean";
        // A copy keeps the expected frame fixed even if the view paints again during the grab.
        std::vector<uint8_t> dib(f.view->dibPixels, f.view->dibPixels + f.view->backBuffer.size());
        auto grab = GrabWhenShown(f.handler.get(), f.main->window, f.view->window, 64, 48,
                                  [&](const std::vector<uint8_t>& g) { return ScreenShows(g, dib.data(), 64, 48); });
        EXPECT_TRUE(ScreenShows(grab, dib.data(), 64, 48)) << "outline on screen";

        SendMessageA(f.view->window, WM_LBUTTONUP, 0, Point(20, 20));
        // No UpdateWindow comes before this check: the release itself must restore the DIB from
        // the back buffer.
        EXPECT_EQ(std::memcmp(f.view->dibPixels, f.view->backBuffer.data(), f.view->backBuffer.size()), 0);
        const std::vector<uint8_t> clean(f.view->backBuffer);
        grab = GrabWhenShown(f.handler.get(), f.main->window, f.view->window, 64, 48,
                             [&](const std::vector<uint8_t>& g) { return ScreenShows(g, clean.data(), 64, 48); });
        EXPECT_TRUE(ScreenShows(grab, clean.data(), 64, 48)) << "outline gone from the screen";
    }
    EXPECT_EQ(recorder.events.back(), "released 0 0 20 20");
}

TEST(ImageView, SelectionUnderWaySurvivesANewPicture)
{
    Fixture f(40, 40, 64, 48);
    CPixelImage first(32, 24, GrayScale), second(32, 24, Rgb24);
    std::memset(first.pixels, 10, 32 * 24);
    std::memset(second.pixels, 77, 32 * 24 * 3);
    ASSERT_TRUE(f.main->ShowImage(f.view, &first));
    f.main->ShowWidget();
    SendMessageA(f.view->window, WM_LBUTTONDOWN, MK_LBUTTON, Point(2, 3));
    SendMessageA(f.view->window, WM_MOUSEMOVE, MK_LBUTTON, Point(9, 8));
    // The picture is replaced with the button still down. The selection must outlive the swap,
    // although the new pixels overwrite the outline in the DIB.
    ASSERT_TRUE(f.main->ShowImage(f.view, &second));
    EXPECT_EQ(std::memcmp(f.view->dibPixels, f.view->backBuffer.data(), f.view->backBuffer.size()), 0)
        << "no outline until the next paint";
    UpdateWindow(f.view->window);
    // Pixel (2, 3), where the button went down: row 23 - 3 = 20 of 96 bytes plus 6 gives byte
    // 1926, which must be outline blue.
    const uint8_t* corner = f.view->dibPixels + (23 - 3) * Stride(32) + 3 * 2;
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 0);
    // Pixel (5, 5) lies within the outline around columns 2 to 8 and rows 3 to 7, so it shows 77
    // from the second picture, not 10 from the first.
    const uint8_t* inside = f.view->dibPixels + (23 - 5) * Stride(32) + 3 * 5;
    EXPECT_EQ(inside[0], 77) << "the new picture under the outline";
}
