// velmora-rectify run as a user runs it, on short sequences of the sample
// rig: its files against what the library gives for the same pairs, its
// messages and exit codes, a stop half-way, and the bar on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tests/cli/RectifyRun.h"
#include "tools/SampleRig.h"

namespace fs = std::filesystem;

namespace {

// The sample rig's pictures as short sequences: pair i has a mark of i
// pixels in its first row, so that every pair differs.
class RectifyTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = (fs::temp_directory_path() / ("velmora_rectify_" + std::to_string(getpid()))).string();
        fs::remove_all(root);
        fs::create_directories(root);
        ASSERT_TRUE(MakeSampleRigQuietly(root + "/rig"));
        CPixelImage* pictures[2] = {new CPixelImage(), new CPixelImage()};
        ASSERT_TRUE(pictures[0]->ReadBmpFile((root + "/rig/distorted_left.bmp").c_str()));
        ASSERT_TRUE(pictures[1]->ReadBmpFile((root + "/rig/distorted_right.bmp").c_str()));
        for (const char* ext : {"png", "jpg", "ppm"})
            for (int i = 1; i <= 3; ++i)
                for (int k = 0; k < 2; ++k)
                {
                    CPixelImage& p = *pictures[k];
                    for (int x = 0; x < 3 * i; ++x) p.pixels[x] = 255;
                    const std::string folder = root + "/" + ext + (k == 0 ? "/L" : "/R");
                    fs::create_directories(folder);
                    std::string error;
                    ASSERT_TRUE(ImageFiles::Write(folder + "/f" + std::to_string(i) + "." + ext, p, {}, error))
                        << error;
                }
        delete pictures[0];
        delete pictures[1];
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static bool MakeSampleRigQuietly(const std::string& dir)
    {
        testing::internal::CaptureStdout();
        const bool made = MakeSampleRig(dir.c_str());
        testing::internal::GetCapturedStdout();
        return made;
    }

    void SetUp() override
    {
        work = root + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work);
        fs::create_directories(work);
    }

    static std::string Calibration() { return root + "/rig/camera_brenx_640x480_4mm.txt"; }
    static std::string OpenCvCalibration() { return std::string(VELMORA_IO_DATA) + "/sample_opencv.yml"; }

    Result Run(const std::vector<std::string>& args) { return CRun(work, args).Wait(); }

    // What the library makes of one input file: the bytes of its output.
    static std::string Expected(const std::vector<std::string>& calibration, CStereoMapper::Mode mode,
                                bool interpolate, int camera, const std::string& input,
                                const std::string& ending, const std::string& scratch,
                                const ImageFiles::WriteOptions& options = {})
    {
        CStereoRig rig;
        std::string error;
        EXPECT_TRUE(RigFiles::Load(calibration, rig, error)) << error;
        if (mode != CStereoMapper::Mode::Undistort && !rig.rectified) rig.ComputeRectification(0);
        CStereoMapper mapper(mode, interpolate);
        EXPECT_TRUE(mapper.Build(rig));
        CPixelImage in;
        EXPECT_TRUE(ImageFiles::Read(input, in, error)) << error;
        CPixelImage out(&in);
        mapper.ApplyOne(camera, &in, &out);
        const std::string path = scratch + "/expected" + ending;
        EXPECT_TRUE(ImageFiles::Write(path, out, options, error)) << error;
        return ReadText(path);
    }

    // The first line a Python script prints (Debian's cv2 at hand), run with args.
    std::string PythonLine(const std::string& script, const std::string& args)
    {
        std::ofstream(work + "/read.py") << script;
        FILE* pipe = popen(("/usr/bin/python3 " + work + "/read.py " + args).c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (pipe == nullptr) return "";
        char line[512] = {};
        if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
        pclose(pipe);
        return line;
    }

    static std::string root;
    std::string work;
};
std::string RectifyTest::root;

const char kSummary[] = "3 pairs in [0-9]+\\.[0-9]{2} s, [0-9]+\\.[0-9] pairs/s\n";

}  // namespace

TEST_F(RectifyTest, OutputsEqualTheLibrarysResult)
{
    const struct
    {
        const char* input;
        std::vector<std::string> calibration;
        std::vector<std::string> options;
        CStereoMapper::Mode mode;
        bool interpolate;
        const char* ending;  // of the outputs
    } cases[] = {
        {"png", {Calibration()}, {}, CStereoMapper::Mode::Rectify, true, ".png"},
        {"jpg", {Calibration()}, {}, CStereoMapper::Mode::Rectify, true, ".jpg"},
        // Two threads a pair: each pair's sides read, mapped, written and
        // hashed at once.
        {"ppm", {OpenCvCalibration()}, {"--threads", "6"}, CStereoMapper::Mode::Rectify, true, ".ppm"},
        {"png", {OpenCvCalibration()}, {"--mode", "undistort", "--nearest", "--format", "bmp"},
         CStereoMapper::Mode::Undistort, false, ".bmp"},
        {"ppm", {Calibration()}, {"--mode", "rectify-only", "--format", "png", "--threads", "1"},
         CStereoMapper::Mode::RectifyOnly, true, ".png"},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.input << " " << c.calibration[0] << " " << testing::PrintToString(c.options));
        const std::string out = work + "/out" + std::to_string(run++);
        std::vector<std::string> args;
        for (const std::string& file : c.calibration) args.insert(args.end(), {"--calib", file});
        args.insert(args.end(), {"--left", root + "/" + c.input + "/L", "--right", root + "/" + c.input + "/R",
                                 "-o", out});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Matches(r.err, kSummary)) << r.err;
        EXPECT_EQ(Names(out), (std::vector<std::string>{"left", "manifest.tsv", "rectified.yaml", "right"}));
        const std::string ending = c.ending;
        const std::vector<std::string> names = {"f1" + ending, "f2" + ending, "f3" + ending};
        for (int k = 0; k < 2; ++k)
        {
            const std::string side = k == 0 ? "left" : "right";
            ASSERT_EQ(Names(out + "/" + side), names);
            for (int i = 1; i <= 3; ++i)
            {
                const std::string input = root + "/" + c.input + (k == 0 ? "/L/f" : "/R/f") +
                                          std::to_string(i) + "." + c.input;
                EXPECT_TRUE(ReadText(out + "/" + side + "/" + names[i - 1]) ==
                            Expected(c.calibration, c.mode, c.interpolate, k, input, ending, work))
                    << side << " " << i;
            }
        }
    }
}

// OpenCV reads OUT/rectified.yaml and finds the rectification of the rig.
// OpenCV's stereo sample writes intrinsics.yml and extrinsics.yml without
// the image size: the first pair gives it, before the maps are built and a
// rectification is computed (--alpha), and every output is the same as
// with the file that has the size.
TEST_F(RectifyTest, FilesWithoutImageSizeTakeItFromTheFirstPair)
{
    const std::string data = VELMORA_IO_DATA;
    const std::vector<std::string> unsized = {"--calib", data + "/opencv_sample/intrinsics.yml", "--calib",
                                              data + "/opencv_sample/extrinsics.yml"};
    const std::vector<std::string> sized = {"--calib", OpenCvCalibration()};
    int run = 0;
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--alpha", "0.5"}})
    {
        std::string outs[2];
        for (int s = 0; s < 2; ++s)
        {
            outs[s] = work + "/out" + std::to_string(run++);
            std::vector<std::string> args = s == 0 ? unsized : sized;
            args.insert(args.end(), {"--left", root + "/png/L", "--right", root + "/png/R", "-o", outs[s], "--quiet"});
            args.insert(args.end(), options.begin(), options.end());
            const Result r = Run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        for (const char* side : {"left", "right"})
        {
            EXPECT_EQ(Names(outs[0] + "/" + side), (std::vector<std::string>{"f1.png", "f2.png", "f3.png"}));
            for (const std::string& name : Names(outs[1] + "/" + side))
                EXPECT_EQ(ReadText(outs[0] + "/" + side + "/" + name), ReadText(outs[1] + "/" + side + "/" + name))
                    << side << "/" << name << " " << testing::PrintToString(options);
        }
    }
}

TEST_F(RectifyTest, RectifiedDescriptionIsReadByOpenCv)
{
    const Result r = Run({"--calib", OpenCvCalibration(), "--left", root + "/png/L", "--right",
                          root + "/png/R", "-o", work + "/out", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(RigFiles::Load({OpenCvCalibration()}, rig, error)) << error;
    const std::string script =
        "import sys, cv2\n"
        "fs = cv2.FileStorage(sys.argv[1], cv2.FILE_STORAGE_READ)\n"
        "K, Q = fs.getNode('camera_matrix').mat(), fs.getNode('Q').mat()\n"
        "print(fs.getNode('mode').string(), int(fs.getNode('image_width').real()),\n"
        "      int(fs.getNode('image_height').real()), '%.9g %.9g %.9g' % (K[0, 0], K[0, 2], K[1, 2]),\n"
        "      '%.9g %.9g' % (fs.getNode('baseline').real(), Q[3, 2]))\n";
    const std::string line = PythonLine(script, work + "/out/rectified.yaml");
    char expected[256];
    const double baseline = std::hypot(rig.P2[3], rig.P2[7]) / rig.P2[0];
    std::snprintf(expected, sizeof expected, "rectify 640 480 %.9g %.9g %.9g %.9g %.9g\n", rig.P1[0], rig.P1[2],
                  rig.P1[6], baseline, rig.Q[14]);
    EXPECT_EQ(line, expected);
    // The sample rig's cameras stand about 100 mm apart.
    EXPECT_NEAR(baseline, 100, 1);
}

// A rig without a rectification (a Kalibr camchain) is rectified with
// alpha 0, no black border: the rectified camera matrix is close to the one
// cv2.stereoRectify gives the same rig with alpha 0 (sample_opencv.yml),
// far from its alpha 1 one (sample_alpha1_opencv.yml, f 272 against 353).
TEST_F(RectifyTest, RigWithoutRectificationGetsAlphaZero)
{
    const std::string data = VELMORA_IO_DATA;
    const Result r = Run({"--calib", data + "/sample_camchain.yaml", "--left", root + "/png/L", "--right",
                          root + "/png/R", "-o", work + "/out", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string script =
        "import sys, cv2\n"
        "ours, theirs = (cv2.FileStorage(path, cv2.FILE_STORAGE_READ) for path in sys.argv[1:])\n"
        "K, P = ours.getNode('camera_matrix').mat(), theirs.getNode('P1').mat()\n"
        "print(K[0, 0], K[0, 2], K[1, 2], P[0, 0], P[0, 2], P[1, 2])\n";
    double f = 0, cx = 0, cy = 0, opencvF = 0, opencvCx = 0, opencvCy = 0;
    ASSERT_EQ(std::sscanf(PythonLine(script, work + "/out/rectified.yaml " + data + "/sample_opencv.yml").c_str(),
                          "%lf %lf %lf %lf %lf %lf", &f, &cx, &cy, &opencvF, &opencvCx, &opencvCy),
              6);
    EXPECT_NEAR(opencvF, 353.37, 0.01);
    EXPECT_NEAR(f, opencvF, 0.01 * opencvF);
    EXPECT_NEAR(cx, opencvCx, 0.01 * 640);
    EXPECT_NEAR(cy, opencvCy, 0.01 * 480);
}

// Every way a run can go wrong: the message, the exit code, and which
// outputs exist afterwards.
TEST_F(RectifyTest, ErrorTable)
{
    const std::string L = work + "/L", R = work + "/R";
    const std::string png = root + "/png";
    // Sequences with one bad pair: corrupt PNG in the middle, a smaller right image.
    fs::create_directories(L);
    fs::create_directories(R);
    for (int i = 1; i <= 3; ++i)
    {
        const std::string name = "/f" + std::to_string(i) + ".png";
        fs::copy_file(png + "/L" + name, L + name);
        fs::copy_file(png + "/R" + name, R + name);
    }
    const std::string corrupt = ReadText(L + "/f2.png");
    std::ofstream(L + "/f2.png", std::ios::binary) << corrupt.substr(0, corrupt.size() / 2);
    fs::create_directories(work + "/small");
    CPixelImage small(320, 240, Rgb24);
    std::memset(small.pixels, 90, 320 * 240 * 3);
    std::string error;
    ASSERT_TRUE(ImageFiles::Write(work + "/small/f2.png", small, {}, error));
    fs::create_directories(work + "/S");
    for (const char* name : {"/f1.png", "/f3.png"}) fs::copy_file(png + "/R" + name, work + "/S" + name);
    fs::copy_file(work + "/small/f2.png", work + "/S/f2.png");
    // Two left images only; an output folder that already holds a result.
    fs::create_directories(work + "/two");
    for (const char* name : {"/f1.png", "/f2.png"}) fs::copy_file(png + "/L" + name, work + "/two" + name);
    fs::create_directories(work + "/existing/right");
    std::ofstream(work + "/existing/right/f3.png") << "keep me";
    fs::create_directories(work + "/io");
    fs::copy(png + "/L", work + "/io/left", fs::copy_options::recursive);
    fs::copy(png + "/R", work + "/io/right", fs::copy_options::recursive);
    std::ofstream(work + "/garbage.yml") << "%YAML:1.0\n---\nwidth: 640\n";
    // Two cameras 120 degrees apart: nothing in common to rectify.
    const std::string camera = "  camera_model: pinhole\n  intrinsics: [400, 400, 319.5, 239.5]\n"
                               "  distortion_model: radtan\n  distortion_coeffs: [0, 0, 0, 0]\n"
                               "  resolution: [640, 480]\n";
    std::ofstream(work + "/apart.yaml") << "cam0:\n" + camera +
                                               "cam1:\n  T_cn_cnm1: [[-0.5, 0, 0.8660254037844386, -0.1], "
                                               "[0, 1, 0, 0], [-0.8660254037844386, 0, -0.5, 0], [0, 0, 0, 1]]\n" +
                                               camera;
    // Images too wide for a map (at most 32767 pixels a side).
    std::string wide = ReadText(OpenCvCalibration());
    wide.replace(wide.find("image_width: 640"), 16, "image_width: 40000");
    std::ofstream(work + "/wide.yml") << wide;
    // A calibration without the image size, with images too wide for a map.
    const std::string data = VELMORA_IO_DATA;
    const std::string intrinsics = data + "/opencv_sample/intrinsics.yml";
    const std::string extrinsics = data + "/opencv_sample/extrinsics.yml";
    CPixelImage strip(40000, 10, GrayScale);
    std::memset(strip.pixels, 90, 40000 * 10);
    for (const char* side : {"/stripL", "/stripR"})
    {
        fs::create_directories(work + side);
        ASSERT_TRUE(ImageFiles::Write(work + side + "/f1.png", strip, {}, error)) << error;
    }
    // The left camera turned half a turn about x by its rectification: it
    // sees nothing, with the image size or without.
    const std::string r1 = "   data: [ 9.9985553131163385e-01, -1.4997832733137503e-02,\n"
                           "       -7.9988448440517241e-03, 1.4955080225437553e-02,\n"
                           "       9.9987370264784226e-01, -5.3781343182600881e-03,\n"
                           "       8.0784949700492027e-03, 5.2577339798956530e-03,\n"
                           "       9.9995354599722053e-01 ]";
    const std::string halfTurn = "   data: [ 1., 0., 0., 0., -1., 0., 0., 0., -1. ]";
    std::string turned = ReadText(OpenCvCalibration());
    turned.replace(turned.find(r1), r1.size(), halfTurn);
    std::ofstream(work + "/turned.yml") << turned;
    std::string turnedExtrinsics = ReadText(extrinsics);
    turnedExtrinsics.replace(turnedExtrinsics.find(r1), r1.size(), halfTurn);
    std::ofstream(work + "/turned_extrinsics.yml") << turnedExtrinsics;
    const std::string nothing = CStereoRig::kNothingInView;
    ASSERT_EQ(mkfifo((work + "/fifo.yml").c_str(), 0600), 0);

    const std::string usage =
        "usage: velmora-rectify --calib FILE [--calib FILE2] --left L --right R -o OUT\n"
        "                       [--mode rectify|undistort|rectify-only] [--nearest] [--alpha A | --fov DEG]\n"
        "                       [--pair I,J] [--scale S]\n"
        "                       [--format same|png|jpg|ppm|pgm|bmp] [--threads N] [--shard K/N]\n"
        "                       [--overwrite | --resume] [--quiet] [--png-level 0-9]\n"
        "                       [--jpeg-quality 1-100]\n"
        "       velmora-rectify --verify OUT [--threads N] [--quiet]\n";
    const std::string calib = Calibration();
    const std::vector<std::string> good = {"--calib", calib, "--left", png + "/L", "--right", png + "/R"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = good;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::string out = work + "/out";
    const struct
    {
        std::vector<std::string> args;
        std::string err;  // exact, or a regular expression when it starts with '^'
        int exitCode;
        std::vector<std::string> written;  // in OUT/left, when OUT is out
    } cases[] = {
        // Bad usage: nothing written.
        {{"--left", "L"}, "error: --calib is required\n" + usage, 2, {}},
        {with({}), "error: -o OUT is required\n" + usage, 2, {}},
        {with({"-o"}), "error: -o needs a value\n" + usage, 2, {}},
        {with({"-o", out, "--bogus"}), "error: unknown option --bogus\n" + usage, 2, {}},
        {with({"-o", out, "extra"}), "error: unexpected argument extra\n" + usage, 2, {}},
        {with({"-o", out, "--mode", "fast"}),
         "error: --mode takes rectify, undistort or rectify-only, not \"fast\"\n" + usage, 2, {}},
        {with({"-o", out, "--format", "tiff"}),
         "error: --format takes same, png, jpg, ppm, pgm or bmp, not \"tiff\"\n" + usage, 2, {}},
        {with({"-o", out, "--threads", "0"}),
         "error: --threads takes a whole number from 1 to 1024, not \"0\"\n" + usage, 2, {}},
        {with({"-o", out, "--shard", "3/3"}), "error: --shard takes K/N with 0 <= K < N, not \"3/3\"\n" + usage,
         2, {}},
        {with({"-o", out, "--alpha", "1.5"}), "error: --alpha takes a number from 0 to 1, not \"1.5\"\n" + usage,
         2, {}},
        {with({"-o", out, "--alpha", "0", "--fov", "90"}), "error: give --alpha or --fov, not both\n" + usage, 2,
         {}},
        {with({"-o", out, "--pair", "0,0"}),
         "error: --pair takes two different camera numbers I,J, not \"0,0\"\n" + usage, 2, {}},
        {with({"-o", out, "--pair", "0,2"}), "error: " + calib + ": no camera 2 (the file holds cameras 0 and 1)\n",
         2, {}},
        {with({"-o", out, "--scale", "0.33"}),
         "error: " + calib + ": --scale: 640x480 times 0.33 is not a whole number of pixels\n", 2, {}},
        {with({"-o", out, "--png-level=12"}),
         "error: --png-level takes a whole number from 0 to 9, not \"12\"\n" + usage, 2, {}},
        {with({"-o", out, "--quiet=yes"}), "error: --quiet takes no value\n" + usage, 2, {}},
        {with({"-o", out, "--resume", "--overwrite"}),
         "error: --overwrite replaces what --resume keeps: give one of them\n" + usage, 2, {}},
        {{"--verify", out, "--calib", calib}, "error: --verify OUT takes no --calib (only --threads and --quiet)\n" + usage,
         2, {}},
        // Unusable calibration or inputs: nothing written.
        {{"--calib", work + "/none.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "^error: " + work + "/none.yml: .*\n", 2, {}},
        {{"--calib", work + "/garbage.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/garbage.yml: not a calibration this tool reads (no M1, K1, camera_matrix, "
         "cameraMatrix or cam0 key)\n", 2, {}},
        {{"--calib", work + "/wide.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/wide.yml: the maps cannot be built from this calibration (invalid map size for "
         "CExactMapper::ComputeMap; camera 0 has no map for CStereoMapper::Build)\n", 2, {}},
        {{"--calib", intrinsics, "--calib", extrinsics, "--left", work + "/stripL", "--right", work + "/stripR", "-o",
          out},
         "error: " + intrinsics + ": the maps cannot be built from this calibration (invalid map size for "
         "CExactMapper::ComputeMap; camera 0 has no map for CStereoMapper::Build)\n", 2, {}},
        {{"--calib", work + "/turned.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/turned.yml: " + nothing + "\n", 2, {}},
        {{"--calib", intrinsics, "--calib", work + "/turned_extrinsics.yml", "--left", png + "/L", "--right",
          png + "/R", "-o", out},
         "error: " + png + "/L/f1.png: at 640 x 480 pixels " + nothing + "\n", 2, {}},
        // The same file's rectification is not used when a new one is asked
        // for or the images are only undistorted: it is no reason to refuse.
        {{"--calib", intrinsics, "--calib", work + "/turned_extrinsics.yml", "--left", png + "/L", "--right",
          png + "/R", "-o", out, "--alpha", "0"},
         "3 pairs in [0-9.]+ s, [0-9.]+ pairs/s\n", 0, {"f1.png", "f2.png", "f3.png"}},
        {{"--calib", intrinsics, "--calib", work + "/turned_extrinsics.yml", "--left", png + "/L", "--right",
          png + "/R", "-o", out, "--mode", "undistort"},
         "3 pairs in [0-9.]+ s, [0-9.]+ pairs/s\n", 0, {"f1.png", "f2.png", "f3.png"}},
        {{"--calib", work + "/fifo.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/fifo.yml: not a regular file\n", 2, {}},
        {{"--calib", work + "/apart.yaml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/apart.yaml: the rig cannot be rectified: the cameras do not share a view\n", 2, {}},
        // Images taken with 2x2 binning.
        {{"--calib", calib, "--left", work + "/small", "--right", work + "/small", "-o", out, "--scale", "0.5"},
         "1 pairs in [0-9.]+ s, [0-9.]+ pairs/s\n", 0, {"f2.png"}},
        {{"--calib", calib, "--left", work + "/missing", "--right", png + "/R", "-o", out},
         "error: " + work + "/missing: no such file or folder\n", 2, {}},
        {{"--calib", calib, "--left", png + "/L", "--right", png + "/R/f1.png", "-o", out},
         "error: --left and --right must both be folders or both be files\n", 2, {}},
        {{"--calib", calib, "--left", work + "/two", "--right", png + "/R", "-o", out},
         "error: " + work + "/two has 2 images and " + png + "/R has 3; first unpaired: " + png + "/R/f3.png\n",
         2, {}},
        {{"--calib", calib, "--left", work + "/small", "--right", png + "/R", "-o", out},
         "error: " + work + "/small has 1 images and " + png + "/R has 3; first unpaired: " + png + "/R/f2.png\n",
         2, {}},
        {with({"-o", work + "/existing"}),
         "error: " + work + "/existing/right/f3.png exists (--overwrite replaces it, --resume keeps it)\n", 2, {}},
        {{"--calib", calib, "--left", work + "/io/left", "--right", work + "/io/right", "-o", work + "/io"},
         "error: " + work + "/io/left/f1.png is an input; choose another -o OUT\n", 2, {}},
        {{"--calib", calib, "--left", work + "/io/left/f3.png", "--right", work + "/io/right/f3.png", "-o",
          work + "/io/", "--overwrite"},
         "error: " + work + "/io/left/f3.png is an input; choose another -o OUT\n", 2, {}},
        // Bad pairs: named, skipped, the rest written, exit code 1; the same
        // with a pair's sides at once (6 threads for 3 pairs).
        {{"--calib", calib, "--left", L, "--right", R, "-o", out, "--threads", "1"},
         "error: " + L + "/f2.png: corrupt or truncated PNG file (end of stream); pair skipped\n"
         "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 1 skipped\n",
         1, {"f1.png", "f3.png"}},
        {{"--calib", calib, "--left", L, "--right", R, "-o", out, "--threads", "6"},
         "error: " + L + "/f2.png: corrupt or truncated PNG file (end of stream); pair skipped\n"
         "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 1 skipped\n",
         1, {"f1.png", "f3.png"}},
        {{"--calib", calib, "--left", png + "/L", "--right", work + "/S", "-o", out, "--threads", "1"},
         "error: " + work + "/S/f2.png: 320 x 240 pixels, the calibration is for 640 x 480; pair skipped\n"
         "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 1 skipped\n",
         1, {"f1.png", "f3.png"}},
        {{"--calib", calib, "--left", png + "/L", "--right", work + "/S", "-o", out, "--threads", "6"},
         "error: " + work + "/S/f2.png: 320 x 240 pixels, the calibration is for 640 x 480; pair skipped\n"
         "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 1 skipped\n",
         1, {"f1.png", "f3.png"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        fs::remove_all(out);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(IsMessage(r.err, c.err)) << r.err;
        EXPECT_EQ(Names(out + "/left"), c.written);
        if (!c.written.empty())
        {
            EXPECT_EQ(Names(out + "/right"), c.written);
        }
    }
    EXPECT_EQ(ReadText(work + "/existing/right/f3.png"), "keep me");
    EXPECT_EQ(Names(work + "/existing/right"), std::vector<std::string>{"f3.png"});

    for (const char* flag : {"--help", "--version"})
    {
        const Result r = Run({flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(flag == std::string("--help") ? usage : "velmora-rectify 0."), std::string::npos);
    }
}

// Recordings (tests/video: frame k of each camera is the rig's picture
// scrolled by 8k pixels, 8 frames) come out as numbered pairs, each what the
// library makes of the frames the pair was made from.
TEST_F(RectifyTest, RecordingsBecomeNumberedPairs)
{
    const std::string videos = VELMORA_VIDEOS;
    const struct
    {
        const char* left;
        const char* right;
        std::vector<std::string> options;
        std::vector<int> numbers;  // of the pairs written
        std::vector<int> frames;   // the source frame of each
        const char* ending;
    } cases[] = {
        {"left.mkv", "right.mkv", {}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, ".png"},
        {"left.mkv", "right_drop3.mkv", {"--format", "ppm"}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 4, 5, 6, 7}, ".ppm"},
        {"left.mkv", "right.mkv", {"--shard", "1/3", "--threads", "1"}, {1, 4, 7}, {1, 4, 7}, ".png"},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.right << " " << testing::PrintToString(c.options));
        const std::string out = work + "/out" + std::to_string(run++);
        std::vector<std::string> args = {"--calib", Calibration(), "--left", videos + "/" + c.left,
                                         "--right", videos + "/" + c.right, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> names;
        for (int number : c.numbers)
        {
            char name[16];
            std::snprintf(name, sizeof name, "%06d", number);
            names.push_back(name + std::string(c.ending));
        }
        for (int k = 0; k < 2; ++k)
        {
            const std::string side = k == 0 ? "left" : "right";
            ASSERT_EQ(Names(out + "/" + side), names);
            for (size_t i = 0; i < names.size(); ++i)
            {
                char input[32];
                std::snprintf(input, sizeof input, "/%s_%02d.bmp", side.c_str(), c.frames[i]);
                EXPECT_TRUE(ReadText(out + "/" + side + "/" + names[i]) ==
                            Expected({Calibration()}, CStereoMapper::Mode::Rectify, true, k, videos + input,
                                     c.ending, work))
                    << side << " " << names[i];
            }
        }
    }

    const std::string out = work + "/out0";
    const struct
    {
        const char* left;
        const char* right;
        std::string err;
    } refusals[] = {
        {"left.mkv", "right.mkv",
         "error: " + out + "/left/000000.png exists (--overwrite replaces it, --resume keeps it)\n"},
        {"right_small.mkv", "right_small.mkv",
         "error: " + videos + "/right_small.mkv: 320 x 240 pixels, the calibration is for 640 x 480\n"},
        {"left.mkv", "text.mp4", "error: could not open " + videos +
                         "/text.mp4 (Invalid data found when processing input) for CVideoFileCapture::Open\n"},
    };
    for (const auto& c : refusals)
    {
        SCOPED_TRACE(c.right);
        const Result r = Run({"--calib", Calibration(), "--left", videos + "/" + c.left, "--right",
                              videos + "/" + c.right, "-o", out});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
    }
}

// A recording that ends before the other, or two that never meet in time,
// are no success: the file that ended, the frame it ended at and the frames
// of the other left unpaired are named, and the pairs before are kept
// (exit 1); without any pair the run fails (exit 2).
TEST_F(RectifyTest, RecordingsThatDoNotPairWholeFail)
{
    const std::string v = std::string(VELMORA_VIDEOS) + "/";
    const std::string summary = " pairs in [0-9.]+ s, [0-9.]+ pairs/s\n";
    const struct
    {
        std::string left, right;
        int exitCode;
        std::string err;
        size_t written;
    } cases[] = {
        {"left_5.mkv", "right.mkv", 1,
         "error: " + v + "left_5.mkv ended at frame 5; 3 frames of " + v + "right.mkv left unpaired\n5" + summary, 5},
        {"left.mkv", "left_5.mkv", 1,
         "error: " + v + "left_5.mkv ended at frame 5; 3 frames of " + v + "left.mkv left unpaired\n5" + summary, 5},
        // Cut off at 5/8 of its bytes: four frames whole, the fifth perhaps.
        {"left_cut.mkv", "right.mkv", 1,
         "error: " + v + "left_cut.mkv ended at frame [0-9.]+ of 8; [0-9.]+ frames of " + v +
             "right.mkv left unpaired\n[0-9.]+" + summary, 0},
        {"left.mkv", "right_late.mkv", 2,
         "error: " + v + "left.mkv ended at frame 8; 8 frames of " + v + "right_late.mkv left unpaired\n0" + summary +
             "error: no pair of frames could be taken from " + v + "left.mkv and " + v + "right_late.mkv\n", 0},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.left + " " + c.right);
        const std::string out = work + "/out" + std::to_string(run++);
        const Result r = Run({"--calib", Calibration(), "--left", v + c.left, "--right", v + c.right, "-o", out});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(IsMessage(r.err, c.err)) << r.err;
        if (c.written > 0)
        {
            EXPECT_EQ(Names(out + "/left").size(), c.written);
        }
        EXPECT_EQ(Names(out + "/right"), Names(out + "/left"));
    }
}

// Images are judged by their header before anything is decoded: PNG and
// JPEG bombs (small files of 8000 x 8000 pixels, 192 MB decoded) are skipped
// for their size, and 3 GB files that start with a whole picture are read
// no further than their picture (or than a chunk of a size no picture
// needs). Four workers stay far below one decoded bomb.
TEST_F(RectifyTest, ImagesAreJudgedByTheirHeaderBeforeTheyAreDecoded)
{
    const std::string L = work + "/L", R = work + "/R";
    fs::create_directories(L);
    fs::create_directories(R);
    // Made by a child process: a program started from this one would count
    // this one's largest size as its own.
    const pid_t maker = fork();
    if (maker == 0)
    {
        CPixelImage flat(8000, 8000, Rgb24);
        std::memset(flat.pixels, 0, 8000u * 8000 * 3);
        std::string error;
        _exit(ImageFiles::Write(L + "/b1.png", flat, {}, error) && ImageFiles::Write(L + "/b2.jpg", flat, {}, error)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::copy_file(L + "/b1.png", L + "/b3.png");
    fs::copy_file(L + "/b2.jpg", L + "/b4.jpg");
    for (const char* name : {"b1.png", "b2.png", "b3.png", "b4.png"})
        fs::create_hard_link(root + "/png/R/f1.png", R + "/" + name);
    for (const char* ext : {"jpg", "png"})
    {
        const std::string name = std::string("/long.") + ext;
        fs::copy_file(root + "/" + ext + "/L/f1." + ext, L + name);
        fs::resize_file(L + name, uint64_t(3) << 30);  // sparse: takes no room
        fs::copy_file(root + "/" + ext + "/R/f1." + ext, R + name);
    }
    // The same size in its header, then a text chunk of 2 GB.
    std::ofstream(L + "/text.png", std::ios::binary)
        << ReadText(root + "/png/L/f1.png").substr(0, 33) << std::string("\x7f\xff\xff\xf0tEXt", 8);
    fs::resize_file(L + "/text.png", uint64_t(3) << 30);
    fs::create_hard_link(root + "/png/R/f1.png", R + "/text.png");

    const Result r = Run({"--calib", Calibration(), "--left", L, "--right", R, "-o", work + "/out", "--threads", "4"});
    EXPECT_EQ(r.exitCode, 1);
    // The workers finish in any order; the summary comes last.
    std::vector<std::string> lines;
    std::istringstream text(r.err);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(IsMessage(lines.back(), "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 5 skipped")) << lines.back();
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (const char* name : {"b1.png", "b2.jpg", "b3.png", "b4.jpg"})
        expected.push_back("error: " + L + "/" + name +
                           ": 8000 x 8000 pixels, the calibration is for 640 x 480; pair skipped");
    expected.push_back("error: " + L +
                       "/text.png: corrupt or truncated PNG file (reached chunk/cache limits); pair skipped");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Names(work + "/out/left"), (std::vector<std::string>{"long.jpg", "long.png"}));
    for (const char* ext : {"jpg", "png"})
        EXPECT_TRUE(ReadText(work + "/out/left/long." + ext) ==
                    Expected({Calibration()}, CStereoMapper::Mode::Rectify, true, 0,
                             root + "/" + ext + "/L/f1." + ext, std::string(".") + ext, work))
            << ext;
#ifndef __SANITIZE_ADDRESS__  // which keeps freed memory aside, and more besides
    // About 70 MB: the maps, the images of four workers, the test's own.
    EXPECT_LT(r.peakKilobytes, 150 * 1024);
#endif
}

// velmora-rectify on a tmpfs of the given size, mounted at disk in a mount
// namespace of a child process of the test's own, which unmounts it once
// the run is done; what the run left on it is copied to keep first. skipped
// says why it could not run, if it could not.
Result RunOnSmallDisk(const std::string& work, const std::string& disk, size_t bytes,
                      const std::vector<std::string>& args, const std::string& keep, std::string& skipped)
{
    const std::string note = work + "/not_mounted";
    const pid_t child = fork();
    if (child == 0)
    {
        auto giveUp = [&](const char* step) {
            std::ofstream(note) << step << ": " << std::strerror(errno);
            _exit(99);
        };
        if (unshare(CLONE_NEWNS) != 0) giveUp("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) giveUp("mount --make-rprivate /");
        if (mount("velmora", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            giveUp("mount -t tmpfs");
        const int exitCode = CRun(work, args).Wait().exitCode;
        std::error_code code;
        fs::copy(disk, keep, fs::copy_options::recursive, code);
        umount2(disk.c_str(), 0);
        _exit(exitCode);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result r;
    if (fs::exists(note))
        skipped = ReadText(note);
    else
    {
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadText(work + "/stdout");
        r.err = ReadText(work + "/stderr");
    }
    return r;
}

// On a full disk each pair is written whole or not at all (the left file
// goes again when the right one finds no room), and each failure says why.
// The disk holds three and a half output files: pair 1 fits, of pairs 2 and
// 3 only the left files would.
TEST_F(RectifyTest, FullDiskLeavesOnlyWholePairs)
{
    for (const char* ending : {".ppm", ".bmp", ".png"})
    {
        SCOPED_TRACE(ending);
        const std::string disk = work + "/disk", keep = work + "/kept" + ending;
        std::string expected[2];
        for (int k = 0; k < 2; ++k)
            expected[k] = Expected({Calibration()}, CStereoMapper::Mode::Rectify, true, k,
                                   root + (k == 0 ? "/ppm/L" : "/ppm/R") + "/f1.ppm", ending, work);
        fs::create_directories(disk);
        std::string skipped;
        const Result r = RunOnSmallDisk(work, disk, expected[0].size() * 7 / 2,
                                        {"--calib", Calibration(), "--left", root + "/ppm/L", "--right",
                                         root + "/ppm/R", "-o", disk + "/out", "--format", ending + 1, "--threads",
                                         "1"},
                                        keep, skipped);
        if (!skipped.empty()) GTEST_SKIP() << "no tmpfs of the test's own (" << skipped << ")";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(IsMessage(r.err, "error: " + disk + "/out/right/f2" + ending +
                                         ": cannot write: No space left on device; pair skipped\n"
                                         "error: " + disk + "/out/right/f3" + ending +
                                         ": cannot write: No space left on device; pair skipped\n"
                                         "1 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 2 skipped\n"))
            << r.err;
        const std::string names[2] = {"/out/left", "/out/right"};
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ(Names(keep + names[k]), std::vector<std::string>{"f1" + std::string(ending)}) << names[k];
            EXPECT_TRUE(ReadText(keep + names[k] + "/f1" + ending) == expected[k]) << names[k];
        }
    }
}

// Shards of one sequence written into one folder give the whole result;
// --overwrite replaces what is there.
TEST_F(RectifyTest, ShardsTogetherWriteEveryPair)
{
    const std::string out = work + "/out";
    std::vector<std::string> names[2];
    for (const char* shard : {"0/2", "1/2"})
    {
        const Result r = Run({"--calib", Calibration(), "--left", root + "/ppm/L", "--right", root + "/ppm/R",
                              "-o", out, "--shard", shard});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        names[shard[0] - '0'] = Names(out + "/left");
    }
    EXPECT_EQ(names[0], (std::vector<std::string>{"f1.ppm", "f3.ppm"}));
    EXPECT_EQ(names[1], (std::vector<std::string>{"f1.ppm", "f2.ppm", "f3.ppm"}));
    EXPECT_EQ(Names(out + "/right"), names[1]);

    const Result again = Run({"--calib", Calibration(), "--left", root + "/ppm/L", "--right", root + "/ppm/R",
                              "-o", out, "--overwrite", "--quiet"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Another rectification in the same folder needs --overwrite.
    const Result other = Run({"--calib", Calibration(), "--left", root + "/ppm/L", "--right", root + "/ppm/R",
                              "-o", out, "--mode", "undistort", "--format", "png"});
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_EQ(other.err, "error: " + out +
                             "/rectified.yaml exists and describes another rectification (--overwrite replaces it)\n");
}

// Stopped half-way by Ctrl-C or a scheduler's SIGTERM: only whole files,
// whole pairs, and each one what a full run writes.
TEST_F(RectifyTest, StoppedRunLeavesOnlyWholeFiles)
{
    const int count = 150;
    for (const char* side : {"L", "R"})
    {
        fs::create_directories(work + "/" + side);
        for (int i = 0; i < count; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof name, "/p%03d.png", i);
            fs::create_hard_link(root + "/png/" + side + "/f" + std::to_string(1 + i % 3) + ".png",
                                 work + "/" + side + name);
        }
    }
    ImageFiles::WriteOptions smallest;
    smallest.pngLevel = 9;  // slow: the stop comes well before the end
    std::string expected[2][3];
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i)
            expected[k][i] = Expected({Calibration()}, CStereoMapper::Mode::Rectify, true, k,
                                      root + "/png/" + (k == 0 ? "L" : "R") + "/f" + std::to_string(i + 1) + ".png",
                                      ".png", work, smallest);
    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        const std::string out = work + "/out" + std::to_string(signal);
        CRun run(work, {"--calib", Calibration(), "--left", work + "/L", "--right", work + "/R", "-o", out,
                        "--threads", "2", "--png-level", "9"});
        // Stop as soon as the first whole file is out.
        auto whole = [&] {
            for (const std::string& name : Names(out + "/right"))
                if (name[0] != '.') return true;
            return false;
        };
        while (run.Running() && !whole()) usleep(1000);
        ASSERT_TRUE(run.Running()) << "the run ended before it could be stopped";
        kill(run.pid(), signal);
        const Result r = run.Wait();
        EXPECT_EQ(r.exitCode, 130) << r.err;
        const std::vector<std::string> left = Names(out + "/left");
        EXPECT_EQ(Names(out + "/right"), left);
        EXPECT_LT(left.size(), static_cast<size_t>(count));
        EXPECT_EQ(r.err, "interrupted: " + std::to_string(left.size()) + " of 150 pairs written\n");
        for (const std::string& name : left)
        {
            const int i = std::atoi(name.c_str() + 1);
            EXPECT_TRUE(ReadText(out + "/left/" + name) == expected[0][i % 3]) << name;
            EXPECT_TRUE(ReadText(out + "/right/" + name) == expected[1][i % 3]) << name;
        }
    }
}

// What velmora-rectify with these arguments shows on a terminal of its own.
void RunOnTerminal(std::vector<std::string> all, std::string& text)
{
    all.insert(all.begin(), VELMORA_RECTIFY);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// On a terminal the bar is redrawn in place and ends on a line of its own;
// --quiet keeps the terminal silent.
TEST_F(RectifyTest, ProgressBarOnATerminal)
{
    // Three pairs each: the folders, and a recording's shard 1/3 of 8 frames (1, 4, 7).
    const std::string videos = VELMORA_VIDEOS;
    const std::vector<std::string> sources[] = {
        {"--left", root + "/png/L", "--right", root + "/png/R"},
        {"--left", videos + "/left.mkv", "--right", videos + "/right.mkv", "--shard", "1/3"},
        {"--left", root + "/png/L", "--right", root + "/png/R", "--quiet"},
    };
    int run = 0;
    for (const std::vector<std::string>& source : sources)
    {
        SCOPED_TRACE(testing::PrintToString(source));
        const bool quiet = source.back() == "--quiet";
        std::vector<std::string> all = {"--calib", Calibration(), "-o", work + "/out" + std::to_string(run++)};
        all.insert(all.end(), source.begin(), source.end());
        std::string text;
        RunOnTerminal(all, text);
        if (quiet)
        {
            EXPECT_EQ(text, "");
            continue;
        }
        // The terminal turns "\n" into "\r\n".
        const std::string bar("(\r\\[[=> ]{30}\\] [0-3]/3 pairs  [0-9.]+ pairs/s  [-:0-9]+ left\x1b\\[K)+"
                             "\r\x1b\\[K\\[={30}\\] 3/3 pairs  [0-9.]+ pairs/s  0:00 left\r\n");
        EXPECT_TRUE(Matches(text, bar)) << testing::PrintToString(text);
        EXPECT_EQ(text.find("pairs in"), std::string::npos);
    }
}

// What a recording reports while it is read (here a damaged frame) stands on
// a line of its own, the bar cleared before it and drawn again after it.
TEST_F(RectifyTest, RecordingLinesKeepClearOfTheBar)
{
    const std::string damaged = std::string(VELMORA_VIDEOS) + "/left_damaged3.avi";
    std::string text;
    RunOnTerminal({"--calib", Calibration(), "--left", damaged, "--right", std::string(VELMORA_VIDEOS) + "/right.avi",
                   "-o", work + "/out"},
                  text);
    const std::string line = "warning: skipping damaged frames of " + damaged + "\r\n";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(text);
    EXPECT_EQ(text.find("warning"), at);
    EXPECT_EQ(text.compare(at - 4, 4, "\r\x1b[K"), 0) << testing::PrintToString(text);
    EXPECT_EQ(text.compare(at + line.size(), 2, "\r["), 0) << testing::PrintToString(text);
}
