/*
 * Shows pictures in image views of real GTK windows and compares the screen with the expected
 * pixels. The pixel tests go through ShownWindow: Show() finds the window's origin on the screen
 * and attaches the recorder, and WaitForScreen() and Take() rely on both. The drag test sends real
 * pointer input through DesktopProbe and checks the recorded event lines as well as the outline
 * painted over the picture. The last test never shows its window and judges ShowImage by its
 * return value alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GtkTestSupport.h"

using DesktopProbe::MovePointer;
using DesktopProbe::PressButton;
using DesktopProbe::ReleaseButton;

TEST(GtkImageView, ShowsEveryLayoutUnscaledAtTheTopLeftPixelForPixel)
{
    const struct
    {
        const char* what;
        int width, height;
        ImageType type;
    } cases[] = {
        {"grey", 640, 120, GrayScale},
        {"interleaved colour", 640, 120, Rgb24},
        {"planar colour", 640, 120, Rgb24Planar},
        {"odd width, grey", 641, 97, GrayScale},
        {"odd width, interleaved", 641, 97, Rgb24},
        {"odd width, planar", 641, 97, Rgb24Planar},
    };
    ShownWindow w(20, 30, 700, 300, "Pictures");
    // A view larger than the pictures, away from the client area's corner.
    WidgetHandle* view = w.main->CreateImageView(13, 21, 660, 250);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(w.Show());
    // One view takes all the pictures in turn. Just the picture's own area is compared, so what
    // the view shows beside or below it is not checked.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestPicture picture(c.width, c.height, c.type);
        ASSERT_TRUE(w.main->ShowImage(view, picture.image.get()));
        EXPECT_EQ(w.WaitForScreen(13, 21, c.width, c.height, picture.expected), 0u) << "pixels differing";
    }
}

TEST(GtkImageView, TheOutlineFollowsARealDragAndGoesWithTheRelease)
{
    ShownWindow w(0, 0, 200, 120, "Outline");
    WidgetHandle* view = w.main->CreateImageView(0, 0, 200, 120);
    CPixelImage picture(160, 100, GrayScale);
    std::memset(picture.pixels, 90, 160 * 100);
    ASSERT_TRUE(w.main->ShowImage(view, &picture));
    ASSERT_TRUE(w.Show());
    const std::vector<uint8_t> clean(160 * 100 * 3, 90);
    ASSERT_EQ(w.WaitForScreen(0, 0, 160, 100, clean), 0u);

    // Press at (10, 10), drag to (20, 20): the box of pixels from (10, 10)
    // up to but not including column 20 and row 20 is outlined in blue.
    MovePointer(w.screenX + 10, w.screenY + 10);
    // Each event is taken before the next input is sent, because GTK may fold motions that arrive
    // together into one.
    EXPECT_EQ(w.Take(1), (std::vector<std::string>{"moved 0 10 10"}));
    PressButton(1);
    EXPECT_EQ(w.Take(1), (std::vector<std::string>{"pressed 0 0 10 10"}));
    MovePointer(w.screenX + 15, w.screenY + 15);
    EXPECT_EQ(w.Take(1), (std::vector<std::string>{"moved 0 15 15"}));
    MovePointer(w.screenX + 20, w.screenY + 20);
    EXPECT_EQ(w.Take(1), (std::vector<std::string>{"moved 0 20 20"}));
    std::vector<uint8_t> outlined = clean;
    auto paint = [&](int x, int y) {
        // Three bytes per pixel, rows of 160: (10, 10) starts at byte (10 * 160 + 10) * 3 = 4830.
        uint8_t* p = &outlined[(static_cast<size_t>(y) * 160 + x) * 3];
        p[0] = 0;
        p[1] = 0;
        p[2] = 255;
    };
    for (int x = 10; x <= 19; ++x)
    {
        paint(x, 10);
        paint(x, 19);
    }
    // Row 10 is already painted in full, so the sides start at row 11.
    for (int y = 11; y <= 19; ++y)
    {
        paint(10, y);
        paint(19, y);
    }
    EXPECT_EQ(w.WaitForScreen(0, 0, 160, 100, outlined), 0u) << "outline during the drag";

    // A new frame during the drag keeps the outline over the new picture.
    std::memset(picture.pixels, 91, 160 * 100);
    w.main->ShowImage(view, &picture);
    // The outline's bytes are 0 and 255, so replacing 90 changes the background and leaves the
    // outline as it is.
    for (size_t i = 0; i < outlined.size(); ++i)
        if (outlined[i] == 90)
            outlined[i] = 91;
    EXPECT_EQ(w.WaitForScreen(0, 0, 160, 100, outlined), 0u) << "outline over a new frame";

    ReleaseButton(1);
    // The region is reported before the release, and its far corner is the pointer's (20, 20),
    // although the outline's last column and row are 19.
    EXPECT_EQ(w.Take(2), (std::vector<std::string>{"region 0 10 10 20 20", "released 0 0 20 20"}));
    EXPECT_EQ(w.WaitForScreen(0, 0, 160, 100, std::vector<uint8_t>(160 * 100 * 3, 91)), 0u)
        << "the release removes the outline";
}

TEST(GtkImageView, RefusesImagesItCannotRead)
{
    ShownWindow w(0, 0, 100, 100, "Refusals");
    WidgetHandle* view = w.main->CreateImageView(0, 0, 100, 100);
    WidgetHandle* button = w.main->CreateButton(0, 0, 10, 10, "b");
    CPixelImage picture(4, 4, Rgb24);
    EXPECT_FALSE(w.main->ShowImage(button, &picture));
    EXPECT_FALSE(w.main->ShowImage(view, nullptr));
    CPixelImage empty;
    EXPECT_FALSE(w.main->ShowImage(view, &empty)) << "no samples";
    // The view still accepts a proper picture after the refusals.
    EXPECT_TRUE(w.main->ShowImage(view, &picture));
}
