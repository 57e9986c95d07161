// CV4l2Capture against pretend cameras (CFakeV4l2Devices).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/V4l2Capture.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"
#include "tests/v4l2/FakeV4l2Devices.h"

namespace {

// The expected error messages below spell these paths out, so they have to change together.
const char kLeft[] = "/dev/video0";
const char kRight[] = "/dev/video1";

// The picture the fake sends for a frame value, in the given layout.
CPixelImage* Expected(int width, int height, uint8_t value, ImageType type)
{
    // This must paint the same pattern as CFakeV4l2Devices::Fill. Other layouts go through
    // ImageProcessor, so the tests compare the capture with that conversion rather than with bytes
    // of their own. The caller deletes the result.
    CPixelImage rgb(width, height, Rgb24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* pixel = rgb.pixels + (y * width + x) * 3;
            pixel[0] = value;
            pixel[1] = static_cast<uint8_t>(x);
            pixel[2] = static_cast<uint8_t>(y);
        }
    auto* image = new CPixelImage(width, height, type);
    ImageProcessor::ConvertImage(&rgb, image);
    return image;
}

// Compares every byte, in the image's own size and layout, so a shifted row, swapped channels or a
// frame with another value all make it false.
bool Shows(const CPixelImage& image, uint8_t value)
{
    CPixelImage* expected = Expected(image.width, image.height, value, image.type);
    const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
    const bool same = std::equal(image.pixels, image.pixels + bytes, expected->pixels);
    delete expected;
    return same;
}

// Values count up from firstValue: three times and a first value of 11 give frames 11, 12 and 13.
// The value later tells which frame a picture came from.
std::vector<CFakeV4l2Devices::Frame> Frames(std::initializer_list<int64_t> times, uint8_t firstValue)
{
    std::vector<CFakeV4l2Devices::Frame> frames;
    for (int64_t time : times) frames.push_back({time, firstValue++});
    return frames;
}

// The array points at this object's own members, left first, in the form CaptureImage takes. A
// copy would still point into the original, so each test makes its pair in place.
struct Pair
{
    Pair(int width, int height, ImageType type) : left(width, height, type), right(width, height, type) {}
    CPixelImage left;
    CPixelImage right;
    CPixelImage* images[2] = {&left, &right};
};

class V4l2CaptureTest : public ::testing::Test
{
protected:
    // Looking a device up creates it with default answers, so a test must touch both sides, as
    // setting their frames does, before it opens the capture.
    CFakeV4l2Devices::Device& Left() { return fake.devices[kLeft]; }
    CFakeV4l2Devices::Device& Right() { return fake.devices[kRight]; }

    void ExpectReleased()
    {
        EXPECT_EQ(fake.openFds, 0);
        EXPECT_EQ(fake.mappedBuffers, 0);
        // The fake clears this flag only on VIDIOC_STREAMOFF, not on Close, so it shows that the
        // capture stopped each stream itself.
        EXPECT_FALSE(Left().streaming);
        EXPECT_FALSE(Right().streaming);
    }

    // Being a member, the fake outlives the capture local to each test, which holds a pointer to
    // it.
    CFakeV4l2Devices fake;
};

}  // namespace

TEST_F(V4l2CaptureTest, NegotiatesRgbFramesOfTheAskedSizeAndRate)
{
    // The right camera runs 1000 microseconds behind the left at each frame, so every pair has the
    // same known time difference.
    Left().frames = Frames({0, 33333, 66666}, 1);
    Right().frames = Frames({1000, 34333, 67666}, 11);
    CV4l2Capture capture(kLeft, kRight, 64, 48, 30, &fake);
    // The size is unknown, given as -1, until the devices have granted one, and again after Close.
    EXPECT_EQ(capture.QueryWidth(), -1);
    ASSERT_TRUE(capture.Open());
    for (const char* path : {kLeft, kRight})
    {
        const CFakeV4l2Devices::Device& device = fake.devices[path];
        EXPECT_EQ(device.asked.width, 64u);
        EXPECT_EQ(device.asked.height, 48u);
        EXPECT_EQ(device.asked.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_RGB24));
        EXPECT_EQ(device.askedPeriod.numerator, 1u);
        EXPECT_EQ(device.askedPeriod.denominator, 30u);
        EXPECT_TRUE(device.streaming);
    }
    EXPECT_EQ(fake.mappedBuffers, 6);  // the fake grants 3 of the 4 asked for
    EXPECT_EQ(capture.QueryWidth(), 64);
    EXPECT_EQ(capture.QueryHeight(), 48);
    EXPECT_EQ(capture.QueryImageType(), Rgb24);
    EXPECT_EQ(capture.QueryCameraCount(), 2);

    Pair pair(64, 48, Rgb24);
    for (int k = 0; k < 3; ++k)
    {
        ASSERT_TRUE(capture.CaptureImage(pair.images)) << k;
        EXPECT_TRUE(Shows(pair.left, 1 + k)) << k;
        EXPECT_TRUE(Shows(pair.right, 11 + k)) << k;
        // Left time minus right time: 0 - 1000 for the first pair.
        EXPECT_EQ(capture.QueryPairTimeDifference(), -1000);
    }
    capture.Close();
    ExpectReleased();
    EXPECT_EQ(capture.QueryWidth(), -1);
    EXPECT_FALSE(capture.CaptureImage(pair.images));
}

TEST_F(V4l2CaptureTest, GrantedSizeOtherThanAskedIsTheSizeOfTheFrames)
{
    for (CFakeV4l2Devices::Device* device : {&Left(), &Right()})
    {
        device->grantWidth = 40;
        device->grantHeight = 30;
        // A row of 40 pixels takes 120 bytes, so each is followed by 8 bytes of padding that must
        // not reach the picture.
        device->bytesPerLine = 128;  // rows padded by the driver
    }
    Left().frames = Frames({0, 33333, 66666}, 1);
    Right().frames = Frames({0, 33333, 66666}, 11);
    CV4l2Capture capture(kLeft, kRight, 1280, 720, 30, &fake);
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(capture.QueryWidth(), 40);
    EXPECT_EQ(capture.QueryHeight(), 30);

    // Images of the asked size do not fit the granted 40x30 and are refused. The loop below still
    // expects frame 1 first, so the refused call must not use up a pair.
    Pair asked(1280, 720, Rgb24);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(capture.CaptureImage(asked.images));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: images are not compatible for CV4l2Capture::CaptureImage\n");

    // Each scripted frame is taken in a different layout, which covers the conversion from padded
    // rows for all three.
    const ImageType types[3] = {Rgb24, GrayScale, Rgb24Planar};
    for (int k = 0; k < 3; ++k)
    {
        Pair pair(40, 30, types[k]);
        ASSERT_TRUE(capture.CaptureImage(pair.images)) << k;
        EXPECT_TRUE(Shows(pair.left, 1 + k)) << k;
        EXPECT_TRUE(Shows(pair.right, 11 + k)) << k;
    }
}

// Each case spoils one device and leaves the other usable. Where the right one is at fault, the
// left may already be open by then and has to be released as well.
TEST_F(V4l2CaptureTest, UnusableDevicesFailToOpenAndLeaveNothingOpen)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and get the fake as
        // an argument.
        void (*setUp)(CFakeV4l2Devices&);
        std::string message;
    };
    // A granted size of 0 means as asked, so setting the width alone gives 32x48 and 40000x48 in
    // the messages.
    const Case cases[] = {
        {"missing", [](CFakeV4l2Devices& f) { f.devices.erase(kRight); },
         "error: could not open /dev/video1 (No such file or directory) for CV4l2Capture::Open\n"},
        {"output device", [](CFakeV4l2Devices& f) { f.devices[kLeft].capture = false; },
         "error: /dev/video0 is not a streaming video capture device for CV4l2Capture::Open\n"},
        {"no RGB", [](CFakeV4l2Devices& f) { f.devices[kRight].pixelFormat = V4L2_PIX_FMT_YUYV; },
         "error: /dev/video1 cannot deliver RGB frames for CV4l2Capture::Open\n"},
        {"sizes differ", [](CFakeV4l2Devices& f) { f.devices[kRight].grantWidth = 32; },
         "error: /dev/video0 granted 64x48, /dev/video1 granted 32x48 for CV4l2Capture::Open\n"},
        {"oversized", [](CFakeV4l2Devices& f) { f.devices[kLeft].grantWidth = 40000; },
         "error: /dev/video0 granted an unsupported frame size 40000x48 for CV4l2Capture::Open\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts each case from two default devices, so that one case's change does not carry into
        // the next. The previous capture is already destroyed at this point.
        fake.devices.clear();
        Left();
        Right();
        c.setUp(fake);
        CV4l2Capture capture(kLeft, kRight, 64, 48, 30, &fake);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(capture.Open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(capture.QueryWidth(), -1);
        EXPECT_EQ(fake.openFds, 0);
        EXPECT_EQ(fake.mappedBuffers, 0);
    }
}

TEST_F(V4l2CaptureTest, DeviceThatDisappearsEndsTheCapture)
{
    Left().frames = Frames({0, 33333, 66666}, 1);
    // The loss falls between the second frame at 33333 and the third at 66666, so two pairs
    // succeed and the wait for the third is ended by the loss at 50000.
    Left().goneAt = 50000;
    Right().frames = Frames({0, 33333, 66666}, 11);
    CV4l2Capture capture(kLeft, kRight, 64, 48, 30, &fake);
    ASSERT_TRUE(capture.Open());
    Pair pair(64, 48, Rgb24);
    ASSERT_TRUE(capture.CaptureImage(pair.images));
    ASSERT_TRUE(capture.CaptureImage(pair.images));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(capture.CaptureImage(pair.images));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: lost /dev/video0 (No such device) for CV4l2Capture::CaptureImage\n");
    capture.Close();
    // ExpectReleased would not hold here: the lost device answers VIDIOC_STREAMOFF with ENODEV, so
    // its streaming flag stays set. Descriptors and mappings can still be given back and must be.
    EXPECT_EQ(fake.openFds, 0);
    EXPECT_EQ(fake.mappedBuffers, 0);
}

TEST_F(V4l2CaptureTest, FrameThatDoesNotComeTimesOut)
{
    Left().frames = Frames({0, 33333}, 1);
    // The right camera sends a single frame, so the second pair has a left half only.
    Right().frames = Frames({0}, 11);
    CV4l2Capture capture(kLeft, kRight, 64, 48, 30, &fake);
    capture.SetFrameTimeout(500);
    ASSERT_TRUE(capture.Open());
    Pair pair(64, 48, Rgb24);
    ASSERT_TRUE(capture.CaptureImage(pair.images));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(capture.CaptureImage(pair.images));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: no frame from /dev/video1 within 500 ms for CV4l2Capture::CaptureImage\n");
    // The clock stood at 33333 when the left frame came, and the wait for the right one then ran
    // its full 500 ms. The timeout passes in virtual time, so the test does not really wait.
    EXPECT_EQ(fake.now, 33333 + 500000);
}

TEST_F(V4l2CaptureTest, PairIsTheNewestFramesClosestInTime)
{
    // The right camera starts late: by its first frame the left one has
    // four, of which the last is the nearest. Then the right camera's next
    // two frames are damaged (one line for both) and the one after them
    // nearer the left camera's next but one.
    Left().frames = Frames({0, 33333, 66666, 100000, 133333, 166666}, 1);
    // For the right frame at 90000 the left one at 66666 is 23334 away and the one at 100000 only
    // 10000, so the first pair is left 4 with right 11.
    Right().frames = Frames({90000, 123333}, 11);
    Right().frames[1].damaged = true;
    // Values 12 and 13 are the damaged frames and must not show up in a pair. The next good one,
    // 14 at 156666, is 23333 from left 5 at 133333 but 10000 from left 6 at 166666, so the second
    // pair skips left 5.
    Right().frames.push_back({140000, 13, true});
    Right().frames.push_back({156666, 14});
    CV4l2Capture capture(kLeft, kRight, 64, 48, 30, &fake);
    ASSERT_TRUE(capture.Open());
    Pair pair(64, 48, Rgb24);
    ASSERT_TRUE(capture.CaptureImage(pair.images));
    EXPECT_TRUE(Shows(pair.left, 4));
    EXPECT_TRUE(Shows(pair.right, 11));
    // The sign is again left minus right: 100000 - 90000, and 166666 - 156666 for the second pair.
    EXPECT_EQ(capture.QueryPairTimeDifference(), 10000);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(capture.CaptureImage(pair.images));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: skipping damaged frames of /dev/video1\n");
    EXPECT_TRUE(Shows(pair.left, 6));
    EXPECT_TRUE(Shows(pair.right, 14));
    EXPECT_EQ(capture.QueryPairTimeDifference(), 10000);
}
