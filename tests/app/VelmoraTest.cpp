// The demonstration run against a recording window and a scripted event pump:
// window and widget layout, the four modes against the mapping objects' own
// results, the label texts and the tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckOverlay.h"
#include "app/MicrosecondClock.h"
#include "app/Velmora.h"
#include "calibration/StereoRig.h"
#include "capture/BitmapCapture.h"
#include "gui/ApplicationHandlerInterface.h"
#include "gui/MainWindowInterface.h"
#include "image/PixelImage.h"
#include "mapping/Rectification.h"
#include "mapping/StereoMapper.h"
#include "mapping/Undistortion.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/EpipolarLineCheck.h"
#include "tests/support/LabelFormat.h"
#include "tests/support/ReferenceModes.h"

#ifdef _WIN32
#include <direct.h>
// The Microsoft runtime spells these with a leading underscore, and its _mkdir takes no permission
// bits, so the mode argument is dropped.
#define chdir _chdir
#define mkdir(path, mode) _mkdir(path)
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The arguments of one Add call, kept for comparison with the expected layout. A null text is
// recorded as "" and the parent only as given or not.
struct CreatedWidget
{
    WidgetKind kind;
    int x, y, width, height;
    std::string text;
    bool checked;
    bool parentGiven;
};

// Declared ahead because Session holds a pointer to the window, while the window's own code needs
// Session complete.
class CFakeMainWindow;

// What the fakes saw, shared with the test body.
struct Session
{
    // Factories, fakes and destructors all append to this one list, so a single comparison checks
    // the order of creation and tear-down across both objects.
    std::vector<std::string> log;  // lifecycle calls in order
    // -1 tells a window that was never made from one placed at 0, 0.
    int windowX = -1, windowY = -1, windowWidth = -1, windowHeight = -1;
    std::string title;
    // Not owned: set by MakeMainWindow and cleared by the window's destructor. A script may use it
    // while the run lasts; after Execute returns it is null.
    CFakeMainWindow* window = nullptr;
    // Called by ProcessEvents with its call count (0 before the first frame);
    // returns whether to quit.
    std::function<bool(int)> script;
    // Incremented after its value is passed on, so the script sees 0 first and the final value
    // equals the number of calls made.
    int processCalls = 0;
};
// The factories have fixed signatures with no room for a context, so the fakes find their test
// through this pointer. It must be set before Execute runs, and stay set until the window and
// handler are destroyed, since their destructors log through it.
Session* session = nullptr;

// Stands in for the real window by recording. Each widget owns one slot in five parallel vectors,
// and the index in its handle addresses all of them.
class CFakeMainWindow : public CMainWindowInterface
{
public:
    ~CFakeMainWindow() override
    {
        session->log.push_back("delete window");
        session->window = nullptr;
    }

    // Creation order fixes the indices the tests use: 0 and 1 are the image views, 2 and 3 the
    // Undistort and Rectify boxes, 4 and 5 the time and rate labels, 6 the check label when there
    // is one.
    WidgetHandle* Add(WidgetKind kind, int x, int y, int w, int h, const char* text, bool checked,
                      WidgetHandle* parent)
    {
        auto handle = std::make_unique<WidgetHandle>();
        handle->kind = kind;
        // Read before the handle is pushed, so the size is exactly the position the handle is
        // about to take.
        handle->index = static_cast<int32_t>(handles.size());
        handle->window = nullptr;
        created.push_back({kind, x, y, w, h, text ? text : "", checked, parent != nullptr});
        texts.emplace_back(text ? text : "");
        // Labels and check boxes get an empty image slot too; without it the indices of shown
        // would drift away from those of the handles.
        shown.emplace_back();
        enabled.push_back(true);
        handles.push_back(std::move(handle));
        // The handle lives on the heap under its unique_ptr, so this raw pointer stays valid while
        // the vector grows, until the window is deleted.
        return handles.back().get();
    }
    WidgetHandle* CreateImageView(int x, int y, int w, int h, WidgetHandle* parent) override
    {
        return Add(ImageView, x, y, w, h, nullptr, false, parent);
    }
    // Kinds of widget outside the tested layout return null and take no slot, so they do not shift
    // the indices.
    WidgetHandle* CreateButton(int, int, int, int, const char*, WidgetHandle*) override { return nullptr; }
    WidgetHandle* CreateLabel(int x, int y, int w, int h, const char* text, WidgetHandle* parent) override
    {
        return Add(Label, x, y, w, h, text, false, parent);
    }
    WidgetHandle* CreateCheckBox(int x, int y, int w, int h, const char* text, bool checked,
                                 WidgetHandle* parent) override
    {
        return Add(CheckBox, x, y, w, h, text, checked, parent);
    }
    WidgetHandle* CreateTextEdit(int, int, int, int, const char*, WidgetHandle*) override { return nullptr; }
    WidgetHandle* CreateSlider(int, int, int, int, int, int, int, int, WidgetHandle*) override
    {
        return nullptr;
    }
    WidgetHandle* CreateComboBox(int, int, int, int, int, const char* const*, int, WidgetHandle*) override
    {
        return nullptr;
    }
    WidgetHandle* CreateGLView(int, int, int, int, WidgetHandle*) override { return nullptr; }
    bool ReadText(WidgetHandle*, char*, int) override { return false; }
    bool WriteText(WidgetHandle* widget, const char* text) override
    {
        // at() throws for an index that belongs to no widget instead of writing past the end.
        texts.at(widget->index) = text;
        return true;
    }
    bool ShowImage(WidgetHandle* widget, const CPixelImage* image) override
    {
        // Takes the rows as packed without padding: a 640 x 480 view with 3 bytes per pixel is
        // 921600 bytes. The cast makes the whole product a size_t.
        const size_t size = static_cast<size_t>(image->width) * image->height * image->bytesPerPixel;
        // A copy, so the script can compare the frame later, whatever the program does with its
        // image in the meantime.
        shown.at(widget->index).assign(image->pixels, image->pixels + size);
        return true;
    }
    bool ReadValue(WidgetHandle*, int&) override { return false; }
    bool WriteValue(WidgetHandle*, int) override { return false; }
    bool SwapGLBuffers(WidgetHandle*) override { return false; }
    bool ActivateGLContext(WidgetHandle*) override { return false; }
    void ShowWidget(WidgetHandle* widget) override
    {
        // A null widget means the window itself, which is how the expected log gets its "show
        // window" entry.
        session->log.push_back(widget == nullptr ? "show window" : "show widget");
    }
    void HideWidget(WidgetHandle*) override {}
    void EnableWidget(WidgetHandle* widget, bool on) override { enabled.at(widget->index) = on; }
    int QueryModifierKeys() override { return 0; }
    void SetEventReceiver(CMainWindowEventInterface* r) override { receiver = r; }

    WidgetHandle* Widget(int index) { return handles.at(index).get(); }

    std::vector<std::unique_ptr<WidgetHandle>> handles;
    std::vector<CreatedWidget> created;
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<bool> enabled;
    // Kept so that a script can play the user by calling the receiver's handlers directly.
    CMainWindowEventInterface* receiver = nullptr;
};

class CFakeApplicationHandler : public CApplicationHandlerInterface
{
public:
    ~CFakeApplicationHandler() override { session->log.push_back("delete handler"); }
    // The script decides the length of the run: its true ends it, false lets another frame come.
    bool ProcessEvents() override { return session->script(session->processCalls++); }
    void ResetState() override { session->log.push_back("reset handler"); }
};

}  // namespace

// These two factories stand outside the unnamed namespace because they need external linkage: the
// program under test calls them by name and so gets the fakes.
CApplicationHandlerInterface* MakeApplicationHandler()
{
    session->log.push_back("make handler");
    return new CFakeApplicationHandler;
}

CMainWindowInterface* MakeMainWindow(int x, int y, int width, int height, const char* title)
{
    session->log.push_back("make window");
    session->windowX = x;
    session->windowY = y;
    session->windowWidth = width;
    session->windowHeight = height;
    session->title = title;
    // The raw pointer passes to the caller, whose deletion of it shows up in the log; the session
    // only keeps a second pointer for the scripts.
    session->window = new CFakeMainWindow;
    return session->window;
}

namespace {

const char* const rigDirectory = VELMORA_APP_RIG;

using Pair = std::vector<std::vector<uint8_t>>;

class VelmoraRun : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so log, counters and script start empty every
    // time.
    void SetUp() override { session = &state; }
    void TearDown() override { session = nullptr; }

    // The pair as the toolkit itself produces it in one mode.
    static Pair Expected(bool undistort, bool rectify)
    {
        const ReferencePair pair = ComputeReferencePair(undistort, rectify);
        // EXPECT and not ASSERT: a fatal assertion returns from the function without a value,
        // which does not compile in one that returns a Pair.
        EXPECT_TRUE(pair.complete);
        return {pair.left, pair.right};
    }

    // A member rather than a local of the test body, so it outlives the CVelmora object there and
    // anything that object destroys late.
    Session state;
};

TEST_F(VelmoraRun, MissingImagesEndTheRunWithCode1AndNoWindow)
{
    // The program opens its images by relative name, so a working directory without them is enough
    // to make the capture fail.
    ASSERT_EQ(chdir(::testing::TempDir().c_str()), 0);
    // Not expected to be called. It quits at once, so a run that opened its window after all would
    // still end.
    state.script = [](int) { return true; };
    CVelmora velmora;
    ::testing::internal::CaptureStdout();
    const int code = velmora.Execute();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error: could not open camera\n");
    EXPECT_EQ(code, 1);
    // An empty log shows that the images are opened before the handler or the window is made.
    EXPECT_TRUE(state.log.empty());
}

TEST_F(VelmoraRun, LayoutModesLabelsAndTearDown)
{
    ASSERT_EQ(chdir(rigDirectory), 0);
    const Pair undistorted = Expected(true, false);
    const Pair both = Expected(true, true);
    const Pair rectifiedOnly = Expected(false, true);
    const Pair copied = Expected(false, false);
    // Without these two checks the test could pass for nothing: if the modes gave equal bytes, a
    // click that had no effect would go unnoticed.
    ASSERT_NE(undistorted, copied);
    ASSERT_NE(both, rectifiedOnly);

    CVelmora velmora;
    int frames = 0;
    // Call n checks frame n and then clicks for frame n + 1, so each expectation in the table
    // depends on the click one row above it.
    state.script = [&](int call) {
        CFakeMainWindow& window = *state.window;
        WidgetHandle* undistortBox = window.Widget(2);
        WidgetHandle* rectifyBox = window.Widget(3);
        WidgetHandle* rateLabel = window.Widget(5);
        // What the views got in frame `call`, and the click for the next one.
        struct Step
        {
            const Pair* shown;
            WidgetHandle* box;
            int value;
        };
        const Step steps[] = {
            {nullptr, nullptr, 0},            // before the first frame
            {&undistorted, rectifyBox, 1},    // starts undistorted; check Rectify
            {&both, undistortBox, 0},         // one folded pass; uncheck Undistort
            {&rectifiedOnly, rectifyBox, 0},  // rectified only; uncheck Rectify
            {&copied, rateLabel, 1},          // plain copy; other widgets change nothing
            {&copied, undistortBox, 7},       // any non-zero value checks the box
            {&undistorted, nullptr, 0},
        };
        // The table has seven rows, for calls 0 to 6. Returning true at call 6 is what keeps this
        // index in range.
        const Step& step = steps[call];
        if (step.shown != nullptr)
        {
            ++frames;
            EXPECT_EQ(window.shown[0], (*step.shown)[0]) << "left view, frame " << call;
            EXPECT_EQ(window.shown[1], (*step.shown)[1]) << "right view, frame " << call;
            EXPECT_TRUE(IsTwoDecimalLabel(window.texts[4], "ms")) << window.texts[4];
            EXPECT_TRUE(IsTwoDecimalLabel(window.texts[5], "fps")) << window.texts[5];
        }
        if (step.box != nullptr) window.receiver->OnValueChanged(step.box, step.value);
        return call == 6;
    };

    EXPECT_EQ(velmora.Execute(), 0);

    EXPECT_EQ(state.windowX, 0);
    EXPECT_EQ(state.windowY, 0);
    EXPECT_EQ(state.windowWidth, 1280);
    EXPECT_EQ(state.windowHeight, 540);
    EXPECT_EQ(state.title, "Velmora");
    const std::vector<std::string> lifecycle = {"make handler", "reset handler", "make window",
                                                "show window",  "delete window", "delete handler"};
    EXPECT_EQ(state.log, lifecycle);
    // Calls 1 to 6 each saw a frame; call 0 comes before the first. The counter also catches a run
    // that ended early and so skipped comparisons.
    EXPECT_EQ(frames, 6);
}

// A folder of its own under the build tree holding the given files under
// the names the demonstration opens.
std::string Folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string folder = std::string(VELMORA_APP_WORK) + "/" + name;
    // The result is ignored because the folder may remain from an earlier run. If it could not be
    // made, the check on the copied files below fails instead.
    mkdir(folder.c_str(), 0755);
    for (const auto& file : files)
    {
        std::ifstream from(file.first, std::ios::binary);
        std::ofstream to(folder + "/" + file.second, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        // Inserting from an empty or unopened source sets the fail bit on to, so a missing file is
        // reported here by name and not later as an odd result.
        EXPECT_TRUE(from && to) << file.first;
    }
    return folder;
}

// Without a calibration file the mapping modes write nothing into the
// outputs; the views then show black, never bytes nobody wrote (every
// allocation arrives filled with kUnwrittenByte, AllocationProbe.cpp).
TEST_F(VelmoraRun, WithoutCalibrationTheMappingModesShowBlack)
{
    const std::string rig = rigDirectory;
    // Only the two images are copied; leaving out the calibration file is the point of this
    // folder.
    const std::string folder = Folder("no_calibration", {{rig + "/distorted_left.bmp", "distorted_left.bmp"},
                                                         {rig + "/distorted_right.bmp", "distorted_right.bmp"}});
    ASSERT_EQ(chdir(folder.c_str()), 0);
    CVelmora velmora;
    std::vector<std::vector<uint8_t>> frames;
    state.script = [&](int call) {
        CFakeMainWindow& window = *state.window;
        // Appends left, then right, for calls 1 to 3. Six entries result, where entry i is view i
        // % 2 of frame i / 2, as the messages below decode it.
        if (call > 0) frames.insert(frames.end(), window.shown.begin(), window.shown.begin() + 2);
        if (call == 1) window.receiver->OnValueChanged(window.Widget(3), 1);  // Rectify on
        if (call == 2) window.receiver->OnValueChanged(window.Widget(2), 0);  // Undistort off
        return call == 3;
    };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(velmora.Execute(), 0);
    // One line per refused image: two views in each of three frames, which run undistorted, then
    // both, then rectified only.
    const std::string refused = "error: map has not been computed yet. call CImageMapper::ComputeMap\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              refused + refused + refused + refused + refused + refused);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(frames[i].size(), 640u * 480u * 3u);
        EXPECT_EQ(std::count(frames[i].begin(), frames[i].end(), 0), 640 * 480 * 3) << "view " << i % 2
                                                                                   << ", frame " << i / 2;
    }
}

// Grey left, colour right: both open (the types are not compared), the
// first capture fails, and a run that could not capture is a failure.
TEST_F(VelmoraRun, FailedCaptureEndsTheRunWithCode1)
{
    const std::string data = VELMORA_TEST_DATA;
    const std::string folder = Folder("mixed_types", {{data + "/palette_7x5_bmp3.bmp", "distorted_left.bmp"},
                                                      {data + "/rgb_7x5_bmp3.bmp", "distorted_right.bmp"}});
    ASSERT_EQ(chdir(folder.c_str()), 0);
    state.script = [](int call) { return call > 2; };  // bounded, should the capture go on
    CVelmora velmora;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(velmora.Execute(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "error: images are not compatible in CBitmapCapture::CaptureImage\n");
    const std::vector<std::string> lifecycle = {"make handler", "reset handler", "make window",
                                                "show window",  "delete window", "delete handler"};
    // The same log as for a successful run: a failed capture must take the ordinary way out and
    // still delete the window before the handler.
    EXPECT_EQ(state.log, lifecycle) << "everything torn down";
    // The script returned false at call 0, so the run went on to its first capture, which failed
    // before events were processed again.
    EXPECT_EQ(state.processCalls, 1) << "no frame";
}

// The window is gone when the run returns, so the layout is kept by a script
// that copies it out on the first call.
TEST_F(VelmoraRun, WidgetTable)
{
    ASSERT_EQ(chdir(rigDirectory), 0);
    std::vector<CreatedWidget> created;
    std::vector<std::string> initialTexts;
    state.script = [&](int) {
        // Copies are needed because the window deletes its vectors with itself before Execute
        // returns.
        created = state.window->created;
        initialTexts = state.window->texts;
        return true;  // quit before the first frame
    };
    CVelmora velmora;
    EXPECT_EQ(velmora.Execute(), 0);
    ASSERT_EQ(created.size(), 6u);
    const struct
    {
        WidgetKind kind;
        int x, y, width, height;
        const char* text;
        bool checked;
    } table[] = {
        {ImageView, 0, 60, 640, 480, "", false},
        {ImageView, 640, 60, 640, 480, "", false},
        {CheckBox, 10, 10, 100, 30, "Undistort", true},
        {CheckBox, 120, 10, 100, 30, "Rectify", false},
        {Label, 1200, 10, 70, 20, "666 ms", false},
        {Label, 1200, 30, 70, 20, "666 fps", false},
    };
    // Bounded by created, which the assertion above has fixed at six, the number of rows in the
    // table.
    for (size_t i = 0; i < created.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(created[i].kind, table[i].kind);
        EXPECT_EQ(created[i].x, table[i].x);
        EXPECT_EQ(created[i].y, table[i].y);
        EXPECT_EQ(created[i].width, table[i].width);
        EXPECT_EQ(created[i].height, table[i].height);
        EXPECT_EQ(created[i].text, table[i].text);
        EXPECT_EQ(created[i].checked, table[i].checked);
        EXPECT_FALSE(created[i].parentGiven);
        // Equal to the creation text, so nothing has rewritten a label before the first frame.
        EXPECT_EQ(initialTexts[i], table[i].text);
    }
}

// Given the rig, the views show the check: a label between the check boxes
// and the times, with the frame's median |dy| and match count in the
// rectified modes (from a thread of its own, so a few frames may pass
// first), and for a point picked in the left view its epipolar curve in the
// right one: the row in the rectified mode, a slanted line undistorted.
TEST_F(VelmoraRun, CheckLabelAndEpipolarCurve)
{
    ASSERT_EQ(chdir(rigDirectory), 0);
    CStereoRig rig;
    std::string error;
    ASSERT_TRUE(rig.ReadVelmoraFile("camera_brenx_640x480_4mm.txt", error)) << error;
    const CStereoMapper::Mode modes[3] = {CStereoMapper::Mode::Undistort, CStereoMapper::Mode::Rectify,
                                          CStereoMapper::Mode::RectifyOnly};
    std::unique_ptr<CStereoMapper> mappers[3];
    // Plain pointers in the form Execute takes. The mappers array owns the objects and is declared
    // before the CVelmora object, so it outlives it.
    const CStereoMapper* built[3];
    for (int m = 0; m < 3; ++m)
    {
        mappers[m].reset(new CStereoMapper(modes[m], true));
        ASSERT_TRUE(mappers[m]->Build(rig));
        built[m] = mappers[m].get();
    }
    CBitmapCapture capture("distorted_left.bmp", "distorted_right.bmp");

    // The rows of the right view the curve's colour takes up, and how many
    // of its pixels in each.
    auto curveRows = [](const std::vector<uint8_t>& view) {
        std::vector<int> rows(480, 0);
        // i steps through the first byte of each pixel, so i / 3 is the pixel and i / 3 / 640 its
        // row: byte 384960 is pixel 128320, which lies in row 200, column 320.
        for (size_t i = 0; i + 2 < view.size(); i += 3)
            rows[i / 3 / 640] += view[i] == CCheckOverlay::kCurve.r && view[i + 1] == CCheckOverlay::kCurve.g &&
                                 view[i + 2] == CCheckOverlay::kCurve.b;
        return rows;
    };
    std::vector<CreatedWidget> created;
    std::string reading;
    // -1 means "not yet". The two values carry the script through its stages: wait for a reading,
    // pick a point, look at the rectified curve and switch, then look at the undistorted curve.
    int pickedAt = -1, switchedAt = -1;
    std::vector<int> rectified;
    std::vector<uint8_t> undistorted;
    const auto start = std::chrono::steady_clock::now();
    CVelmora velmora;
    state.script = [&](int call) {
        CFakeMainWindow& window = *state.window;
        if (call == 0)
        {
            created = window.created;
            window.receiver->OnValueChanged(window.Widget(3), 1);  // Rectify on: the rectified mode
            return false;
        }
        const std::string& label = window.texts.at(6);
        // rfind with start position 0 is a prefix test. Until the checking thread has delivered,
        // the label holds another text and the script simply lets frames pass.
        if (pickedAt < 0 && label.rfind("median |dy| ", 0) == 0)
        {
            reading = label;
            window.receiver->OnPointPicked(window.Widget(0), 320, 200);
            pickedAt = call;
        }
        else if (pickedAt >= 0 && switchedAt < 0)
        {
            // One call after the pick, so the right view has been drawn with the curve for it.
            rectified = curveRows(window.shown[1]);
            window.receiver->OnValueChanged(window.Widget(3), 0);  // Rectify off: undistorted
            switchedAt = call;
        }
        else if (switchedAt >= 0)
        {
            undistorted = window.shown[1];
            // Undistorted but not rectified, matching rows mean nothing, so the label must have
            // gone back to its idle text.
            EXPECT_EQ(label, CCheckOverlay::kIdleText);
            return true;
        }
        // The thread's first reading comes within seconds, whatever the machine.
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
    };
    EXPECT_EQ(velmora.Execute(capture, built, &rig), 0);

    ASSERT_EQ(created.size(), 7u);
    EXPECT_EQ(created[6].kind, Label);
    EXPECT_EQ(created[6].x, 240);
    EXPECT_EQ(created[6].y, 10);
    EXPECT_EQ(created[6].width, 400);
    EXPECT_EQ(created[6].height, 20);
    EXPECT_EQ(created[6].text, CCheckOverlay::kIdleText);
    ASSERT_GE(pickedAt, 0) << "no reading in the label";
    // The starting values 0 and 1 would both fail the limits below, so they cannot pass for a
    // reading.
    int matches = 0;
    double median = 1;
    ASSERT_EQ(std::sscanf(reading.c_str(), "median |dy| %lf px, %d matches", &median, &matches), 2) << reading;
    EXPECT_LT(median, 0.05);
    EXPECT_GE(matches, 50);
    // Rectified, the row, all but where the match's mark and text cover it,
    // and no other.
    ASSERT_EQ(rectified.size(), 480u);
    // The row is 640 pixels wide, so the match's mark and text may hide up to 80 of them.
    EXPECT_GE(rectified[200], 560);
    // The sum over all rows equals row 200 alone only if no other row holds a single pixel of the
    // curve's colour.
    EXPECT_EQ(std::accumulate(rectified.begin(), rectified.end(), 0), rectified[200]);
    // Undistorted, the line of the demo's own stereo model.
    Vector3 line;
    ASSERT_TRUE(UndistortedEpipolarLine("camera_brenx_640x480_4mm.txt", {320, 200}, line));
    int columns = 0;
    const int onLine = ColumnsOnLine(undistorted, 640, 480, line, CCheckOverlay::kCurve, columns);
    // columns is filled in by ColumnsOnLine; up to 6 of them may lack the curve's colour.
    EXPECT_GE(onLine, columns - 6) << "of " << columns << " columns";
}

// Without a calibration file every mapping mode refuses both images with the
// mapper's own line and leaves the outputs as they were; copying still works.
TEST(VelmoraModes, WithoutCalibrationMappingModesLeaveTheOutputsAndCopyStillWorks)
{
    const char* const missing = "no_such_folder/camera_brenx_640x480_4mm.txt";
    ::testing::internal::CaptureStdout();
    CUndistortion undistortion(true);
    undistortion.LoadCalibration(missing);
    CRectification rectifyAndUndistort(true, true);
    rectifyAndUndistort.LoadCalibration(missing);
    CRectification rectifyOnly(true, false);
    rectifyOnly.LoadCalibration(missing);
    // Loading a missing file prints nothing; the complaint comes only when a map is used, as the
    // expected outputs below show.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const std::string refused = "error: map has not been computed yet. call CImageMapper::ComputeMap\n";
    // Each row gives the two switches, the exact text printed, and whether the inputs must arrive
    // in the outputs. A refused mode prints its line twice, once per image.
    const struct
    {
        bool undistort, rectify;
        std::string output;
        bool copied;
    } modes[] = {
        {true, false, refused + refused, false},
        {true, true, refused + refused, false},
        {false, true, refused + refused, false},
        {false, false, "", true},
    };
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(testing::Message() << mode.undistort << mode.rectify);
        CPixelImage left(4, 3, Rgb24), right(4, 3, Rgb24), outLeft(4, 3, Rgb24), outRight(4, 3, Rgb24);
        const size_t size = 4 * 3 * 3;
        for (size_t i = 0; i < size; ++i)
        {
            // Left holds 0 to 35 and right 100 to 135. The filler 0x5A is 90 and lies in neither
            // range, so an untouched byte cannot pass for a copied one, nor left for right.
            left.pixels[i] = static_cast<uint8_t>(i);
            right.pixels[i] = static_cast<uint8_t>(100 + i);
            outLeft.pixels[i] = outRight.pixels[i] = 0x5A;
        }
        CPixelImage* inputs[2] = {&left, &right};
        CPixelImage* outputs[2] = {&outLeft, &outRight};
        ::testing::internal::CaptureStdout();
        // Static, so the modes can be tried without a window, a capture or a running session.
        CVelmora::ProcessImages(mode.undistort, mode.rectify, inputs, outputs, undistortion,
                                rectifyAndUndistort, rectifyOnly);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), mode.output);
        for (size_t i = 0; i < size; ++i)
        {
            ASSERT_EQ(outLeft.pixels[i], mode.copied ? left.pixels[i] : 0x5A) << i;
            ASSERT_EQ(outRight.pixels[i], mode.copied ? right.pixels[i] : 0x5A) << i;
        }
    }
}

TEST(VelmoraLabels, FormatTimeAndRate)
{
    const struct
    {
        // Time is microseconds / 1000 and rate 1000000 / microseconds, to two decimals: 16667
        // gives 16.667, shown as 16.67, and 59.9988, shown as 60.00. Zero gives an infinite rate,
        // printed as "inf", and not a crash.
        uint32_t microseconds;
        const char* time;
        const char* rate;
    } cases[] = {
        {2500, "2.50 ms", "400.00 fps"},
        {1, "0.00 ms", "1000000.00 fps"},
        {16667, "16.67 ms", "60.00 fps"},
        {0, "0.00 ms", "inf fps"},
    };
    for (const auto& c : cases)
    {
        char time[64], rate[64];
        // One size is passed for both buffers, so time and rate must be equally long.
        CVelmora::FormatTimes(c.microseconds, time, rate, sizeof time);
        EXPECT_STREQ(time, c.time) << c.microseconds;
        EXPECT_STREQ(rate, c.rate) << c.microseconds;
    }
}

TEST(MicrosecondClock, ResetGivesZeroThenTimeSinceReset)
{
    EXPECT_EQ(MicrosecondClock(true), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t elapsed = MicrosecondClock(false);
    // A little under the 20 ms slept, to allow for the sleep and the clock being measured
    // differently. The upper limit of 10 s is wide enough for a busy machine.
    EXPECT_GE(elapsed, 19000u);
    EXPECT_LT(elapsed, 10000000u);
    EXPECT_EQ(MicrosecondClock(true), 0u);
    // Only a restarted clock can pass: had the second reset not taken effect, the time would have
    // grown beyond elapsed.
    EXPECT_LT(MicrosecondClock(false), elapsed);
}

}  // namespace
