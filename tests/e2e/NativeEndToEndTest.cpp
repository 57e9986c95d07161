// Drives the real native velmora from outside, as a user's desktop would:
// finds its window, checks the layout, clicks the check boxes through the
// four modes with real input and compares what the views show on screen
// with the toolkit's own result for each mode, then closes the window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CheckOverlay.h"
#include "tests/support/EpipolarLineCheck.h"
#include "tests/support/LabelFormat.h"
#include "tests/support/ReferenceModes.h"
#include "tests/support/x11/AccessibleProbe.h"
#include "tests/support/x11/DesktopProbe.h"

namespace {

const char* const program = VELMORA_PROGRAM;
const char* const rigDirectory = VELMORA_E2E_RIG;
const char* const emptyDirectory = VELMORA_E2E_EMPTY;

using AccessibleProbe::Control;

class CRunningProgram
{
public:
    // Starts the program in directory with its standard output and error
    // going to the two files, and the arguments given.
    CRunningProgram(const char* directory, const std::string& outPath, const std::string& errPath,
                    std::vector<std::string> args = {})
    {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0)
        {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(directory) != 0) _exit(98);
            dup2(out, 1);
            dup2(err, 2);
            execv(program, argv.data());
            _exit(97);
        }
    }
    ~CRunningProgram()
    {
        if (pid > 0 && Running())
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool Running()
    {
        if (exited) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return true;
        exited = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // The exit code, or -1 if the program is still running after 30 s.
    int WaitForExit()
    {
        for (int attempt = 0; attempt < 3000 && Running(); ++attempt) usleep(10000);
        return exited ? code : -1;
    }

    pid_t pid = -1;
    bool exited = false;
    int code = -1;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t CountDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size()) return a.size() + b.size();
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++differences;
    return differences;
}

std::vector<Control> OfRole(const std::vector<Control>& controls, const char* role)
{
    std::vector<Control> found;
    for (const Control& control : controls)
        if (control.role == role) found.push_back(control);
    return found;
}

void ExpectPlace(const Control& control, int x, int y, int width, int height)
{
    EXPECT_EQ(control.x, x) << control.name;
    EXPECT_EQ(control.y, y) << control.name;
    EXPECT_EQ(control.width, width) << control.name;
    EXPECT_EQ(control.height, height) << control.name;
}

// A check box reports the box inside its padding: it must lie centred in
// the rectangle the program gave it.
void ExpectCentredIn(const Control& control, int x, int y, int width, int height)
{
    const int insetX = control.x - x, insetY = control.y - y;
    EXPECT_TRUE(insetX >= 0 && insetX < width / 2 && insetY >= 0 && insetY < height / 2) << control.name;
    EXPECT_EQ(control.width, width - 2 * insetX) << control.name;
    EXPECT_EQ(control.height, height - 2 * insetY) << control.name;
}

// Waits up to 30 s for the program's window and its controls (count of
// them at least): the window, or 0.
DesktopProbe::XWindow WaitForWindow(CRunningProgram& running, size_t count, std::vector<Control>& controls)
{
    DesktopProbe::XWindow window = 0;
    for (int attempt = 0; attempt < 600 && running.Running() && controls.size() < count; ++attempt)
    {
        window = DesktopProbe::FindWindow("Velmora");
        controls = AccessibleProbe::ControlsOf(running.pid, "Velmora");
        usleep(50000);
    }
    return window;
}

TEST(NativeEndToEnd, MissingImagesGiveTheErrorLineNoWindowAndCode1)
{
    mkdir(emptyDirectory, 0755);
    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string out = std::string(emptyDirectory) + "/console.txt";
    const std::string err = std::string(emptyDirectory) + "/errors.txt";
    bool windowSeen = false;
    CRunningProgram running(emptyDirectory, out, err);
    ASSERT_GT(running.pid, 0);
    while (running.Running())
    {
        windowSeen = windowSeen || DesktopProbe::FindWindow("Velmora") != 0;
        usleep(5000);
    }
    EXPECT_EQ(running.WaitForExit(), 1);
    EXPECT_FALSE(windowSeen);
    EXPECT_EQ(ReadFile(out), "error: could not open camera\n");
    EXPECT_EQ(ReadFile(err), "");
}

TEST(NativeEndToEnd, LayoutFourModesAndClose)
{
    ASSERT_EQ(chdir(rigDirectory), 0) << rigDirectory;
    const ReferencePair undistorted = ComputeReferencePair(true, false);
    const ReferencePair both = ComputeReferencePair(true, true);
    const ReferencePair rectifiedOnly = ComputeReferencePair(false, true);
    const ReferencePair copied = ComputeReferencePair(false, false);
    ASSERT_TRUE(undistorted.complete && both.complete && rectifiedOnly.complete && copied.complete);
    ASSERT_EQ(copied.type, Rgb24);
    ASSERT_EQ(copied.width, 640);
    ASSERT_EQ(copied.height, 480);

    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string out = std::string(rigDirectory) + "/console.txt";
    const std::string err = std::string(rigDirectory) + "/errors.txt";
    CRunningProgram running(rigDirectory, out, err);
    ASSERT_GT(running.pid, 0);
    std::vector<Control> controls;
    const DesktopProbe::XWindow window = WaitForWindow(running, 6, controls);
    ASSERT_NE(window, 0u) << "no visible \"Velmora\" window";
    int left, top, width, height;
    ASSERT_TRUE(DesktopProbe::WindowPlace(window, &left, &top, &width, &height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 540);

    const std::vector<Control> views = OfRole(controls, "filler");
    const std::vector<Control> boxes = OfRole(controls, "check box");
    const std::vector<Control> labels = OfRole(controls, "label");
    ASSERT_EQ(views.size(), 2u);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(labels.size(), 2u);
    ExpectPlace(views[0], 0, 60, 640, 480);
    ExpectPlace(views[1], 640, 60, 640, 480);
    EXPECT_EQ(boxes[0].name, "Undistort");
    ExpectCentredIn(boxes[0], 10, 10, 100, 30);
    EXPECT_EQ(boxes[1].name, "Rectify");
    ExpectCentredIn(boxes[1], 120, 10, 100, 30);
    ExpectPlace(labels[0], 1200, 10, 70, 20);
    ExpectPlace(labels[1], 1200, 30, 70, 20);

    const Control& undistortBox = boxes[0];
    const Control& rectifyBox = boxes[1];
    const struct
    {
        const char* mode;
        const Control* click;  // clicked before the mode is looked at
        const ReferencePair* shown;
        bool undistortState, rectifyState;
    } steps[] = {
        {"undistortion (start)", nullptr, &undistorted, true, false},
        {"rectification with undistortion", &rectifyBox, &both, true, true},
        {"rectification only", &undistortBox, &rectifiedOnly, false, true},
        {"plain copy", &rectifyBox, &copied, false, false},
        {"undistortion again", &undistortBox, &undistorted, true, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.mode);
        if (step.click != nullptr)
            DesktopProbe::Click(left + step.click->x + step.click->width / 2,
                                top + step.click->y + step.click->height / 2);
        size_t differences = 0;
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            differences =
                CountDifferences(DesktopProbe::GrabScreen(left, top + 60, 640, 480), step.shown->left) +
                CountDifferences(DesktopProbe::GrabScreen(left + 640, top + 60, 640, 480), step.shown->right);
            if (differences == 0) break;
            usleep(100000);
        }
        EXPECT_EQ(differences, 0u) << "pixels differing from the toolkit's result";
        EXPECT_EQ(AccessibleProbe::CurrentlyChecked(undistortBox), step.undistortState);
        EXPECT_EQ(AccessibleProbe::CurrentlyChecked(rectifyBox), step.rectifyState);
        const std::string time = AccessibleProbe::CurrentName(labels[0]);
        const std::string rate = AccessibleProbe::CurrentName(labels[1]);
        EXPECT_TRUE(IsTwoDecimalLabel(time, "ms")) << time;
        EXPECT_TRUE(IsTwoDecimalLabel(rate, "fps")) << rate;
        printf("%s: %s, %s\n", step.mode, time.c_str(), rate.c_str());
    }

    DesktopProbe::RequestClose(window);
    EXPECT_EQ(running.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(ReadFile(err), "");
}

// Given a calibration on its command line, the demo shows the check: in a
// rectified mode a third label with the frame's median |dy| and match
// count, and for a point clicked in the left view its epipolar line in the
// right one, drawn on the screen: the row while rectified, the line of the
// rig's fundamental matrix once undistorted only.
TEST(NativeEndToEnd, CheckLabelAndEpipolarLine)
{
    ASSERT_EQ(chdir(rigDirectory), 0);
    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string out = std::string(rigDirectory) + "/check_console.txt";
    const std::string err = std::string(rigDirectory) + "/check_errors.txt";
    CRunningProgram running(rigDirectory, out, err,
                            {"--calib", "camera_brenx_640x480_4mm.txt", "distorted_left.bmp", "distorted_right.bmp"});
    ASSERT_GT(running.pid, 0);
    std::vector<Control> controls;
    const DesktopProbe::XWindow window = WaitForWindow(running, 7, controls);
    ASSERT_NE(window, 0u) << "no visible \"Velmora\" window";
    int left, top, width, height;
    ASSERT_TRUE(DesktopProbe::WindowPlace(window, &left, &top, &width, &height));
    const std::vector<Control> boxes = OfRole(controls, "check box");
    const std::vector<Control> labels = OfRole(controls, "label");
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(labels.size(), 3u);
    ExpectPlace(labels[2], 240, 10, 400, 20);
    EXPECT_EQ(AccessibleProbe::CurrentName(labels[2]), CCheckOverlay::kIdleText);

    // Both boxes checked: rectified. The label follows within a second or so.
    DesktopProbe::Click(left + boxes[1].x + boxes[1].width / 2, top + boxes[1].y + boxes[1].height / 2);
    std::string reading;
    for (int attempt = 0; attempt < 300 && reading.rfind("median |dy| ", 0) != 0; ++attempt)
    {
        reading = AccessibleProbe::CurrentName(labels[2]);
        usleep(50000);
    }
    double median = 1;
    int matches = 0;
    ASSERT_EQ(std::sscanf(reading.c_str(), "median |dy| %lf px, %d matches", &median, &matches), 2) << reading;
    EXPECT_LT(median, 0.05);
    EXPECT_GE(matches, 50);
    printf("check label: %s\n", reading.c_str());

    // A click in the left view: the row of the right view turns the curve's colour.
    DesktopProbe::Click(left + 320, top + 60 + 200);
    auto isCurve = [](const std::vector<uint8_t>& pixels, size_t at) {
        return pixels[3 * at] == CCheckOverlay::kCurve.r && pixels[3 * at + 1] == CCheckOverlay::kCurve.g &&
               pixels[3 * at + 2] == CCheckOverlay::kCurve.b;
    };
    int onRow = 0, elsewhere = 0;
    for (int attempt = 0; attempt < 100 && onRow < 560; ++attempt)
    {
        const std::vector<uint8_t> view = DesktopProbe::GrabScreen(left + 640, top + 60, 640, 480);
        onRow = elsewhere = 0;
        for (size_t i = 0; i < 640u * 480u; ++i)
            if (isCurve(view, i)) ++(i / 640 == 200 ? onRow : elsewhere);
        usleep(50000);
    }
    EXPECT_GE(onRow, 560) << "pixels of the line on row 200 of the right view";
    EXPECT_EQ(elsewhere, 0);

    // Rectify off: undistorted. The line is that of the toolkit's own
    // stereo model of the file.
    Vector3 line;
    ASSERT_TRUE(UndistortedEpipolarLine("camera_brenx_640x480_4mm.txt", {320, 200}, line));
    DesktopProbe::Click(left + boxes[1].x + boxes[1].width / 2, top + boxes[1].y + boxes[1].height / 2);
    int onLine = 0, columns = 0;
    for (int attempt = 0; attempt < 100 && (columns == 0 || onLine < columns - 6); ++attempt)
    {
        onLine = ColumnsOnLine(DesktopProbe::GrabScreen(left + 640, top + 60, 640, 480), 640, 480, line,
                               CCheckOverlay::kCurve, columns);
        usleep(50000);
    }
    EXPECT_GE(onLine, columns - 6) << "of " << columns << " columns on the line";
    EXPECT_EQ(AccessibleProbe::CurrentName(labels[2]), CCheckOverlay::kIdleText);

    DesktopProbe::RequestClose(window);
    EXPECT_EQ(running.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(ReadFile(err), "");
}

}  // namespace

namespace {

// A rig the demo cannot rectify: two cameras of the sample images' size
// turned 120 degrees apart. It starts all the same, undistorting; its
// "Rectify" box is greyed out, a real click on it changes nothing, and a
// label says why.
TEST(NativeEndToEnd, ARigWithoutRectificationGreysItsModesOut)
{
    ASSERT_EQ(chdir(rigDirectory), 0);
    const std::string chain = std::string(rigDirectory) + "/apart_camchain.yaml";
    std::ofstream(chain) << "cam0:\n"
                            "  camera_model: pinhole\n  intrinsics: [400, 400, 319.5, 239.5]\n"
                            "  distortion_model: radtan\n  distortion_coeffs: [-0.3, 0.08, 0, 0]\n"
                            "  resolution: [640, 480]\n"
                            "cam1:\n"
                            "  T_cn_cnm1:\n  - [-0.5, 0, 0.8660254037844386, -0.1]\n  - [0, 1, 0, 0]\n"
                            "  - [-0.8660254037844386, 0, -0.5, 0]\n"
                            "  - [0, 0, 0, 1]\n"
                            "  camera_model: pinhole\n  intrinsics: [400, 400, 319.5, 239.5]\n"
                            "  distortion_model: radtan\n  distortion_coeffs: [-0.3, 0.08, 0, 0]\n"
                            "  resolution: [640, 480]\n";
    ASSERT_TRUE(DesktopProbe::Connect());
    const std::string out = std::string(rigDirectory) + "/apart_console.txt";
    const std::string err = std::string(rigDirectory) + "/apart_errors.txt";
    CRunningProgram running(rigDirectory, out, err, {"--calib", chain, "distorted_left.bmp", "distorted_right.bmp"});
    ASSERT_GT(running.pid, 0);
    std::vector<Control> controls;
    const DesktopProbe::XWindow window = WaitForWindow(running, 7, controls);
    ASSERT_NE(window, 0u) << "no visible \"Velmora\" window";
    int left, top, width, height;
    ASSERT_TRUE(DesktopProbe::WindowPlace(window, &left, &top, &width, &height));
    EXPECT_EQ(width, 1280);
    const std::vector<Control> boxes = OfRole(controls, "check box");
    const std::vector<Control> labels = OfRole(controls, "label");
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_TRUE(boxes[0].enabled);
    EXPECT_FALSE(boxes[1].enabled);
    ExpectPlace(labels[2], 240, 10, 950, 20);
    EXPECT_EQ(labels[2].name, "the rig cannot be rectified: the cameras do not share a view");

    // The views settle on the undistorted pair; a click on the greyed box
    // leaves box and views as they were.
    std::vector<uint8_t> before, after;
    for (int attempt = 0; attempt < 100 && (before.empty() || before != after); ++attempt)
    {
        before = after;
        usleep(100000);
        after = DesktopProbe::GrabScreen(left, top + 60, 1280, 480);
    }
    ASSERT_EQ(before, after) << "the views do not settle";
    DesktopProbe::Click(left + boxes[1].x + boxes[1].width / 2, top + boxes[1].y + boxes[1].height / 2);
    usleep(500000);
    EXPECT_FALSE(AccessibleProbe::CurrentlyChecked(boxes[1]));
    EXPECT_EQ(CountDifferences(DesktopProbe::GrabScreen(left, top + 60, 1280, 480), before), 0u);
    EXPECT_TRUE(AccessibleProbe::CurrentlyChecked(boxes[0]));

    DesktopProbe::RequestClose(window);
    EXPECT_EQ(running.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(ReadFile(err), "");
}

}  // namespace
