// CVideoFileCapture on videos that ffmpeg made from the sample rig's frames
// (make_videos.sh): frame k of each camera is the camera's picture scrolled
// by 8k pixels, 8 frames at 10 fps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/VideoFileCapture.h"
#include "image/ImageProcessor.h"
#include "image/PixelImage.h"

namespace {

// These values mirror how the videos were made. Regenerating them with another frame count, rate
// or size also means changing the literals in the tests, such as the 700000 pair time and the
// 640x480 in an error message.
const int kFrames = 8;
const int kWidth = 640;
const int kHeight = 480;

std::string Video(const std::string& name)
{
    return std::string(VELMORA_VIDEOS) + "/" + name;
}

// Source frame k of one camera ("left" or "right") in the given layout.
std::unique_ptr<CPixelImage> SourceFrame(const std::string& side, int k, ImageType type)
{
    // Grey frames are read from the .pgm files and both colour layouts from the .bmp files, so a
    // planar image is a converted copy of the same picture as the interleaved one.
    char name[32];
    std::snprintf(name, sizeof name, "%s_%02d.%s", side.c_str(), k, type == GrayScale ? "pgm" : "bmp");
    CPixelImage file;
    // EXPECT and not ASSERT, because the fatal form returns without a value and so does not
    // compile in a function that returns something.
    EXPECT_TRUE(file.ReadImageFile(Video(name).c_str())) << name;
    auto image = std::make_unique<CPixelImage>(file.width, file.height, type);
    ImageProcessor::ConvertImage(&file, image.get());
    return image;
}

// The source frames of both cameras, cached across tests.
const std::vector<std::unique_ptr<CPixelImage>>& Sources(const std::string& side, ImageType type)
{
    // The type is used directly as the second index, so this relies on the three layouts in use
    // having enumerator values 0 to 2; a further layout needs a larger array. Any side other than
    // "right" lands in row 0. The array is static, so a returned reference stays valid for the
    // rest of the run.
    static std::vector<std::unique_ptr<CPixelImage>> cache[2][3];
    auto& frames = cache[side == "right"][type];
    // An empty slot means "not loaded yet"; a slot is filled in one go with all kFrames frames, in
    // frame order, so the position in the vector is the frame index.
    if (frames.empty())
        for (int k = 0; k < kFrames; ++k) frames.push_back(SourceFrame(side, k, type));
    return frames;
}

// Counts the samples of all channels, with rows taken as following each other without padding. The
// cast comes first so that the whole product is computed as size_t.
size_t Bytes(const CPixelImage& image)
{
    return static_cast<size_t>(image.width) * image.height * image.bytesPerPixel;
}

// The mean is per sample, not per pixel: an Rgb24 pixel that is off by 3 in one channel adds 3 to
// the sum but counts as three samples, a mean of 1. Formats are not compared here, so the caller
// must pass two images of the same size and layout.
double MeanDifference(const CPixelImage& a, const CPixelImage& b)
{
    double sum = 0;
    for (size_t i = 0; i < Bytes(a); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / Bytes(a);
}

// The format check has to come first: it stops the comparison before b is read over a length that
// was taken from a.
bool Identical(const CPixelImage& a, const CPixelImage& b)
{
    return a.HasSameFormat(&b) && std::equal(a.pixels, a.pixels + Bytes(a), b.pixels);
}

// The source frame an image shows: the nearest one, with its mean
// difference; -1 if it is nearer to no frame than to the next best by a
// wide margin.
std::pair<int, double> WhichFrame(const std::string& side, const CPixelImage& image)
{
    const auto& frames = Sources(side, image.type);
    int best = -1;
    // Both start far above the largest possible mean difference of 8-bit samples, 255, so the
    // first frame compared becomes the best.
    double bestDiff = 1e9, secondDiff = 1e9;
    for (int k = 0; k < kFrames; ++k)
    {
        const double d = MeanDifference(image, *frames[k]);
        if (d < bestDiff)
        {
            // The former best moves down to second place before it is overwritten; otherwise the
            // margin test below would compare against a frame that is not the runner-up.
            secondDiff = bestDiff;
            bestDiff = d;
            best = k;
        }
        else if (d < secondDiff)
            secondDiff = d;
    }
    // The runner-up must be at least three times as far away. With a best of 2, a second of 5
    // gives -1 (5 < 6) while a second of 20 is accepted. An exact match has a best of 0 and so
    // passes. The difference returned is that of the nearest frame even when the index is -1.
    if (secondDiff < 3 * bestDiff) best = -1;
    return {best, bestDiff};
}

// The two images one capture call fills, left first, together with the pointer array that
// CaptureImage takes.
struct Pair
{
    explicit Pair(ImageType type, int width = kWidth, int height = kHeight)
        : left(width, height, type), right(width, height, type)
    {
    }
    // Only the addresses of the two members are taken here, so it does not matter that they are
    // constructed later. The pointers refer to this very object: a copied Pair would still point
    // at the images of its source, so a Pair is used where it was created.
    CPixelImage* images[2] = {&left, &right};
    CPixelImage left;
    CPixelImage right;
};

// Captures until the capture ends, at most limit pairs; the frame index of
// each image, -2 where an exact match was asked for and none found.
std::vector<std::pair<int, int>> PlayExact(CVideoFileCapture& capture, ImageType type, int limit = 100)
{
    std::vector<std::pair<int, int>> pairs;
    Pair pair(type);
    // The limit is tested before the call, so no pair is taken from the capture and then dropped
    // when the limit is reached. It is also what ends the loop for a looping capture.
    while (static_cast<int>(pairs.size()) < limit && capture.CaptureImage(pair.images))
    {
        // Each camera is identified on its own, so a pair of frames from different times shows up
        // as unequal numbers, such as {3, 4}. The -2 cannot be mistaken for a frame index and
        // fails any comparison with a Sequence.
        int found[2] = {-2, -2};
        for (int i = 0; i < 2; ++i)
        {
            const auto& frames = Sources(i == 0 ? "left" : "right", type);
            for (int k = 0; k < kFrames; ++k)
                if (Identical(*pair.images[i], *frames[k])) found[i] = k;
        }
        pairs.push_back({found[0], found[1]});
    }
    return pairs;
}

// Expected pairs in which both cameras show the same frame: {0, 1} becomes (0, 0), (1, 1).
std::vector<std::pair<int, int>> Sequence(std::initializer_list<int> frames)
{
    std::vector<std::pair<int, int>> pairs;
    for (int k : frames) pairs.push_back({k, k});
    return pairs;
}

const std::vector<std::pair<int, int>> kAllFrames = Sequence({0, 1, 2, 3, 4, 5, 6, 7});

}  // namespace

TEST(VideoFileCaptureTest, LosslessFramesComeOutAsTheImagesTheyWereMadeFrom)
{
    struct Case
    {
        const char* left;
        const char* right;  // null: side by side
        ImageType type;
    };
    // The colour files are played into interleaved and into planar images, which checks that the
    // capture follows the layout of the images it is handed.
    const Case cases[] = {
        {"left.mkv", "right.mkv", Rgb24},
        {"left.mkv", "right.mkv", Rgb24Planar},
        {"gray_left.mkv", "gray_right.mkv", GrayScale},
        {"sbs.mkv", nullptr, Rgb24},
        {"sbs.mkv", nullptr, Rgb24Planar},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.left) + " type " + std::to_string(c.type));
        const std::string right = c.right != nullptr ? Video(c.right) : "";
        CVideoFileCapture capture(Video(c.left).c_str(), c.right != nullptr ? right.c_str() : nullptr);
        ASSERT_TRUE(capture.Open());
        EXPECT_EQ(capture.QueryWidth(), kWidth);
        EXPECT_EQ(capture.QueryHeight(), kHeight);
        // The reported type describes the video and not the images passed in, so it stays Rgb24 in
        // the planar cases.
        EXPECT_EQ(capture.QueryImageType(), c.type == GrayScale ? GrayScale : Rgb24);
        EXPECT_EQ(capture.QueryCameraCount(), 2);
        EXPECT_EQ(capture.QueryFrameCount(), kFrames);
        EXPECT_EQ(PlayExact(capture, c.type), kAllFrames);
        // The time of the last pair in microseconds: frame 7 at 10 fps is due at 0.7 s. It is read
        // after the capture has ended, so the call that found no more frames must leave it
        // unchanged.
        EXPECT_EQ(capture.QueryPairTime(), 700000);
        EXPECT_EQ(capture.QueryPairTimeDifference(), 0);
    }
}

TEST(VideoFileCaptureTest, LossyFramesShowTheirOwnSourceFrame)
{
    struct Case
    {
        const char* left;
        const char* right;
        ImageType type;
        double maxDifference;  // mean per sample, measured with margin
    };
    // The second case plays a colour video into grey images, so the conversion to grey is covered
    // as well.
    const Case cases[] = {
        {"left.mp4", "right.mp4", Rgb24, 5},
        {"left.mp4", "right.mp4", GrayScale, 2.5},
        {"left.avi", "right.avi", Rgb24, 2.5},
        {"sbs.mp4", nullptr, Rgb24, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.left) + " type " + std::to_string(c.type));
        const std::string right = c.right != nullptr ? Video(c.right) : "";
        CVideoFileCapture capture(Video(c.left).c_str(), c.right != nullptr ? right.c_str() : nullptr);
        ASSERT_TRUE(capture.Open());
        EXPECT_EQ(capture.QueryFrameCount(), kFrames);
        Pair pair(c.type);
        int count = 0;
        while (capture.CaptureImage(pair.images))
        {
            for (int i = 0; i < 2; ++i)
            {
                const auto [frame, difference] = WhichFrame(i == 0 ? "left" : "right", *pair.images[i]);
                // WhichFrame gives -1 for a picture that is not clearly one frame, so a blend of
                // two neighbours fails here even if its difference stays under the bound.
                EXPECT_EQ(frame, count) << "camera " << i;
                EXPECT_LT(difference, c.maxDifference) << "camera " << i << " frame " << count;
            }
            ++count;
        }
        // Without this count, a capture that ended early or delivered nothing would pass, since
        // the loop body would simply not run for the lost frames.
        EXPECT_EQ(count, kFrames);
    }
}

TEST(VideoFileCaptureTest, ColoursAgreeWithTheFfmpegCommand)
{
    // Its own decoding of the same files to RGB (numbered from 1) with the
    // same conversion settings: the same colour matrix and range, chosen
    // from what the files say.
    for (const char* kind : {"mp4", "avi"})
    {
        SCOPED_TRACE(kind);
        const std::string file = Video(std::string("left.") + kind);
        // The same file serves as both cameras, so each frame has its partner; only the left image
        // is compared.
        CVideoFileCapture capture(file.c_str(), file.c_str());
        ASSERT_TRUE(capture.Open());
        Pair pair(Rgb24);
        for (int k = 1; capture.CaptureImage(pair.images); ++k)
        {
            char name[32];
            std::snprintf(name, sizeof name, "ffmpeg_%s_%02d.ppm", kind, k);
            CPixelImage reference;
            ASSERT_TRUE(reference.ReadImageFile(Video(name).c_str())) << name;
            // Byte for byte, without tolerance: another colour matrix or range would shift the
            // samples only slightly and could stay within the bounds of the lossy test.
            EXPECT_TRUE(Identical(pair.left, reference)) << name;
        }
    }
}

TEST(VideoFileCaptureTest, MissingFramesCostOnePairAndShiftNothing)
{
    struct Case
    {
        const char* left;
        const char* right;
        std::vector<std::pair<int, int>> pairs;
    };
    // Frames are matched by time, not by their position in the file. When the right file lacks
    // frame 3, the left frame 3 is dropped too and the next pair is (4, 4); pairing by position
    // would give (3, 4) and stay one off to the end.
    const Case cases[] = {
        {"left.mkv", "right_drop3.mkv", Sequence({0, 1, 2, 4, 5, 6, 7})},
        {"left_drop0.mkv", "right.mkv", Sequence({1, 2, 3, 4, 5, 6, 7})},
        {"left_drop0.mkv", "right_drop3.mkv", Sequence({1, 2, 4, 5, 6, 7})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.left) + " + " + c.right);
        CVideoFileCapture capture(Video(c.left).c_str(), Video(c.right).c_str());
        ASSERT_TRUE(capture.Open());
        EXPECT_EQ(PlayExact(capture, Rgb24), c.pairs);
    }
}

TEST(VideoFileCaptureTest, LoopingStartsBothFilesOver)
{
    // The cast gives both list elements the type const char*, which the deduced initializer list
    // needs.
    for (const char* right : {"right.mkv", static_cast<const char*>(nullptr)})
    {
        SCOPED_TRACE(right != nullptr ? "two files" : "side by side");
        const std::string rightPath = right != nullptr ? Video(right) : "";
        CVideoFileCapture capture(Video(right != nullptr ? "left.mkv" : "sbs.mkv").c_str(),
                                  right != nullptr ? rightPath.c_str() : nullptr);
        capture.SetLooping(true);
        ASSERT_TRUE(capture.Open());
        std::vector<std::pair<int, int>> expected = kAllFrames;
        expected.insert(expected.end(), kAllFrames.begin(), kAllFrames.end());
        expected.insert(expected.end(), kAllFrames.begin(), kAllFrames.begin() + 3);
        // 19 pairs are two full passes of 8 and the first 3 of a third, so the capture has to
        // start over twice. The limit is needed because a looping capture does not end by itself.
        EXPECT_EQ(PlayExact(capture, Rgb24, 19), expected);
    }
}

TEST(VideoFileCaptureTest, DamagedFramesAreSkippedWithOneLine)
{
    struct Case
    {
        const char* left;
        std::vector<int> shown;
    };
    // Two damaged frames in a row still give a single warning, so both cases expect the same one
    // line.
    const Case cases[] = {
        {"left_damaged3.avi", {0, 1, 2, 4, 5, 6, 7}},
        {"left_damaged34.avi", {0, 1, 2, 5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.left);
        CVideoFileCapture capture(Video(c.left).c_str(), Video("right.avi").c_str());
        ASSERT_TRUE(capture.Open());
        Pair pair(Rgb24);
        std::vector<int> shown;
        testing::internal::CaptureStderr();
        while (capture.CaptureImage(pair.images))
        {
            // The videos are lossy, so frames are recognised by nearness and not by identity.
            // Comparing the two cameras shows that a skipped left frame takes its right partner
            // with it; the list of shown frames below then catches a -1 on both sides.
            EXPECT_EQ(WhichFrame("left", pair.left).first, WhichFrame("right", pair.right).first);
            shown.push_back(WhichFrame("left", pair.left).first);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "warning: skipping damaged frames of " + Video(c.left) + "\n");
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(VideoFileCaptureTest, CutOffFileEndsWhereItsDataEnds)
{
    CVideoFileCapture capture(Video("left_cut.mkv").c_str(), Video("right.mkv").c_str());
    ASSERT_TRUE(capture.Open());
    testing::internal::CaptureStderr();
    const auto pairs = PlayExact(capture, Rgb24);
    const std::string log = testing::internal::GetCapturedStderr();
    // 5/8 of the file: the first four frames whole, the fifth perhaps damaged.
    ASSERT_GE(pairs.size(), 4u);
    // This upper bound must hold before the next line, which moves an iterator into the eight
    // expected pairs by this count.
    ASSERT_LE(pairs.size(), 5u);
    const std::vector<std::pair<int, int>> leading(kAllFrames.begin(), kAllFrames.begin() + pairs.size());
    EXPECT_EQ(pairs, leading);
    EXPECT_TRUE(log.empty() || log == "warning: skipping damaged frames of " + Video("left_cut.mkv") + "\n")
        << log;
    Pair pair(Rgb24);
    // The end is final: another call does not go on with the right file, which still has frames.
    EXPECT_FALSE(capture.CaptureImage(pair.images));
}

TEST(VideoFileCaptureTest, UnusableFilesFailToOpenWithOneLine)
{
    struct Case
    {
        std::string left;
        std::string right;  // empty: side by side
        std::string message;
    };
    const std::string missing = Video("missing.mkv");
    // The cases go from files that cannot be opened, through one without pictures, to ones whose
    // frame sizes do not fit. A cut MP4 already fails in Open, unlike the cut Matroska file of the
    // test above, which plays up to its cut. A width of 1279 cannot be split into two equal
    // halves.
    const Case cases[] = {
        {missing, Video("right.mkv"),
         "error: could not open " + missing + " (No such file or directory) for CVideoFileCapture::Open\n"},
        {Video("left.mkv"), missing,
         "error: could not open " + missing + " (No such file or directory) for CVideoFileCapture::Open\n"},
        {Video("text.mp4"), "",
         "error: could not open " + Video("text.mp4") +
             " (Invalid data found when processing input) for CVideoFileCapture::Open\n"},
        {Video("left_cut.mp4"), Video("right.mp4"),
         "error: could not open " + Video("left_cut.mp4") +
             " (Invalid data found when processing input) for CVideoFileCapture::Open\n"},
        {Video("sound.wav"), Video("right.mkv"),
         "error: no video stream in " + Video("sound.wav") + " for CVideoFileCapture::Open\n"},
        {Video("left.mkv"), Video("right_small.mkv"),
         "error: frame size 320x240 of " + Video("right_small.mkv") + " differs from 640x480 of " +
             Video("left.mkv") + " for CVideoFileCapture::Open\n"},
        {Video("sbs_odd.mkv"), "",
         "error: side-by-side frame of odd width 1279 in " + Video("sbs_odd.mkv") +
             " for CVideoFileCapture::Open\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.left + " + " + c.right);
        CVideoFileCapture capture(c.left.c_str(), c.right.empty() ? nullptr : c.right.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(capture.Open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // A failed Open leaves the object in the closed state: -1 from the queries and false from
        // CaptureImage, even for files whose size was readable.
        EXPECT_EQ(capture.QueryWidth(), -1);
        EXPECT_EQ(capture.QueryHeight(), -1);
        EXPECT_EQ(capture.QueryImageType(), -1);
        Pair pair(Rgb24);
        EXPECT_FALSE(capture.CaptureImage(pair.images));
    }
}

TEST(VideoFileCaptureTest, ImagesOfAnotherSizeAreRefused)
{
    CVideoFileCapture capture(Video("sbs.mkv").c_str());
    ASSERT_TRUE(capture.Open());
    // 1280 is the width of the whole side-by-side frame, an easy mistake for a caller; 639 is one
    // pixel short of a single camera's half.
    for (int width : {1280, 639})
    {
        Pair pair(Rgb24, width, kHeight);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(capture.CaptureImage(pair.images));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "error: images are not compatible for CVideoFileCapture::CaptureImage\n");
    }
    // Nothing was consumed by the refusals, and Close ends the capture.
    EXPECT_EQ(PlayExact(capture, Rgb24, 1), Sequence({0}));
    capture.Close();
    EXPECT_EQ(capture.QueryWidth(), -1);
    Pair pair(Rgb24);
    EXPECT_FALSE(capture.CaptureImage(pair.images));
    // Open again starts from the beginning.
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(PlayExact(capture, Rgb24, 2), Sequence({0, 1}));
}

TEST(VideoFileCaptureTest, PacedPlaybackTakesAtLeastTheRecordingsTime)
{
    CVideoFileCapture capture(Video("sbs.mkv").c_str());
    capture.SetPaced(true);
    ASSERT_TRUE(capture.Open());
    // The clock starts after Open, so the time spent opening the file cannot help to reach the 0.3
    // s. Only a lower bound is checked, since a busy machine may take longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlayExact(capture, Rgb24, 4), Sequence({0, 1, 2, 3}));
    // Frames at 0, 0.1, 0.2 and 0.3 s: the last one not before 0.3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
