// velmora-calib check run as a user runs it: on the sample rig's pair (as
// files, and as frame 0 of a recording), on a blank pair that says nothing,
// on the footage Debian's opencv-doc ships (a chessboard rig calibrated by
// cv2.stereoCalibrate, an already rectified Middlebury pair), each also with
// its right camera turned by 0.2 degrees; its messages, exit codes, JSON and
// the report picture read back through the image reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "check/CheckReport.h"
#include "check/Drawing.h"
#include "check/TextGlyphs.h"
#include "image/PixelImage.h"
#include "io/ImageFiles.h"
#include "tests/support/SpawnedProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kRig = VELMORA_CHECK_RIG;
const std::string kRigFile = kRig + "/camera_brenx_640x480_4mm.txt";
const std::string kLeft = kRig + "/distorted_left.bmp", kRight = kRig + "/distorted_right.bmp";
const std::string kFootage = "/usr/share/doc/opencv-doc/examples/data/";
const std::string kData = VELMORA_CHECK_DATA;

const char kUsage[] =
    "usage: velmora-calib check --calib FILE [--calib FILE2] (--left L --right R | --camera DEV0 DEV1)\n"
    "                           [--pairs N] [--max-error PX] [--max-disparity PX] [--report OUT.png]\n"
    "                           [--json] [--threads N] [--quiet]\n";

std::string TestDir()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = ::testing::TempDir() + "calib_check_" + info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The command with these arguments, in a folder of its own.
ProgramResult Check(const std::vector<std::string>& args)
{
    static int runs = 0;
    const std::string dir = ::testing::TempDir() + "calib_check_run_" + std::to_string(getpid()) + "_" + std::to_string(runs++);
    fs::create_directories(dir);
    std::vector<std::string> line = {VELMORA_CALIB, "check"};
    line.insert(line.end(), args.begin(), args.end());
    CSpawnedProgram program(line, dir);
    const ProgramResult result = program.Wait();
    fs::remove_all(dir);
    return result;
}

// A number of the JSON the command printed, by its key.
double JsonNumber(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 4);
}

// The three numbers of "correction_degrees".
std::vector<double> Correction(const std::string& json)
{
    const size_t at = json.find("\"correction_degrees\": [");
    EXPECT_NE(at, std::string::npos);
    std::vector<double> angles(3, NAN);
    if (at != std::string::npos)
        std::sscanf(json.c_str() + at, "\"correction_degrees\": [%lf, %lf, %lf]", &angles[0], &angles[1], &angles[2]);
    return angles;
}

// Reads the text of a line drawn in colour at (x, y) in the fixed font: each
// cell is compared with every glyph, pixel for pixel.
std::string ReadText(const CPixelImage& picture, int x, int y, int scale, Drawing::Colour ink)
{
    std::string text;
    for (int left = x; left + TextGlyphs::kWidth * scale <= picture.width; left += TextGlyphs::kWidth * scale)
    {
        char found = '?';
        for (char c = TextGlyphs::kFirst; c <= TextGlyphs::kLast && found == '?'; ++c)
        {
            bool same = true;
            for (int row = 0; row < TextGlyphs::kHeight && same; ++row)
                for (int column = 0; column < TextGlyphs::kWidth && same; ++column)
                {
                    const uint8_t* p = picture.pixels +
                                       (static_cast<size_t>(y + row * scale) * picture.width + left + column * scale) * 3;
                    const bool inked = p[0] == ink.r && p[1] == ink.g && p[2] == ink.b;
                    same = inked == ((TextGlyphs::kRows[c - TextGlyphs::kFirst][row] & (0x80 >> column)) != 0);
                }
            if (same) found = c;
        }
        text += found;
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Have(const std::string& path)
{
    std::error_code code;
    return fs::exists(path, code);
}

TEST(CalibCheck, SampleRigIsRectified)
{
    const ProgramResult r = Check({"--calib", kRigFile, "--left", kLeft, "--right", kRight});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The figures' lines in order; their numbers as the JSON test reads them.
    const std::vector<std::string> starts = {
        "calibration: " + kRigFile + " (640 x 480)\n",
        "pairs: 1 of 1 checked\n",
        "matches: ",
        "|dy|: median 0.0",
        "median dy by region of the left image (px, top row first):\n",
    };
    size_t at = 0;
    for (const std::string& start : starts)
    {
        EXPECT_EQ(r.out.compare(at, start.size(), start), 0) << "at " << at << ": " << r.out;
        at = r.out.find('\n', at) + 1;
    }
    EXPECT_NE(r.out.find("\nturn of the right camera that removes the most: x "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" degrees (about its own axes)\n|dy| after that turn: median "), std::string::npos);
    const size_t verdict = r.out.rfind("rectified: 95th percentile of |dy| 0.");
    ASSERT_NE(verdict, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(verdict - 1, 1, "\n"), 0);
    EXPECT_TRUE(EndsWith(r.out, " px <= 0.50 px\n")) << r.out;
}

TEST(CalibCheck, JsonAndTheReportPicture)
{
    const std::string dir = TestDir();
    const std::string report = dir + "/report.png";
    const ProgramResult r = Check({"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--json", "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 2, "{\n"), 0);
    EXPECT_TRUE(EndsWith(r.out, "  \"rectified\": true\n}\n")) << r.out;
    EXPECT_NE(r.out.find("  \"calibration\": [\"" + kRigFile + "\"],\n  \"image_size\": [640, 480],\n  \"pairs\": 1,\n"),
              std::string::npos)
        << r.out;
    const int matches = static_cast<int>(JsonNumber(r.out, "matches"));
    const double p95 = JsonNumber(r.out, "p95_abs_dy");
    EXPECT_GE(matches, 50);
    EXPECT_LT(JsonNumber(r.out, "median_abs_dy"), 0.05);
    EXPECT_LE(p95, 0.5);
    EXPECT_EQ(JsonNumber(r.out, "max_error"), 0.5);

    CPixelImage picture;
    std::string error;
    ASSERT_TRUE(ImageFiles::Read(report, picture, error)) << error;
    const CCheckReport::Layout l = CCheckReport::LayoutFor(640, 480);
    ASSERT_EQ(picture.type, Rgb24);
    EXPECT_EQ(picture.width, l.width);
    EXPECT_EQ(picture.height, l.height);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = picture.pixels + (static_cast<size_t>(y) * picture.width + x) * 3;
        return Drawing::Colour{p[0], p[1], p[2]};
    };
    auto same = [](Drawing::Colour a, Drawing::Colour b) { return a.r == b.r && a.g == b.g && b.b == a.b; };
    // The title band, green, and its text.
    EXPECT_TRUE(same(pixel(1, 1), CCheckReport::kPassed));
    EXPECT_TRUE(same(pixel(l.width - 2, l.titleHeight - 2), CCheckReport::kPassed));
    char title[160];
    std::snprintf(title, sizeof title, "rectified: 95th percentile of |dy| %.2f px <= 0.50 px; %d matches in 1 pair", p95,
                  matches);
    EXPECT_EQ(ReadText(picture, l.margin, l.margin, l.scale, CCheckReport::kText), title);
    // The image: dimmed, but for the bars, which are near white on a good rig.
    int bright = 0, dimmed = 0;
    for (int y = l.imageY; y < l.imageY + 480; ++y)
        for (int x = l.imageX; x < l.imageX + 640; ++x)
        {
            const Drawing::Colour c = pixel(x, y);
            if (std::max(c.r, std::max(c.g, c.b)) <= 255 * CCheckReport::kKeep / 256) ++dimmed;
            if (std::min(c.r, std::min(c.g, c.b)) >= 200) ++bright;
        }
    EXPECT_GE(bright, matches * 5);
    EXPECT_EQ(dimmed + bright, 640 * 480);
    // The colour scale: full blue, white in the middle, full red.
    EXPECT_TRUE(same(pixel(l.panelX, l.scaleY + 2), Drawing::Colour{0, 0, 255}));
    EXPECT_TRUE(same(pixel(l.panelX + l.mapWidth - 1, l.scaleY + 2), Drawing::Colour{255, 0, 0}));
    const Drawing::Colour middle = pixel(l.panelX + l.mapWidth / 2, l.scaleY + 2);
    EXPECT_TRUE(middle.r >= 250 && middle.g >= 250 && middle.b >= 250);
    // The heat map: 4 x 3 cells between dark lines, near white on a good rig.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
        {
            const int x0 = l.panelX + column * l.mapWidth / 4, y0 = l.panelY + row * l.mapHeight / 3;
            EXPECT_TRUE(same(pixel(x0, y0), Drawing::Colour{16, 16, 16}));
            const Drawing::Colour fill = pixel(x0 + 3, y0 + 3);
            EXPECT_TRUE((fill.r >= 200 && fill.g >= 200 && fill.b >= 200) || same(fill, Drawing::Colour{70, 70, 70}))
                << row << ", " << column;
        }
    EXPECT_EQ(ReadText(picture, l.panelX, l.figuresY, l.scale, CCheckReport::kText), "dy = right row - left row");
}

TEST(CalibCheck, FrameOfARecording)
{
    // Frame 0 of the test recordings is the sample pair itself (the others
    // scroll it, which no rig could see): --pairs 1 takes that one alone.
    const std::string videos = VELMORA_VIDEOS;
    const ProgramResult r = Check({"--calib", kRigFile, "--left", videos + "/left.mkv", "--right", videos + "/right.mkv",
                                   "--pairs", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\npairs: 1 of 8 checked\n"), std::string::npos) << r.out;
}

TEST(CalibCheck, BlankPairSaysTooFewMatches)
{
    const std::string dir = TestDir();
    CPixelImage blank(640, 480, Rgb24);
    std::fill(blank.pixels, blank.pixels + 640 * 480 * 3, uint8_t(128));
    ASSERT_TRUE(blank.WriteBmpFile((dir + "/left.bmp").c_str()));
    ASSERT_TRUE(blank.WriteBmpFile((dir + "/right.bmp").c_str()));
    const ProgramResult r = Check({"--calib", kRigFile, "--left", dir + "/left.bmp", "--right", dir + "/right.bmp",
                                   "--report", dir + "/report.png"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: too few matches to say: 0 found in 1 pair, 50 needed\n");
    EXPECT_FALSE(Have(dir + "/report.png"));
}

TEST(CalibCheck, BadUsageAndBadInputs)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = kUsage;
    const Case cases[] = {
        {{}, "error: --calib is required\n" + usage},
        {{"--calib", kRigFile}, "error: --left and --right are required\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft}, "error: --left and --right are required\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--camera", "a", "b"},
         "error: give --left and --right or --camera, not both\n" + usage},
        {{"--calib", kRigFile, "--camera", "a"}, "error: --camera needs two values\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--pairs", "0"},
         "error: --pairs takes a whole number from 1 to 1000000, not \"0\"\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--max-error=-1"},
         "error: --max-error takes a number from 0.001 to 1000, not \"-1\"\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--report", "out.txt"},
         "error: --report takes a .png, .jpg, .ppm, .pgm or .bmp file, not \"out.txt\"\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--report", "/nonexistent/out.png"},
         "error: --report /nonexistent/out.png: no such folder /nonexistent\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", kRight, "--json=1"}, "error: --json takes no value\n" + usage},
        {{"--calib", kRigFile, "--frobnicate"}, "error: unknown option --frobnicate\n" + usage},
        {{"--calib", kRigFile, "--left", kLeft, "--right", "/nonexistent.bmp"},
         "error: /nonexistent.bmp: no such file or folder\n"},
        {{"--calib", "/nonexistent.yml", "--left", kLeft, "--right", kRight},
         "error: /nonexistent.yml: cannot be opened\n"},
        {{"--calib", kRigFile, "--camera", "/nonexistent0", "/nonexistent1"},
         "error: could not open /nonexistent0 (No such file or directory) for CV4l2Capture::Open\n"},
    };
    for (const Case& c : cases)
    {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ProgramResult r = Check(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

class Footage : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!Have(kFootage + "left01.jpg") || !Have(kFootage + "aloeL.jpg"))
            GTEST_SKIP() << "Debian's opencv-doc is not installed (tools/install-deps.sh installs it)";
        // The chessboard pairs as two folders, as a rig records them.
        folder = TestDir();
        for (const char* side : {"left", "right"})
        {
            fs::create_directories(folder + "/" + side);
            for (const char* n : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "11", "12", "13", "14"})
                fs::create_symlink(kFootage + side + n + ".jpg", folder + "/" + side + "/" + n + ".jpg");
        }
    }
    std::string folder;
};

TEST_F(Footage, ChessboardRigAndTurnedCopies)
{
    const ProgramResult rig =
        Check({"--calib", kData + "/chessboard.yml", "--left", folder + "/left", "--right", folder + "/right", "--json"});
    // The calibration fits its chessboards (0.1 px on their corners) but not
    // the edges of the picture, where no board was: a third of a pixel and
    // more there, which the check finds and the limit of 0.5 px refuses.
    EXPECT_EQ(rig.exitCode, 1) << rig.err;
    EXPECT_EQ(JsonNumber(rig.out, "pairs"), 13);
    EXPECT_GE(JsonNumber(rig.out, "matches"), 500);
    EXPECT_GT(JsonNumber(rig.out, "median_abs_dy"), 0.15);
    EXPECT_LT(JsonNumber(rig.out, "median_abs_dy"), 0.4);
    const ProgramResult lenient = Check({"--calib", kData + "/chessboard.yml", "--left", folder + "/left", "--right",
                                         folder + "/right", "--max-error", "1"});
    EXPECT_EQ(lenient.exitCode, 0) << lenient.err;

    // Turned by 0.2 degrees about x (tilt) and z (roll): the check fails,
    // and its correction differs from the rig's own by the turn undone.
    const std::vector<double> own = Correction(rig.out);
    const struct
    {
        const char* file;
        int axis;
    } turned[] = {{"chessboard_pitch_0.2.yml", 0}, {"chessboard_roll_0.2.yml", 2}};
    for (const auto& t : turned)
    {
        SCOPED_TRACE(t.file);
        const ProgramResult r =
            Check({"--calib", kData + "/" + t.file, "--left", folder + "/left", "--right", folder + "/right", "--json"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_GT(JsonNumber(r.out, "p95_abs_dy"), 1.0);
        const std::vector<double> correction = Correction(r.out);
        EXPECT_NEAR(correction[t.axis] - own[t.axis], -0.2, 0.02);
    }
}

TEST_F(Footage, RectifiedMiddleburyPair)
{
    const std::string left = kFootage + "aloeL.jpg", right = kFootage + "aloeR.jpg";
    const ProgramResult rig = Check({"--calib", kData + "/aloe.yml", "--left", left, "--right", right, "--json"});
    EXPECT_EQ(rig.exitCode, 0) << rig.err;
    EXPECT_LT(JsonNumber(rig.out, "median_abs_dy"), 0.15);
    EXPECT_GE(JsonNumber(rig.out, "matches"), 200);

    // Turned by 0.2 degrees about x: every point a little over 4 pixels
    // lower in the right image (1250 px tan 0.2 degrees = 4.36 px at the centre).
    const std::string report = TestDir() + "/report.png";
    const ProgramResult r =
        Check({"--calib", kData + "/aloe_pitch_0.2.yml", "--left", left, "--right", right, "--json", "--report", report});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NEAR(JsonNumber(r.out, "mean_dy"), 4.36, 0.4);
    EXPECT_NEAR(Correction(r.out)[0], -0.2, 0.02);
    // The report: red title, and every bar red.
    CPixelImage picture;
    std::string error;
    ASSERT_TRUE(ImageFiles::Read(report, picture, error)) << error;
    const CCheckReport::Layout l = CCheckReport::LayoutFor(1282, 1110);
    ASSERT_EQ(picture.width, l.width);
    ASSERT_EQ(picture.height, l.height);
    EXPECT_EQ(picture.pixels[0], CCheckReport::kFailed.r);
    const std::string title = ReadText(picture, l.margin, l.margin, l.scale, CCheckReport::kText);
    EXPECT_EQ(title.compare(0, 39, "not rectified: 95th percentile of |dy| "), 0) << title;
    EXPECT_TRUE(EndsWith(title, " px > 0.50 px; " + std::to_string(static_cast<int>(JsonNumber(r.out, "matches"))) +
                                    " matches in 1 pair"))
        << title;
    int red = 0, blue = 0;
    for (int y = l.imageY; y < l.imageY + 1110; ++y)
        for (int x = 0; x < 1282; ++x)
        {
            const uint8_t* p = picture.pixels + (static_cast<size_t>(y) * picture.width + x) * 3;
            red += p[0] == 255 && p[1] < 100 && p[2] < 100;
            blue += p[2] == 255 && p[0] < 250;
        }
    EXPECT_GE(red, JsonNumber(r.out, "matches") * 10);
    EXPECT_EQ(blue, 0);
}

}  // namespace
