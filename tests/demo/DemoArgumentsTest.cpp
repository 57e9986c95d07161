// velmora with a command line: bad arguments refused with the usage line,
// and a pair of PNG files with an OpenCV calibration shown undistorted.
#include <gtest/gtest.h>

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
#include "tools/x11/DesktopProbe.h"

namespace fs = std::filesystem;

namespace {

class DemoArguments : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = (fs::temp_directory_path() / ("velmora_demo_args_" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(MakeSampleRig((dir + "/rig").c_str()));
        testing::internal::GetCapturedStdout();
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
        args.insert(args.begin(), VELMORA_EXE);
        return std::unique_ptr<CSpawnedProgram>(
            new CSpawnedProgram(args, dir + "/rig", {"ASAN_OPTIONS=detect_leaks=0"}));
    }
    // Its exit code; its output is in dir/rig.
    int Run(const std::vector<std::string>& args) { return Start(args)->Wait().exitCode; }

    std::string dir;
};

const char kUsage[] = "usage: velmora [--calib FILE...] [LEFT RIGHT]\n";

}  // namespace

TEST_F(DemoArguments, BadArgumentsGetTheUsageLine)
{
    const std::string opencv = std::string(VELMORA_IO_DATA) + "/sample_opencv.yml";
    std::ofstream(dir + "/small.ppm", std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, 'x');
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
         "error: " + dir + "/garbage.yml: not a calibration this tool reads (no M1, camera_matrix, "
         "projection_matrix or cam0 key)\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(ReadText(dir + "/rig/stderr"), c.err + kUsage);
        EXPECT_EQ(ReadText(dir + "/rig/stdout"), "");
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(ReadText(dir + "/rig/stdout").find(kUsage), std::string::npos);
}

// The first frame is undistorted (the demo's start mode) through the lens
// model of the OpenCV file, exactly as the library maps the pair.
TEST_F(DemoArguments, ShowsAPairOfAnotherFormat)
{
    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string opencv = std::string(VELMORA_IO_DATA) + "/sample_opencv.yml";
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(RigFiles::Load({opencv}, rig, error)) << error;
    CStereoMapper mapper(CStereoMapper::Mode::Undistort, true);
    ASSERT_TRUE(mapper.Build(rig));
    CPixelImage input, expected(640, 480, Rgb24);
    ASSERT_TRUE(ImageFiles::Read(dir + "/left.png", input, error)) << error;
    mapper.ApplyOne(0, &input, &expected);

    const std::unique_ptr<CSpawnedProgram> demo = Start({"--calib", opencv, dir + "/left.png", dir + "/right.png"});
    DesktopProbe::XWindow window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool same = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!same && std::chrono::steady_clock::now() < deadline)
    {
        if (window == 0) window = DesktopProbe::FindWindow("Velmora");
        if (window != 0 && DesktopProbe::WindowPlace(window, &x, &y, &width, &height))
        {
            const std::vector<uint8_t> shown = DesktopProbe::GrabScreen(x, y + 60, 640, 480);
            same = std::equal(shown.begin(), shown.end(), expected.pixels);
        }
        usleep(20000);
    }
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 540);
    EXPECT_TRUE(same) << "the left view never showed the undistorted left image";
    if (window != 0) DesktopProbe::RequestClose(window);
    const ProgramResult result = demo->Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
}
