// The factory's kinds and the folder source, on small image sequences
// written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "capture/BitmapCapture.h"
#include "capture/CaptureFactory.h"
#include "capture/FolderCapture.h"
#include "capture/V4l2Capture.h"
#include "capture/VideoFileCapture.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder tree of its own, with left images in L and right ones in R. The
// process id in the name keeps test programs running at the same time apart.
class CaptureSources : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = (fs::temp_directory_path() / ("velmora_sources_" + std::to_string(getpid()))).string();
        // A run that was killed never reached TearDown, and a later process may get the same id,
        // so leftovers are cleared before the folders are made.
        fs::remove_all(dir);
        fs::create_directories(dir + "/L");
        fs::create_directories(dir + "/R");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A w x h colour image whose every sample is value.
    void Write(const std::string& path, int value, int w = 4, int h = 3)
    {
        CPixelImage image(w, h, Rgb24);
        for (int i = 0; i < w * h * 3; ++i) image.pixels[i] = static_cast<uint8_t>(value);
        std::string error;
        // A failed assertion returns from this helper only; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(ImageFiles::Write(path, image, {}, error)) << error;
    }
    // Pairs f1..fn: left sample 10 i, right 10 i + 1.
    void WritePairs(int count)
    {
        // Counting from 1 makes the left sample tell the pair: f1 holds 10 and 11, f3 holds 30 and
        // 31. Up to f25, with 250 and 251, the samples fit a byte.
        for (int i = 1; i <= count; ++i)
        {
            Write(dir + "/L/f" + std::to_string(i) + ".png", 10 * i);
            Write(dir + "/R/f" + std::to_string(i) + ".png", 10 * i + 1);
        }
    }

    std::string dir;
};

// The first sample of each image of the next pair, or -1 when the capture fails.
int NextPair(CVideoCaptureInterface& capture, CPixelImage (&images)[2])
{
    // The samples are bytes, so -1 can't be mistaken for one. The check that right is left plus 1
    // catches images of different pairs being delivered together.
    CPixelImage* pointers[2] = {&images[0], &images[1]};
    if (!capture.CaptureImage(pointers)) return -1;
    EXPECT_EQ(images[1].pixels[0], images[0].pixels[0] + 1);
    return images[0].pixels[0];
}

}  // namespace

TEST_F(CaptureSources, FromPathsTellsTheKind)
{
    WritePairs(1);
    // The temporary stream is destroyed at the end of the statement, so the file is closed and on
    // disk before the paths are examined. Its text is no video, so the kind can't depend on
    // decoding it.
    std::ofstream(dir + "/a.mkv") << "not looked at";
    const struct
    {
        std::string left, right;
        CaptureFactory::Kind kind;
    } cases[] = {
        {dir + "/L", dir + "/R", CaptureFactory::Kind::FolderPair},
        {dir + "/L/f1.png", dir + "/R/f1.png", CaptureFactory::Kind::ImagePair},
        {dir + "/a.mkv", dir + "/R/f1.png", CaptureFactory::Kind::VideoPair},
        {dir + "/a.mkv", dir + "/a.mkv", CaptureFactory::Kind::VideoPair},
        // What is missing or mixed is for the pair list to name.
        {dir + "/none.mkv", dir + "/a.mkv", CaptureFactory::Kind::ImagePair},
        {dir + "/L", dir + "/a.mkv", CaptureFactory::Kind::ImagePair},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.left + " " + c.right);
        const CaptureFactory::Source source = CaptureFactory::FromPaths(c.left, c.right);
        EXPECT_EQ(source.kind, c.kind);
        // The paths must come back unchanged and in left, right order, also for the pairs that are
        // missing or mixed.
        EXPECT_EQ(source.paths, (std::vector<std::string>{c.left, c.right}));
    }
}

TEST_F(CaptureSources, MakeGivesEachKindItsCapture)
{
    using Kind = CaptureFactory::Kind;
    // Make only has to choose the class: "a" and "b" need not exist, since nothing is opened until
    // Open is called.
    auto make = [](Kind kind, std::vector<std::string> paths) {
        CaptureFactory::Source source;
        source.kind = kind;
        source.paths = paths;
        return CaptureFactory::Make(source);
    };
    EXPECT_NE(dynamic_cast<CBitmapCapture*>(make(Kind::ImagePair, {"a", "b"}).get()), nullptr);
    EXPECT_NE(dynamic_cast<CFolderCapture*>(make(Kind::FolderPair, {"a", "b"}).get()), nullptr);
    EXPECT_NE(dynamic_cast<CVideoFileCapture*>(make(Kind::VideoPair, {"a", "b"}).get()), nullptr);
    EXPECT_NE(dynamic_cast<CVideoFileCapture*>(make(Kind::SideBySideVideo, {"a"}).get()), nullptr);
    EXPECT_NE(dynamic_cast<CV4l2Capture*>(make(Kind::CameraPair, {"a", "b"}).get()), nullptr);
    // A side-by-side video takes one path and a camera pair two; a wrong number of paths gives a
    // null pointer instead of a capture.
    EXPECT_EQ(make(Kind::SideBySideVideo, {"a", "b"}), nullptr);
    EXPECT_EQ(make(Kind::CameraPair, {"a"}), nullptr);
    // The table is looked up by the enum's value.
    for (size_t i = 0; i < CaptureFactory::Kinds().size(); ++i)
        EXPECT_EQ(static_cast<size_t>(CaptureFactory::Kinds()[i].kind), i);

    // Two images of any format, and one line naming the one that is missing.
    WritePairs(1);
    auto images = make(Kind::ImagePair, {dir + "/L/f1.png", dir + "/R/f1.png"});
    ASSERT_TRUE(images->Open());
    EXPECT_EQ(images->QueryWidth(), 4);
    auto missing = make(Kind::ImagePair, {dir + "/L/f1.png", dir + "/none.png"});
    // Capturing starts after Make, so the text compared is what Open alone prints, and the exact
    // match also rules out a second line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing->Open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: " + dir + "/none.png: No such file or directory for CBitmapCapture::Open\n");
}

TEST_F(CaptureSources, FolderPairsComeInOrderUntilTheEnd)
{
    WritePairs(3);
    // Hidden files (another run's partial ones among them) are not listed.
    Write(dir + "/L/.f0.png", 200);
    // 200 and 201 would pass the left and right check in NextPair, so a hidden pair that was
    // listed would show up as a frame count of 4 and as an unexpected value among 10, 20, 30.
    Write(dir + "/R/.f0.png", 201);
    CFolderCapture capture((dir + "/L").c_str(), (dir + "/R").c_str());
    // Before Open the width is -1 and the count 0, the same values a failed Open must leave.
    EXPECT_EQ(capture.QueryWidth(), -1);
    EXPECT_EQ(capture.QueryFrameCount(), 0);
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(capture.QueryWidth(), 4);
    EXPECT_EQ(capture.QueryHeight(), 3);
    EXPECT_EQ(capture.QueryImageType(), Rgb24);
    EXPECT_EQ(capture.QueryCameraCount(), 2);
    EXPECT_EQ(capture.QueryFrameCount(), 3);
    // The right image is planar on purpose: the capture must fill either layout. All samples of a
    // file are equal, so pixels[0] is comparable in both.
    CPixelImage images[2] = {{4, 3, Rgb24}, {4, 3, Rgb24Planar}};
    for (int value : {10, 20, 30}) EXPECT_EQ(NextPair(capture, images), value);
    EXPECT_EQ(NextPair(capture, images), -1);
    // CaptureImage fails both at the end and on an error; ReachedEnd is what tells the two apart.
    EXPECT_TRUE(capture.ReachedEnd());

    capture.SetLooping(true);
    // Opening again starts over at the first pair. The fourth capture then wraps round to 10, and
    // with looping on the end is never reported.
    ASSERT_TRUE(capture.Open());
    for (int value : {10, 20, 30, 10}) EXPECT_EQ(NextPair(capture, images), value);
    EXPECT_FALSE(capture.ReachedEnd());

    // The left image is 2 pixels wide where the files have 4, so the capture must refuse it rather
    // than write past its buffer.
    CPixelImage small[2] = {{2, 3, Rgb24}, {4, 3, Rgb24}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(NextPair(capture, small), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: images are not compatible for CFolderCapture::CaptureImage\n");
    // The refusal is an error, not the end of the sequence.
    EXPECT_FALSE(capture.ReachedEnd());
}

TEST_F(CaptureSources, BadFolderPairsAreSkippedWithOneLineEach)
{
    WritePairs(4);
    // Replaces the valid f2.png of the left folder, so the pair is still listed but its left image
    // can't be decoded.
    std::ofstream(dir + "/L/f2.png") << "not a PNG";
    // The sample stays 31, as WritePairs wrote it, so the size is the only thing wrong with this
    // pair.
    Write(dir + "/R/f3.png", 31, 8, 3);
    CFolderCapture capture((dir + "/L").c_str(), (dir + "/R").c_str());
    ASSERT_TRUE(capture.Open());
    CPixelImage images[2] = {{4, 3, Rgb24}, {4, 3, Rgb24}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(NextPair(capture, images), 10);
    // One call passes over both bad pairs, 2 and 3, and returns the fourth, so the caller sees
    // neither a failure nor a gap.
    EXPECT_EQ(NextPair(capture, images), 40);
    // The text covers both calls: one line for each bad pair in folder order, and nothing for the
    // good ones.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: skipping " + dir + "/L/f2.png: not a PNG, JPEG, BMP, PGM or PPM file\n"
              "warning: skipping " + dir + "/R/f3.png: 8x3 pixels, " + dir + "/L/f3.png has 4x3\n");
}

TEST_F(CaptureSources, FolderOpenFailuresNameTheProblem)
{
    WritePairs(2);
    fs::create_directories(dir + "/empty");
    fs::create_directories(dir + "/one");
    // This folder holds f1 only while R holds f1 and f2, so f2 of R is the first file without a
    // partner.
    fs::copy_file(dir + "/L/f1.png", dir + "/one/f1.png");
    const struct
    {
        std::string left, right, err;
    } cases[] = {
        {dir + "/L", dir + "/none", dir + "/L and " + dir + "/none must both be folders"},
        {dir + "/L", dir + "/L/f1.png", dir + "/L and " + dir + "/L/f1.png must both be folders"},
        {dir + "/L", dir + "/empty", dir + "/empty: no PNG, JPEG, PPM, PGM or BMP images"},
        {dir + "/one", dir + "/R",
         dir + "/one has 1 images and " + dir + "/R has 2; first unpaired: " + dir + "/R/f2.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.right);
        // A new capture for each case, so that nothing left by an earlier one can affect the
        // message or the values checked below.
        CFolderCapture capture(c.left.c_str(), c.right.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(capture.Open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: " + c.err + " for CFolderCapture::Open\n");
        // A failed Open must leave the capture looking as if it had never been opened.
        EXPECT_EQ(capture.QueryWidth(), -1);
        EXPECT_EQ(capture.QueryFrameCount(), 0);
    }
}
