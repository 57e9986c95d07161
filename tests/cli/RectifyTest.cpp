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
#include <string>
#include <vector>

#include <regex.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calibration/StereoRig.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "io/RigFiles.h"
#include "mapping/StereoMapper.h"
#include "tests/support/SpawnedProgram.h"
#include "tools/SampleRig.h"

namespace fs = std::filesystem;

namespace {

// The sorted names of the files in a folder (none if it does not exist).
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code code;
    for (fs::directory_iterator it(folder, code); !code && it != fs::directory_iterator(); it.increment(code))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The whole of text against a POSIX extended regular expression.
bool Matches(const std::string& text, const std::string& pattern)
{
    regex_t compiled;
    if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

using Result = ProgramResult;

// velmora-rectify with these arguments, started in dir.
class CRun : public CSpawnedProgram
{
public:
    CRun(const std::string& dir, std::vector<std::string> args)
        : CSpawnedProgram((args.insert(args.begin(), VELMORA_RECTIFY), args), dir)
    {
    }
};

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
        {"ppm", {OpenCvCalibration()}, {}, CStereoMapper::Mode::Rectify, true, ".ppm"},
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
        EXPECT_EQ(Names(out), (std::vector<std::string>{"left", "rectified.yaml", "right"}));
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
    std::ofstream(work + "/read.py") << script;
    FILE* pipe = popen(("/usr/bin/python3 " + work + "/read.py " + work + "/out/rectified.yaml").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    char expected[256];
    const double baseline = std::hypot(rig.P2[3], rig.P2[7]) / rig.P2[0];
    std::snprintf(expected, sizeof expected, "rectify 640 480 %.9g %.9g %.9g %.9g %.9g\n", rig.P1[0], rig.P1[2],
                  rig.P1[6], baseline, rig.Q[14]);
    EXPECT_STREQ(line, expected);
    // The sample rig's cameras stand about 100 mm apart.
    EXPECT_NEAR(baseline, 100, 1);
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
    // Images too wide for a map (at most 32767 pixels a side).
    std::string wide = ReadText(OpenCvCalibration());
    wide.replace(wide.find("image_width: 640"), 16, "image_width: 40000");
    std::ofstream(work + "/wide.yml") << wide;

    const std::string usage =
        "usage: velmora-rectify --calib FILE [--calib FILE2] --left L --right R -o OUT\n"
        "                       [--mode rectify|undistort|rectify-only] [--nearest] [--alpha A]\n"
        "                       [--format same|png|jpg|ppm|pgm|bmp] [--threads N] [--shard K/N]\n"
        "                       [--overwrite] [--quiet] [--png-level 0-9] [--jpeg-quality 1-100]\n";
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
        {with({"-o", out, "--png-level=12"}),
         "error: --png-level takes a whole number from 0 to 9, not \"12\"\n" + usage, 2, {}},
        {with({"-o", out, "--quiet=yes"}), "error: --quiet takes no value\n" + usage, 2, {}},
        // Unusable calibration or inputs: nothing written.
        {{"--calib", work + "/none.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "^error: " + work + "/none.yml: .*\n", 2, {}},
        {{"--calib", work + "/garbage.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/garbage.yml: not a calibration this tool reads (no M1, camera_matrix, "
         "projection_matrix or cam0 key)\n", 2, {}},
        {{"--calib", work + "/wide.yml", "--left", png + "/L", "--right", png + "/R", "-o", out},
         "error: " + work + "/wide.yml: the maps cannot be built from this calibration (invalid map size for "
         "CImageMapper::ComputeMap; invalid map size for CImageMapper::ComputeMap)\n", 2, {}},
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
         "error: " + work + "/existing/right/f3.png exists (--overwrite replaces it)\n", 2, {}},
        {{"--calib", calib, "--left", work + "/io/left", "--right", work + "/io/right", "-o", work + "/io"},
         "error: " + work + "/io/left/f1.png is an input; choose another -o OUT\n", 2, {}},
        {{"--calib", calib, "--left", work + "/io/left/f3.png", "--right", work + "/io/right/f3.png", "-o",
          work + "/io/", "--overwrite"},
         "error: " + work + "/io/left/f3.png is an input; choose another -o OUT\n", 2, {}},
        // Bad pairs: named, skipped, the rest written, exit code 1.
        {{"--calib", calib, "--left", L, "--right", R, "-o", out, "--threads", "1"},
         "error: " + L + "/f2.png: corrupt or truncated PNG file (end of stream); pair skipped\n"
         "2 pairs in [0-9.]+ s, [0-9.]+ pairs/s, 1 skipped\n",
         1, {"f1.png", "f3.png"}},
        {{"--calib", calib, "--left", png + "/L", "--right", work + "/S", "-o", out, "--threads", "1"},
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
        if (c.err.size() > 0 && (c.err[0] == '^' || c.err.find("[0-9.]+") != std::string::npos))
        {
            std::string pattern = c.err[0] == '^' ? c.err.substr(1) : c.err;
            if (c.err[0] != '^')  // the literal parts of the message, escaped
            {
                std::string escaped;
                for (size_t i = 0; i < pattern.size(); ++i)
                {
                    if (pattern.compare(i, 7, "[0-9.]+") == 0)
                    {
                        escaped += "[0-9.]+";
                        i += 6;
                        continue;
                    }
                    if (std::strchr("\\^$.|?*+()[]{}", pattern[i])) escaped += '\\';
                    escaped += pattern[i];
                }
                pattern = escaped;
            }
            EXPECT_TRUE(Matches(r.err, pattern)) << r.err;
        }
        else
            EXPECT_EQ(r.err, c.err);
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
        {"left.mkv", "right.mkv", "error: " + out + "/left/000000.png exists (--overwrite replaces it)\n"},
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
    for (bool quiet : {false, true})
    {
        const std::string out = work + (quiet ? "/quiet" : "/bar");
        std::vector<std::string> all = {"--calib", Calibration(), "--left", root + "/png/L",
                                        "--right", root + "/png/R", "-o", out};
        if (quiet) all.push_back("--quiet");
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
