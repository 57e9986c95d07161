// Drives the real velmora.exe from outside, as a user's desktop would: finds
// its window, checks the layout, clicks the check boxes through the four
// modes and compares what the views show on screen with the toolkit's own
// result for each mode, then closes the window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/LabelFormat.h"
#include "tests/support/ReferenceModes.h"
#include "tests/support/win32/DesktopProbe.h"

namespace {

// Runs the Windows program as a separate process and checks its window, its console output and its
// exit code. One test starts it in a folder without images and expects an error and no window; the
// other starts it in the rig's folder and goes through the check boxes. CRunningProgram owns the
// process and sends its output to a file, which is read after the program has ended. The expected
// pictures are computed in the test process before the program starts and then compared with grabs
// of the two views.
const char* const program = VELMORA_EXE;
const char* const rigDirectory = VELMORA_E2E_RIG;
const char* const emptyDirectory = VELMORA_E2E_EMPTY;

using namespace DesktopProbe;

// Counts pixels, not bytes: three bytes form one pixel, which counts once however many of them
// differ. Buffers of unequal size give the sum of both sizes, which is never 0, so an empty grab
// cannot pass for a match. The length has to be a multiple of 3.
size_t CountDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size()) return a.size() + b.size();
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++differences;
    return differences;
}

// Waits (up to 20 s) until both views show the expected pair; returns the
// number of differing pixels seen last.
size_t WaitForViews(HWND left, HWND right, const ReferencePair& expected)
{
    // The counts of both views are added, so 0 means that both matched in the same attempt. The
    // 200 attempts with pauses of 100 ms make up the 20 s.
    size_t differences = 0;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        differences =
            CountDifferences(GrabClientArea(left, expected.width, expected.height), expected.left) +
            CountDifferences(GrabClientArea(right, expected.width, expected.height), expected.right);
        if (differences == 0) break;
        Sleep(100);
    }
    return differences;
}

// Owns the process and console handles and closes them in its destructor, so an object must not be
// copied. The methods that wait on the process need started to be true.
class CRunningProgram
{
public:
    // Starts the program in directory with its console output going to
    // consolePath.
    CRunningProgram(const char* directory, const std::string& consolePath)
    {
        // The child can write to the file only if the handle is inheritable and CreateProcessA is
        // told to pass handles on; both are set to TRUE here.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        console = CreateFileA(consolePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Without this flag the three handles below are ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = console;
        startup.hStdError = console;
        // The quotes keep a path with spaces together as the first argument.
        std::string commandLine = std::string("\"") + program + "\"";
        started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 directory, &startup, &process) != 0;
    }
    ~CRunningProgram()
    {
        if (started)
        {
            // A wait of 0 ms only asks for the state. A program still running, as when a failed
            // assertion leaves the test early, is ended here so that its window does not stay for
            // the next test.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    }
    // The exit code, or -1 if the program is still running after 30 s.
    long WaitForExit()
    {
        if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return static_cast<long>(code);
    }
    bool Running() { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }

    bool started = false;
    PROCESS_INFORMATION process{};
    HANDLE console = INVALID_HANDLE_VALUE;
};

// A file that cannot be opened gives an empty text.
std::string ReadConsole(const std::string& path)
{
    std::string text;
    if (FILE* file = fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        fclose(file);
    }
    // The console runtime writes "\r\n" into files.
    std::string plain;
    // Drops a "\r" only when a "\n" follows, so "a\r\nb\r" becomes "a\nb\r". The length check
    // keeps the look ahead inside the text.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    return plain;
}

// The program's window, once it is shown; none if the program ended first.
HWND FindProgramWindow(CRunningProgram& running)
{
    // Running is asked before each attempt, so a program that gave up early does not cost all 300.
    for (int attempt = 0; attempt < 300 && running.Running(); ++attempt)
        if (HWND window = WaitForWindow("MainWindow", "Velmora", 0)) return window;
    return nullptr;
}

// Right and bottom lie just past the child, so the differences are its width and height: a view
// from 640 to 1280 is 640 wide.
void ExpectPlace(const Child& child, int x, int y, int width, int height)
{
    EXPECT_EQ(child.place.left, x) << child.text;
    EXPECT_EQ(child.place.top, y) << child.text;
    EXPECT_EQ(child.place.right - child.place.left, width) << child.text;
    EXPECT_EQ(child.place.bottom - child.place.top, height) << child.text;
}

TEST(EndToEnd, MissingImagesGiveTheErrorLineNoWindowAndCode1)
{
    // The result is not checked, as the folder may be there from an earlier run.
    CreateDirectoryA(emptyDirectory, nullptr);
    const std::string consolePath = std::string(emptyDirectory) + "/console.txt";
    // Declared outside the block so that it outlives the program object, whose end closes the
    // console file before it is read.
    long code;
    bool windowSeen = false;
    {
        CRunningProgram running(emptyDirectory, consolePath);
        ASSERT_TRUE(running.started) << program;
        while (running.Running())
        {
            // Once a window has been seen, the flag stays set for the rest of the run.
            windowSeen = windowSeen || FindWindowA("MainWindow", "Velmora") != nullptr;
            Sleep(10);
        }
        code = running.WaitForExit();
    }
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(windowSeen);
    EXPECT_EQ(ReadConsole(consolePath), "error: could not open camera\n");
}

TEST(EndToEnd, LayoutFourModesAndClose)
{
    // ComputeReferencePair is given no folder, so the current directory is set before the first
    // call.
    ASSERT_TRUE(SetCurrentDirectoryA(rigDirectory)) << rigDirectory;
    // The arguments are undistort and rectify, in the order of the check boxes.
    const ReferencePair undistorted = ComputeReferencePair(true, false);
    const ReferencePair both = ComputeReferencePair(true, true);
    const ReferencePair rectifiedOnly = ComputeReferencePair(false, true);
    const ReferencePair copied = ComputeReferencePair(false, false);
    ASSERT_TRUE(undistorted.complete && both.complete && rectifiedOnly.complete && copied.complete);
    ASSERT_EQ(copied.type, Rgb24);
    ASSERT_EQ(copied.width, 640);
    ASSERT_EQ(copied.height, 480);

    const std::string consolePath = std::string(rigDirectory) + "/console.txt";
    CRunningProgram running(rigDirectory, consolePath);
    ASSERT_TRUE(running.started) << program;
    HWND mainWindow = FindProgramWindow(running);
    ASSERT_NE(mainWindow, nullptr) << "no visible \"Velmora\" window";

    RECT client;
    GetClientRect(mainWindow, &client);
    EXPECT_EQ(client.right - client.left, 1280);
    EXPECT_EQ(client.bottom - client.top, 540);

    const std::vector<Child> views = ChildrenOfClass(mainWindow, "ImageWindow");
    const std::vector<Child> boxes = ChildrenOfClass(mainWindow, "Button");
    const std::vector<Child> labels = ChildrenOfClass(mainWindow, "Static");
    // The counts are asserted because the lines below index into the lists.
    ASSERT_EQ(views.size(), 2u);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(labels.size(), 2u);
    ExpectPlace(views[0], 0, 60, 640, 480);
    ExpectPlace(views[1], 640, 60, 640, 480);
    EXPECT_EQ(boxes[0].text, "Undistort");
    ExpectPlace(boxes[0], 10, 10, 100, 30);
    EXPECT_EQ(boxes[1].text, "Rectify");
    ExpectPlace(boxes[1], 120, 10, 100, 30);
    ExpectPlace(labels[0], 1200, 10, 70, 20);
    ExpectPlace(labels[1], 1200, 30, 70, 20);
    const HWND undistortBox = boxes[0].window;
    const HWND rectifyBox = boxes[1].window;
    EXPECT_EQ(CheckState(undistortBox), BST_CHECKED);
    EXPECT_EQ(CheckState(rectifyBox), BST_UNCHECKED);

    // Each click toggles one box from the state the step before left, so the order matters.
    // Undistort and rectify go from on/off to on/on, off/on, off/off and back to on/off: all four
    // modes and a return to the first.
    const struct
    {
        const char* mode;
        HWND click;  // clicked before the mode is looked at
        const ReferencePair* shown;
        LRESULT undistortState, rectifyState;
    } steps[] = {
        {"undistortion (start)", nullptr, &undistorted, BST_CHECKED, BST_UNCHECKED},
        {"rectification with undistortion", rectifyBox, &both, BST_CHECKED, BST_CHECKED},
        {"rectification only", undistortBox, &rectifiedOnly, BST_UNCHECKED, BST_CHECKED},
        {"plain copy", rectifyBox, &copied, BST_UNCHECKED, BST_UNCHECKED},
        {"undistortion again", undistortBox, &undistorted, BST_CHECKED, BST_UNCHECKED},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.mode);
        if (step.click != nullptr)
        {
            ASSERT_TRUE(Click(step.click));
        }
        EXPECT_EQ(CheckState(undistortBox), step.undistortState);
        EXPECT_EQ(CheckState(rectifyBox), step.rectifyState);
        EXPECT_EQ(WaitForViews(views[0].window, views[1].window, *step.shown), 0u)
            << "pixels differing from the toolkit's result";
        // Times differ from run to run, so only the form of the labels is checked, and the values
        // are printed.
        const std::string time = TextOf(labels[0].window);
        const std::string rate = TextOf(labels[1].window);
        EXPECT_TRUE(IsTwoDecimalLabel(time, "ms")) << time;
        EXPECT_TRUE(IsTwoDecimalLabel(rate, "fps")) << rate;
        printf("%s: %s, %s\n", step.mode, time.c_str(), rate.c_str());
    }

    // Posting returns without waiting for the window to handle the message, so the 30 s limit of
    // WaitForExit also covers a program that hangs while closing.
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(running.WaitForExit(), 0);
    // The program object still holds the file open here; it was opened with shared reading, which
    // lets it be read.
    EXPECT_EQ(ReadConsole(consolePath), "");
}

}  // namespace
