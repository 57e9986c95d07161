// velmora with a command line: bad arguments refused with the usage line,
// and a pair of PNG files with an OpenCV calibration shown undistorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tests/support/SpawnedProgram.h"
#include "tools/SampleRig.h"
#include "tests/support/x11/DesktopProbe.h"

namespace fs = std::filesystem;

namespace {

// Starts the demo as a separate process and judges it from outside, by its exit code, its output
// and the pixels it puts on the screen. Each test gets a fresh folder with a sample rig and PNG
// copies of the rig's two distorted pictures, and the program runs in that rig folder. The tests
// of refused arguments expect one error line followed by the usage text. The tests that compare
// pictures first compute the expected pixels with the library in this process, then poll the
// screen until they appear or a deadline passes.
class DemoArguments : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process share the path, so whatever is left there is removed first.
        dir = (fs::temp_directory_path() / ("velmora_demo_args_" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(MakeSampleRig((dir + "/rig").c_str()));
        testing::internal::GetCapturedStdout();
        // The PNG files go beside the rig folder, not into it. The program's working directory is
        // the rig folder, so the tests pass these files with their full path.
        for (const char* side : {"left", "right"})
        {
            CPixelImage image;
            ASSERT_TRUE(image.ReadBmpFile((dir + "/rig/distorted_" + side + ".bmp").c_str()));
            std::string error;
            ASSERT_TRUE(ImageFiles::Write(dir + "/" + side + ".png", image, {}, error)) << error;
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    // velmora with these arguments, started in the rig's folder. GTK and
    // the GL driver keep allocations until the process ends: the leak
    // checker of a sanitizer build would fail every run of the demo.
    std::unique_ptr<CSpawnedProgram> Start(std::vector<std::string> args)
    {
        // args is a copy, so putting the program's own path in front leaves the caller's list as
        // it was.
        args.insert(args.begin(), VELMORA_EXE);
        return std::unique_ptr<CSpawnedProgram>(
            new CSpawnedProgram(args, dir + "/rig", {"ASAN_OPTIONS=detect_leaks=0"}));
    }
    // Its exit code; its output is in dir/rig.
    int Run(const std::vector<std::string>& args) { return Start(args)->Wait().exitCode; }

    std::string dir;
};

// Compared byte for byte after each expected error line, so a change to the program's usage text
// has to be made here as well.
const char kUsage[] =
    "usage: velmora [--calib FILE...] [--pair I,J] [--fov DEG]\n"
    "               [LEFT RIGHT | --video LEFT RIGHT [--loop] | --video-sbs FILE [--loop] | --camera DEV0 DEV1]\n";

}  // namespace

// Each refused command line must give exit code 2, exactly the error line and the usage on stderr,
// and nothing on stdout. Both streams are read from the files in the rig folder once Run has
// waited for the program to end.
TEST_F(DemoArguments, BadArgumentsGetTheUsageLine)
{
    const std::string opencv = std::string(VELMORA_IO_DATA) + "/sample_opencv.yml";
    // A complete picture: 2 x 2 pixels of 3 bytes are the 12 bytes after the header. It can be
    // read, so the size is the only thing left to refuse.
    std::ofstream(dir + "/small.ppm", std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, 'x');
    // Has a key, but none of those the expected message lists.
    std::ofstream(dir + "/garbage.yml") << "width: 640\n";
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "error: unknown option --bogus\n"},
        {{"--calib"}, "error: --calib needs a value\n"},
        {{dir + "/left.png"}, "error: give both a LEFT and a RIGHT image\n"},
        {{"a.png", "b.png", "c.png"}, "error: give both a LEFT and a RIGHT image\n"},
        {{"--calib", opencv, dir + "/left.png", dir + "/none.png"},
         "error: " + dir + "/none.png: No such file or directory\n"},
        {{"--calib", opencv, dir + "/left.png", dir + "/small.ppm"},
         "error: " + dir + "/small.ppm: 2 x 2 pixels, the calibration is for 640 x 480\n"},
        {{"--calib", dir + "/garbage.yml", dir + "/left.png", dir + "/right.png"},
         "error: " + dir + "/garbage.yml: not a calibration this tool reads (no M1, K1, camera_matrix, "
         "cameraMatrix or cam0 key)\n"},
        {{"--calib", opencv, "--pair", "0,2", dir + "/left.png", dir + "/right.png"},
         "error: " + opencv + ": no camera 2 (the file holds cameras 0 and 1)\n"},
        {{"--fov", "0", dir + "/left.png", dir + "/right.png"},
         "error: --fov takes a number from 1 to 160, not \"0\"\n"},
    };
    for (const auto& c : cases)
    {
        // The cases have no names, so a failure is labelled with the arguments themselves.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(ReadText(dir + "/rig/stderr"), c.err + kUsage);
        EXPECT_EQ(ReadText(dir + "/rig/stdout"), "");
    }
    // Asking for help is no error: code 0 and the usage on stdout. It is only searched for, so
    // other text may stand around it.
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(ReadText(dir + "/rig/stdout").find(kUsage), std::string::npos);
}

// The first frame is undistorted (the demo's start mode) through the lens
// model of the OpenCV file, exactly as the library maps the pair; the two
// files of OpenCV's stereo sample, which give no image size, take it from
// the images.
TEST_F(DemoArguments, ShowsAPairOfAnotherFormat)
{
    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string opencv = std::string(VELMORA_IO_DATA) + "/sample_opencv.yml";
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(RigFiles::Load({opencv}, rig, error)) << error;
    CStereoMapper mapper(CStereoMapper::Mode::Undistort, true);
    ASSERT_TRUE(mapper.Build(rig));
    // Computed once from the single OpenCV file and used for both calibrations below, so the
    // two-file sample has to lead to the very same pixels.
    CPixelImage input, expected(640, 480, Rgb24);
    ASSERT_TRUE(ImageFiles::Read(dir + "/left.png", input, error)) << error;
    // Only side 0, the left picture, is mapped; the right view is not compared in this test.
    mapper.ApplyOne(0, &input, &expected);

    const std::string sample = std::string(VELMORA_IO_DATA) + "/opencv_sample/";
    for (const std::vector<std::string>& calib :
         {std::vector<std::string>{"--calib", opencv},
          std::vector<std::string>{"--calib", sample + "intrinsics.yml", "--calib", sample + "extrinsics.yml"}})
    {
        // The last file name tells the two calibrations apart: sample_opencv.yml or
        // extrinsics.yml.
        SCOPED_TRACE(calib.back());
        std::vector<std::string> args = calib;
        args.insert(args.end(), {dir + "/left.png", dir + "/right.png"});
        const std::unique_ptr<CSpawnedProgram> demo = Start(args);
        DesktopProbe::XWindow window = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool same = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The window and its first frame come at a time the test cannot know. A grab taken too
        // early just fails to match, and another follows about 20 ms later.
        while (!same && std::chrono::steady_clock::now() < deadline)
        {
            if (window == 0) window = DesktopProbe::FindWindow("Velmora");
            if (window != 0 && DesktopProbe::WindowPlace(window, &x, &y, &width, &height))
            {
                // The views begin 60 pixels below the window's top, under the check boxes, and the
                // left one starts at its left edge. The comparison runs over the length of the
                // grab, so the area must not be larger than the 640 x 480 of the expected picture.
                const std::vector<uint8_t> shown = DesktopProbe::GrabScreen(x, y + 60, 640, 480);
                same = std::equal(shown.begin(), shown.end(), expected.pixels);
            }
            usleep(20000);
        }
        // The place last reported: two views of 640 side by side make 1280, and 60 above a view of
        // 480 makes 540. Both stay 0 if no window was found.
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 540);
        EXPECT_TRUE(same) << "the left view never showed the undistorted left image";
        // The checks above do not leave the test when they fail, so the window is still asked to
        // close before the wait for the program's end.
        if (window != 0) DesktopProbe::RequestClose(window);
        const ProgramResult result = demo->Wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

// The recordings of tests/video (frame k of each camera: the rig's picture
// scrolled by 8k pixels, 8 frames at 10 fps).
namespace {

// Only joins the path and does not look for the file, so it also serves for a recording that must
// not exist.
std::string Video(const std::string& name)
{
    return std::string(VELMORA_VIDEOS) + "/" + name;
}

}  // namespace

TEST_F(DemoArguments, BadVideoAndCameraSourcesGetTheUsageLine)
{
    const std::string missing = Video("missing.mkv");
    // These two files give no image size. A pair of images can supply it, as
    // ShowsAPairOfAnotherFormat relies on, but a camera has to be asked for a size, so the last
    // case is refused.
    const std::string sample = std::string(VELMORA_IO_DATA) + "/opencv_sample/";
    // The cases cover missing values, two sources at once, an option without its source, and
    // sources that cannot be opened or have the wrong size. No camera is needed: the one device
    // path under /dev is refused for the number of values, and none0 and none1 are never created.
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--video", Video("left.mkv")}, "error: --video needs two values\n"},
        {{"--video-sbs"}, "error: --video-sbs needs a value\n"},
        {{"--camera", "/dev/video0"}, "error: --camera needs two values\n"},
        {{"--video-sbs", Video("sbs.mkv"), "--video", Video("left.mkv"), Video("right.mkv")},
         "error: give one source of frames\n"},
        {{dir + "/left.png", dir + "/right.png", "--video-sbs", Video("sbs.mkv")},
         "error: give one source of frames\n"},
        {{"--loop", dir + "/left.png", dir + "/right.png"}, "error: --loop is for --video and --video-sbs\n"},
        {{"--video", Video("left.mkv"), missing},
         "error: could not open " + missing + " (No such file or directory) for CVideoFileCapture::Open\n"},
        {{"--video", Video("right_small.mkv"), Video("right_small.mkv")},
         "error: " + Video("right_small.mkv") + ": 320 x 240 pixels, the calibration is for 640 x 480\n"},
        {{"--camera", dir + "/none0", dir + "/none1"},
         "error: could not open " + dir + "/none0 (No such file or directory) for CV4l2Capture::Open\n"},
        {{"--calib", sample + "intrinsics.yml", "--calib", sample + "extrinsics.yml", "--camera", dir + "/none0",
          dir + "/none1"},
         "error: " + sample + "intrinsics.yml: the image size (image_width, image_height) is not in the file, "
         "which the cameras are asked for\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramResult result = Start(c.args)->Wait();
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, c.err + kUsage);
        EXPECT_EQ(result.out, "");
    }
}

// Without --loop the program has to end by itself with code 0, so nothing here closes its window.
TEST_F(DemoArguments, RecordingThatEndsEndsTheRun)
{
    ASSERT_TRUE(DesktopProbe::Connect());
    // Taken before the program starts, so the time measured includes its start-up. That is no harm
    // to a lower bound: the last of 8 frames at 10 fps is due after 7 x 100 ms = 700 ms.
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = Start({"--video", Video("left.mkv"), Video("right.mkv")})->Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Played at its own pace: frames at 0 to 0.7 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

// The recording starts undistorted (the demo's start mode); once "Rectify"
// is ticked the two views show pairs through the rectifying maps with the
// lens folded in, exactly as the library maps them.
TEST_F(DemoArguments, ShowsTheSideBySideRecordingRectified)
{
    ASSERT_TRUE(DesktopProbe::Connect());
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(RigFiles::Load({dir + "/rig/camera_brenx_640x480_4mm.txt"}, rig, error)) << error;
    // Per mode, per frame: both views, row by row.
    std::vector<std::vector<uint8_t>> expected[2];
    // The order fixes the meaning of expected: index 0 holds the undistorted pairs and index 1 the
    // rectified ones.
    const CStereoMapper::Mode modes[2] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify};
    for (int m = 0; m < 2; ++m)
    {
        CStereoMapper mapper(modes[m], true);
        ASSERT_TRUE(mapper.Build(rig));
        for (int k = 0; k < 8; ++k)
        {
            CPixelImage inputs[2], outputs[2] = {{640, 480, Rgb24}, {640, 480, Rgb24}};
            for (int side = 0; side < 2; ++side)
            {
                char name[32];
                // Side 0 and frame 3 give left_03.bmp.
                std::snprintf(name, sizeof name, "%s_%02d.bmp", side == 0 ? "left" : "right", k);
                ASSERT_TRUE(inputs[side].ReadBmpFile(Video(name).c_str())) << name;
                mapper.ApplyOne(side, &inputs[side], &outputs[side]);
            }
            // Row y of the left view is followed by row y of the right one, as in a single grab
            // 1280 pixels wide. A joined row has 3840 bytes, so row 1 of the left picture, at byte
            // 1920 of its own pixels, lands at byte 3840 here.
            std::vector<uint8_t> views;
            for (int y = 0; y < 480; ++y)
                for (const CPixelImage& output : outputs)
                    views.insert(views.end(), output.pixels + y * 640 * 3, output.pixels + (y + 1) * 640 * 3);
            expected[m].push_back(views);
        }
    }
    // Which frame is on screen at the moment of a grab is unknown, so any of the 8 will do. Both
    // views are compared as one block, so a left view of one frame beside the right view of
    // another does not count.
    auto shows = [](const std::vector<std::vector<uint8_t>>& pairs, const std::vector<uint8_t>& shown) {
        return std::find(pairs.begin(), pairs.end(), shown) != pairs.end();
    };

    // Looping keeps frames coming while the test waits, clicks and waits again; played once, the
    // recording would be over in under a second.
    const auto program = Start({"--video-sbs", Video("sbs.mkv"), "--loop"});
    DesktopProbe::XWindow window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool undistorted = false, rectified = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Two stages share this loop: first an undistorted pair has to be seen, which triggers the
    // click, and only then does a rectified pair count.
    while (!rectified && std::chrono::steady_clock::now() < deadline)
    {
        if (window == 0) window = DesktopProbe::FindWindow("Velmora");
        if (window != 0 && DesktopProbe::WindowPlace(window, &x, &y, &width, &height))
        {
            const std::vector<uint8_t> shown = DesktopProbe::GrabScreen(x, y + 60, 1280, 480);
            // Ticked once the window is showing the recording, so the click cannot be lost.
            if (!undistorted && shows(expected[0], shown))
            {
                undistorted = true;
                // The click lands on the "Rectify" box, in the strip above the views. It is sent
                // once, since a second one would untick the box again.
                DesktopProbe::Click(x + 130, y + 25);
            }
            rectified = undistorted && shows(expected[1], shown);
        }
        usleep(20000);
    }
    // Two flags tell a recording that never appeared from a click that had no effect.
    EXPECT_TRUE(undistorted) << "the views never showed an undistorted pair of the recording";
    EXPECT_TRUE(rectified) << "the views never showed a rectified pair of the recording";
    if (window != 0) DesktopProbe::RequestClose(window);
    const ProgramResult result = program->Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
}
