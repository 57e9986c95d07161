#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/Math3d.h"
#include "calibration/StereoCameraModel.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "tests/io/IoTestSupport.h"
#include "tests/support/SpawnedProgram.h"
#include "tools/SampleRig.h"

namespace {

const char kUsage[] =
    "usage: velmora-calib show FILE... [--pair I,J]\n"
    "       velmora-calib convert FILE... -o OUT [--to velmora|opencv|ros|kalibr] [--alpha A | --fov DEG]\n"
    "                     [--pair I,J] [--size WxH] [--crop X,Y,W,H] [--scale S | --resize WxH]\n"
    "       velmora-calib check --calib FILE [--calib FILE2] --left L --right R [options]\n";

using iotest::Data;
using iotest::ReadText;
using iotest::TempDir;

struct Result
{
    int code;
    std::string out, err;
};

// The installed command as a user runs it, arguments as one shell line.
Result RunTool(const std::string& args)
{
    static int count = 0;
    const std::string base = ::testing::TempDir() + "calib_run_" + std::to_string(getpid()) + "_" +
                             std::to_string(count++);
    const std::string line =
        std::string("'") + VELMORA_CALIB + "' " + args + " >'" + base + ".out' 2>'" + base + ".err'";
    const int status = std::system(line.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(base + ".out"), ReadText(base + ".err")};
    std::filesystem::remove(base + ".out");
    std::filesystem::remove(base + ".err");
    return r;
}

TEST(CalibTool, HelpAndVersionGoToStdout)
{
    for (const char* args : {"--help", "-h", "show --help", "convert x -o y --help"})
    {
        const Result r = RunTool(args);
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_EQ(r.out.rfind("velmora-calib: stereo calibration files, shown and converted.\n", 0), 0u) << args;
        EXPECT_NE(r.out.find("  velmora-calib convert FILE... -o OUT [options]\n"), std::string::npos);
        EXPECT_NE(r.out.find("      --crop X,Y,W,H  the rig for a region of interest of its images\n"),
                  std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const Result r = RunTool("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "velmora-calib 0.1.0\n");
    EXPECT_EQ(r.err, "");
}

TEST(CalibTool, BadUsageExitsTwoWithTheUsageLine)
{
    struct Case
    {
        const char* args;
        const char* problem;
    };
    const Case cases[] = {
        {"", "no command"},
        {"frobnicate rig.yml", "unknown command \"frobnicate\""},
        {"show", "show needs a calibration file"},
        {"show -o out rig.yml", "show takes no option -o"},
        {"convert rig.yml", "convert needs -o OUT"},
        {"convert rig.yml -o", "-o needs a value"},
        {"convert -o out", "convert needs a calibration file"},
        {"convert rig.yml -o a -o b", "-o given twice"},
        {"convert rig.yml -o out --to matlab", "--to takes velmora, opencv, ros or kalibr, not \"matlab\""},
        {"convert rig.yml -o out --pair 1,1", "--pair takes two different camera numbers I,J, not \"1,1\""},
        {"show rig.yml --pair 0", "--pair takes two different camera numbers I,J, not \"0\""},
        {"convert rig.yml -o out --fov 170", "--fov takes a number from 1 to 160, not \"170\""},
        {"convert rig.yml -o out --fov 90 --alpha 0", "give --alpha or --fov, not both"},
        {"convert rig.yml -o out --size 640", "--size takes a size WxH, not \"640\""},
        {"convert rig.yml -o out --crop 0,0,10", "--crop takes a region X,Y,W,H, not \"0,0,10\""},
        {"convert rig.yml -o out --scale 0.5 --resize 320x240", "give --scale or --resize, not both"},
        {"convert rig.yml -o out --alpha 1.5", "--alpha takes a number from 0 to 1, not \"1.5\""},
        {"convert rig.yml -o out --alpha=half", "--alpha takes a number from 0 to 1, not \"half\""},
        {"convert rig.yml -o out --fast", "unknown option --fast"},
    };
    for (const Case& c : cases)
    {
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_EQ(r.err, std::string("error: ") + c.problem + "\n" + kUsage) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// A bad file exits 1 with its one error line, and nothing is written.
TEST(CalibTool, BadFileExitsOneAndWritesNothing)
{
    const std::string dir = TempDir();
    std::ofstream(dir + "scaramuzza.yaml")
        << ReadText(Data("sample_camchain.yaml"))
               .replace(ReadText(Data("sample_camchain.yaml")).find("pinhole"), 7, "scaramuzza");
    // P2 without its baseline and no Q: Q would be derived as -inf, nan.
    std::string nobase = ReadText(Data("sample_opencv.yml"));
    nobase = nobase.substr(0, nobase.find("Q: !!opencv-matrix"));
    std::ofstream(dir + "nobase.yml") << nobase.replace(nobase.find("-3.5342302766477602e+04"), 23, "0.");
    const std::string noBaseline =
        dir + "nobase.yml:69: P2: no baseline (-f' * B in P2[3], or in P2[7] for a vertical rig)";
    struct Case
    {
        std::string args, error;
    };
    const Case cases[] = {
        {"convert '" + dir + "missing.yml' -o '" + dir + "out.txt'", dir + "missing.yml: cannot be opened"},
        {"show '" + dir + "scaramuzza.yaml'",
         dir + "scaramuzza.yaml:2: cam0.camera_model: \"scaramuzza\" is not supported (pinhole, omni, ds, eucm)"},
        {"convert '" + dir + "scaramuzza.yaml' -o '" + dir + "out.txt'",
         dir + "scaramuzza.yaml:2: cam0.camera_model: \"scaramuzza\" is not supported (pinhole, omni, ds, eucm)"},
        {"convert '" + Data("k3_opencv.yml") + "' -o '" + dir + "out.txt'",
         dir + "out.txt: camera 0 (left) has k3 = 0.0123; the velmora file holds k1 k2 p1 p2 only"},
        {"show '" + dir + "nobase.yml'", noBaseline},
        {"convert '" + dir + "nobase.yml' -o '" + dir + "out.yml' --to opencv", noBaseline},
    };
    for (const Case& c : cases)
    {
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.err, "error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
        << "only scaramuzza.yaml and nobase.yml";
}

// Only a regular file of a calibration's size is read, and nothing is read
// to tell the format before the size is known: a sparse 3 GB file (of NUL
// bytes, one word without an end), a folder and a FIFO (which would block)
// are refused at once, in bounded memory. (The same holds for /dev/zero,
// which a regression would read without end, so it is not run here.)
TEST(CalibTool, ShowRefusesWhatIsNoCalibrationFile)
{
    const std::string dir = TempDir();
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "folder");
    std::ofstream(dir + "sparse.yml").close();
    std::filesystem::resize_file(dir + "sparse.yml", std::uintmax_t(3) << 30);
    const std::string cases[][2] = {
        {dir + "sparse.yml", dir + "sparse.yml: larger than a calibration file (over 1 MiB)"},
        {dir + "folder", dir + "folder: not a regular file"},
        {dir + "fifo", dir + "fifo: not a regular file"},
    };
    for (const auto& c : cases)
    {
        const ProgramResult r = CSpawnedProgram({VELMORA_CALIB, "show", c[0]}, dir).Wait();
        EXPECT_EQ(r.exitCode, 1) << c[0];
        EXPECT_EQ(r.err, "error: " + c[1] + "\n");
        EXPECT_EQ(r.out, "");
        // Far below the 3 GB that reading the file takes (a sanitizer build
        // alone holds 60 MB).
        EXPECT_LT(r.peakKilobytes, 256 * 1024) << c[0];
    }
    std::filesystem::remove(dir + "sparse.yml");
}

// The summary of the demo's rig in OpenCV's file: cameras as the sample
// rig defines them, |T| and the angle of its quaternion (1, 0.0052,
// -0.0178, 0.0036), and the focal length cv2.stereoRectify chose.
TEST(CalibTool, ShowSummarisesTheRig)
{
    const Result r = RunTool("show '" + Data("sample_opencv.yml") + "'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Data("sample_opencv.yml") +
                         ": OpenCV FileStorage\n"
                         "camera 0 (left): 640x480, radial-tangential, k1 k2 p1 p2 k3: -0.305 0.082 0.0035 -0.0025 0\n"
                         "  focal length 402.5, 401; principal point 321.5, 238\n"
                         "camera 1 (right): 640x480, radial-tangential, k1 k2 p1 p2 k3: -0.292 0.076 -0.0022 0.0031 0\n"
                         "  focal length 398, 397.5; principal point 317.25, 242.5\n"
                         "baseline: 100.014 (in the file's unit)\n"
                         "rotation between the cameras: 2.1644 degrees\n"
                         "rectified focal length: 353.372\n"
                         "valid region: 640x479 at (0, 1)\n");

    const Result kalibr = RunTool("show '" + Data("fisheye_camchain.yaml") + "'");
    EXPECT_EQ(kalibr.code, 0);
    EXPECT_NE(kalibr.out.find("camera 1 (right): 640x480, equidistant fisheye, k1 k2 k3 k4: -0.014 0.051 -0.047 0.013\n"),
              std::string::npos);
    EXPECT_NE(kalibr.out.find("baseline: 0.100014 (in the file's unit)\n"
                              "rotation between the cameras: 2.1644 degrees\n"
                              "rectification: none in the file (convert computes one)\n"),
              std::string::npos);
}

// The valid region of cv2.stereoRectify's alpha 1 rectification is the
// intersection of its validPixROI1 (28, 54, 562 x 371) and validPixROI2
// (43, 56, 564 x 373).
TEST(CalibTool, ValidRegionAsOpenCvFindsIt)
{
    const Result r = RunTool("show '" + Data("sample_alpha1_opencv.yml") + "'");
    EXPECT_EQ(r.code, 0);
    int w = 0, h = 0, x = 0, y = 0;
    const size_t at = r.out.find("valid region: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "valid region: %dx%d at (%d, %d)", &w, &h, &x, &y), 4);
    EXPECT_NEAR(x, 43, 1);
    EXPECT_NEAR(y, 56, 1);
    EXPECT_NEAR(x + w, 590, 1);
    EXPECT_NEAR(y + h, 425, 1);
}

TEST(CalibTool, ConvertNamesWhatItWrote)
{
    const std::string dir = TempDir();
    Result r = RunTool("convert '" + Data("sample_opencv.xml") + "' -o '" + dir + "rig.yaml' --to ros");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "wrote " + dir + "rig_left.yaml\nwrote " + dir + "rig_right.yaml\n");
    r = RunTool("convert '" + dir + "rig_right.yaml' '" + dir + "rig_left.yaml' --to=opencv -o '" + dir + "rig.yml'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "wrote " + dir + "rig.yml\n");
    EXPECT_EQ(ReadText(dir + "rig.yml").rfind("%YAML:1.0\n---\nimage_width: 640\n", 0), 0u);
}

// OpenCV's stereo sample writes no image size: show says so, convert
// writes it to OpenCV's format without one and refuses the formats that
// need it, and a rectification to compute.
TEST(CalibTool, FilesWithoutImageSize)
{
    const std::string dir = TempDir();
    const std::string in = "'" + Data("opencv_sample/intrinsics.yml") + "' '" + Data("opencv_sample/extrinsics.yml") + "'";
    const Result show = RunTool("show " + in);
    EXPECT_EQ(show.code, 0);
    EXPECT_EQ(show.err, "");
    EXPECT_EQ(show.out, Data("opencv_sample/intrinsics.yml") + ", " + Data("opencv_sample/extrinsics.yml") +
                            ": OpenCV FileStorage\n"
                            "camera 0 (left): image size not in the file, radial-tangential, k1 k2 p1 p2 k3: "
                            "-0.305 0.082 0.0035 -0.0025 0\n"
                            "  focal length 402.5, 401; principal point 321.5, 238\n"
                            "camera 1 (right): image size not in the file, radial-tangential, k1 k2 p1 p2 k3: "
                            "-0.292 0.076 -0.0022 0.0031 0\n"
                            "  focal length 398, 397.5; principal point 317.25, 242.5\n"
                            "baseline: 100.014 (in the file's unit)\n"
                            "rotation between the cameras: 2.1644 degrees\n"
                            "rectified focal length: 353.372\n"
                            "valid region: unknown (the image size is not in the file)\n");

    struct Case
    {
        std::string args, error;
    };
    const std::string missing = "the image size (image_width, image_height) is not in the file";
    const Case cases[] = {
        {"-o '" + dir + "rig.txt'", dir + "rig.txt: " + missing + ", which the velmora format needs"},
        {"-o '" + dir + "rig.yaml' --to ros", dir + "rig.yaml: " + missing + ", which the ros format needs"},
        {"-o '" + dir + "rig.yml' --to opencv --alpha 0",
         Data("opencv_sample/intrinsics.yml") + ": " + missing + ", which computing a rectification needs (--size)"},
    };
    for (const Case& c : cases)
    {
        const Result r = RunTool("convert " + in + " " + c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.err, "error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing written";

    const Result r = RunTool("convert " + in + " -o '" + dir + "rig.yml' --to opencv");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "wrote " + dir + "rig.yml\n");
    const std::string text = ReadText(dir + "rig.yml");
    EXPECT_EQ(text.rfind("%YAML:1.0\n---\nM1: !!opencv-matrix\n", 0), 0u);
    EXPECT_EQ(text.find("image_"), std::string::npos);
    const Result again = RunTool("show '" + dir + "rig.yml'");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out.substr(again.out.find('\n')), show.out.substr(show.out.find('\n')));
}

// Rectified position of a scene point: the inverse of the file's
// homography applied to the point's ideal pixel.
Vector2 Rectified(const Matrix3& rectToIdeal, const Vector2& ideal)
{
    Matrix3 inverse;
    InvertMatrix3(rectToIdeal, inverse);
    Vector2 out;
    HomographyTransform(inverse, ideal, out);
    return out;
}

int Grey(const CPixelImage& im, int x, int y)
{
    const uint8_t* p = im.pixels + (static_cast<size_t>(y) * im.width + x) * 3;
    return p[0] + p[1] + p[2];
}

// Whether a patch has edges across both axes, so that its vertical match
// is not ambiguous.
bool Textured(const CPixelImage& im, int cx, int cy, int r)
{
    long dx = 0, dy = 0;
    for (int y = -r; y < r; ++y)
        for (int x = -r; x < r; ++x)
        {
            const int g = Grey(im, cx + x, cy + y);
            dx += std::abs(Grey(im, cx + x + 1, cy + y) - g);
            dy += std::abs(Grey(im, cx + x, cy + y + 1) - g);
        }
    return dx > 30L * 4 * r * r && dy > 30L * 4 * r * r;
}

// Vertical shift (in whole pixels, -3..3) at which a patch of the left
// image best matches the right image along its row; the disparity is
// searched in eighths of a pixel, so that slanted edges do not pass a
// horizontal misfit off as a vertical one.
int VerticalShift(const CPixelImage& left, const CPixelImage& right, int cx, int cy)
{
    const int r = 6;
    double best = -1;
    int bestShift = 0;
    for (int s = -3; s <= 3; ++s)
        for (int d8 = 0; d8 <= 64 * 8; ++d8)
        {
            const int d = d8 / 8;
            const double f = (d8 % 8) / 8.0;
            double sum = 0;
            for (int y = -r; y <= r; ++y)
                for (int x = -r; x <= r; ++x)
                {
                    const int rx = cx + x - d, ry = cy + y + s;
                    const double e = Grey(left, cx + x, cy + y) - ((1 - f) * Grey(right, rx, ry) + f * Grey(right, rx - 1, ry));
                    sum += e * e;
                }
            if (best < 0 || sum < best) best = sum, bestShift = s;
        }
    return bestShift;
}

// The share of textured patches of a pair that match on their own row.
double ShareOnTheirRow(const CPixelImage& left, const CPixelImage& right)
{
    int patches = 0, level = 0;
    for (int y = 20; y <= 460; y += 10)
        for (int x = 90; x <= 620; x += 10)
            if (Textured(left, x, y, 6)) ++patches, level += VerticalShift(left, right, x, y) == 0;
    return double(level) / patches;
}

// The demo's rig as OpenCV, ROS and Kalibr describe it, converted to the
// toolkit's file: each loads in CRectification, puts scene points on one
// row in both images, and rectifies the sample pair so that its rows meet.
TEST(CalibTool, ThreeToolsRectifyTheSamplePairAlike)
{
    const std::string dir = TempDir();
    const CSampleRig sample;
    // The demo's own file first, as the measure of what rectified rows give.
    ASSERT_TRUE(sample.WriteCalibration((dir + "own.txt").c_str()));
    const std::vector<std::string> sources = {"'" + dir + "own.txt'", "'" + Data("sample_opencv.yml") + "'",
                                              "'" + Data("sample_left.yaml") + "' '" + Data("sample_right.yaml") + "'",
                                              "'" + Data("sample_camchain.yaml") + "'"};
    CPixelImage raw[2] = {CPixelImage(640, 480, Rgb24), CPixelImage(640, 480, Rgb24)};
    for (int i = 0; i < 2; ++i) sample.Render(i, true, &raw[i]);
    CPixelImage* inputs[2] = {&raw[0], &raw[1]};

    std::vector<std::vector<uint8_t>> lefts;
    double ownShare = 0;
    for (size_t k = 0; k < sources.size(); ++k)
    {
        SCOPED_TRACE(sources[k]);
        const std::string out = dir + "rig" + std::to_string(k) + ".txt";
        const Result r = RunTool("convert " + sources[k] + " -o '" + out + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        CRectification rectification(true, true);
        ASSERT_TRUE(rectification.LoadCalibration(out.c_str()));

        // Scene points from 1.2 m to the wall: one row in both images.
        const CStereoCameraModel& model = *rectification.loadedModel;
        double worst = 0;
        for (double z : {1200.0, 2000.0, 2800.0})
            for (double x = -600; x <= 600; x += 150)
                for (double y = -400; y <= 400; y += 100)
                {
                    const double world[3] = {x * z / 2800, y * z / 2800, z};
                    const Vector2 l = Rectified(model.leftRectifyMatrix, sample.ProjectIdeal(0, world));
                    const Vector2 rr = Rectified(model.rightRectifyMatrix, sample.ProjectIdeal(1, world));
                    worst = std::max(worst, std::fabs(double(l.y) - rr.y));
                    EXPECT_GT(l.x, rr.x) << "disparity positive";
                }
        EXPECT_LT(worst, 0.02);

        // The pictures: patches find their match on their own row as often
        // as with the demo's own file (a few miss on slanted edges).
        CPixelImage rectified[2] = {CPixelImage(640, 480, Rgb24), CPixelImage(640, 480, Rgb24)};
        CPixelImage* outputs[2] = {&rectified[0], &rectified[1]};
        rectification.RectifyImages(inputs, outputs);
        const double share = ShareOnTheirRow(rectified[0], rectified[1]);
        if (k == 0)
            ownShare = share;
        else
            EXPECT_GE(share, ownShare - 0.05);
        EXPECT_GT(share, 0.7);
        lefts.emplace_back(rectified[0].pixels, rectified[0].pixels + 640 * 480 * 3);
    }
    // OpenCV's file and ROS's carry the same rectification: the same image.
    long differ = 0;
    for (size_t i = 0; i < lefts[1].size(); ++i) differ += std::abs(lefts[1][i] - lefts[2][i]) > 2;
    EXPECT_LT(differ, 100);

    // Without the rectification the rows do not meet: the measure tells.
    CPixelImage undistorted[2] = {CPixelImage(640, 480, Rgb24), CPixelImage(640, 480, Rgb24)};
    for (int i = 0; i < 2; ++i) sample.Render(i, false, &undistorted[i]);
    EXPECT_LT(ShareOnTheirRow(undistorted[0], undistorted[1]), 0.3);
}

}  // namespace

namespace {

// Three cameras of a camchain, two pinhole and a double sphere: cam1 0.1
// along x, cam2 0.2 along x and turned 0.5 degrees about y, placed by
// T_cam_imu (cam2 then sits 0.2 (cos 0.5, 0, sin 0.5) from cam0).
const char kThreeCameras[] =
    "cam0:\n  T_cam_imu: [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n"
    "  camera_model: pinhole\n  intrinsics: [400, 401, 320, 240]\n  distortion_model: radtan\n"
    "  distortion_coeffs: [-0.1, 0.01, 0, 0]\n  resolution: [640, 480]\n"
    "cam1:\n  T_cam_imu: [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n"
    "  camera_model: pinhole\n  intrinsics: [402, 403, 321, 241]\n  distortion_model: radtan\n"
    "  distortion_coeffs: [-0.1, 0.01, 0, 0]\n  resolution: [640, 480]\n"
    "cam2:\n  T_cam_imu: [[0.9999619230641713, 0, 0.008726535498373935, -0.2], [0, 1, 0, 0],\n"
    "    [-0.008726535498373935, 0, 0.9999619230641713, 0], [0, 0, 0, 1]]\n"
    "  camera_model: ds\n  intrinsics: [-0.2, 0.6, 250, 251, 322, 242]\n  distortion_model: none\n"
    "  distortion_coeffs: []\n  resolution: [640, 480]\n";

}  // namespace

// A camchain of more cameras: every camera, every pair, and the pair
// --pair picks.
TEST(CalibTool, ShowListsEveryCameraAndPairOfAChain)
{
    const std::string dir = TempDir();
    std::ofstream(dir + "chain.yaml") << kThreeCameras;
    const Result r = RunTool("show '" + dir + "chain.yaml' --pair 1,2");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dir + "chain.yaml: Kalibr camchain of 3 cameras\n"
                           "cam0: 640x480, radial-tangential, k1 k2 p1 p2 k3: -0.1 0.01 0 0 0\n"
                           "  focal length 400, 401; principal point 320, 240\n"
                           "cam1: 640x480, radial-tangential, k1 k2 p1 p2 k3: -0.1 0.01 0 0 0\n"
                           "  focal length 402, 403; principal point 321, 241\n"
                           "cam2: 640x480, double sphere, xi alpha: -0.2 0.6\n"
                           "  focal length 250, 251; principal point 322, 242\n"
                           "pair 0,1: baseline 0.1, rotation 0.0000 degrees\n"
                           "pair 0,2: baseline 0.2, rotation 0.5000 degrees\n"
                           "pair 1,2: baseline 0.100008, rotation 0.5000 degrees\n"
                           "the rig below: cam1 (left) and cam2 (right)\n"
                           "camera 0 (left, cam1): 640x480, radial-tangential, k1 k2 p1 p2 k3: -0.1 0.01 0 0 0\n"
                           "  focal length 402, 403; principal point 321, 241\n"
                           "camera 1 (right, cam2): 640x480, double sphere, xi alpha: -0.2 0.6\n"
                           "  focal length 250, 251; principal point 322, 242\n"
                           "baseline: 0.100008 (in the file's unit)\n"
                           "rotation between the cameras: 0.5000 degrees\n"
                           "rectification: none in the file (convert computes one)\n");
}

// convert carries a rig to a size, a region and a binning, and writes a
// camchain of any pair; what it writes reads back as hand-computed.
TEST(CalibTool, ConvertGivesSizesRegionsAndPairs)
{
    const std::string dir = TempDir();
    std::ofstream(dir + "chain.yaml") << kThreeCameras;
    Result r = RunTool("convert '" + dir + "chain.yaml' --pair 0,1 --crop 20,10,600,460 --scale 0.5 --to kalibr -o '" +
                       dir + "half.yaml'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + dir + "half.yaml\n");
    const std::string half = iotest::ReadText(dir + "half.yaml");
    // cx (320 - 20) / 2, cy (240 - 10) / 2.
    EXPECT_NE(half.find("  intrinsics: [200, 200.5, 150, 115]\n  resolution: [300, 230]\n"), std::string::npos)
        << half;
    r = RunTool("convert '" + Data("opencv_sample/intrinsics.yml") + "' '" + Data("opencv_sample/extrinsics.yml") +
                "' --size 640x480 --to opencv -o '" + dir + "sized.yml'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(iotest::ReadText(dir + "sized.yml").find("image_width: 640\nimage_height: 480\n"), std::string::npos);
    r = RunTool("convert '" + dir + "chain.yaml' --crop 0,0,700,480 -o '" + dir + "x.txt'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "error: " + dir + "chain.yaml: --crop: 700x480 at (0, 0) does not lie inside the 640x480 images\n");
}

// A rig whose cameras see nothing in common: one reason, in the words every
// tool uses.
TEST(CalibTool, ARigThatCannotBeRectifiedSaysWhy)
{
    const std::string dir = TempDir();
    std::string apart = kThreeCameras;
    apart.replace(apart.find("cam2:"), std::string::npos, "");
    const std::string pose = "[[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0]";
    apart.replace(apart.find(pose), pose.size(),
                  "[[-0.5, 0, 0.8660254037844386, -0.1], [0, 1, 0, 0], [-0.8660254037844386, 0, -0.5, 0]");
    std::ofstream(dir + "apart.yaml") << apart;
    const Result r = RunTool("convert '" + dir + "apart.yaml' -o '" + dir + "x.txt'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + dir + "apart.yaml: the rig cannot be rectified: the cameras do not share a view\n");
    const Result shown = RunTool("show '" + dir + "apart.yaml'");
    EXPECT_NE(shown.out.find("rectification: none in the file, and none can be computed (the cameras do not share "
                             "a view)\n"),
              std::string::npos)
        << shown.out;
}
