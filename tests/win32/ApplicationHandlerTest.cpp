/*
 * Checks how ProcessEvents empties the thread's message queue: it returns true when it meets a
 * quit message and false once nothing is left. A plain window records the application messages it
 * receives in a shared list, which shows what was dispatched before and after a quit. Each test
 * first pumps once, so that leftover messages do not count.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Win32TestSupport.h"

namespace
{
// Shared by all tests of this process, so a test clears it before posting. Only the 100 messages
// from WM_APP on are kept, which leaves out what the system sends by itself.
std::vector<UINT> received;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_APP && message < WM_APP + 100)
        received.push_back(message);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A plain window of the test's own, so the pump is seen on its own.
HWND MakeRecordingWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PumpTestWindow";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "PumpTestWindow", "pump", WS_OVERLAPPED, 40, 40, 100, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}
}  // namespace

TEST(ApplicationHandler, EmptyQueueReturnsFalseAtOnce)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    handler->ResetState();
    handler->ProcessEvents();
    EXPECT_FALSE(handler->ProcessEvents());
}

TEST(ApplicationHandler, DispatchesUpToTheQuitAndKeepsWhatFollows)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    HWND window = MakeRecordingWindow();
    ASSERT_NE(window, nullptr);
    handler->ProcessEvents();
    received.clear();

    // Posted as a thread message, the quit takes its place in the queue
    // (PostQuitMessage would only flag it until the queue is empty).
    PostMessageA(window, WM_APP + 1, 0, 0);
    PostMessageA(window, WM_APP + 2, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0);
    PostMessageA(window, WM_APP + 3, 0, 0);
    EXPECT_TRUE(handler->ProcessEvents());
    EXPECT_EQ(received, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    // The third message was behind the quit, so only this second call delivers it.
    EXPECT_FALSE(handler->ProcessEvents()) << "the quit message is consumed";
    EXPECT_EQ(received, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
    DestroyWindow(window);
}

TEST(ApplicationHandler, PostedQuitIsReportedOnce)
{
    std::unique_ptr<CApplicationHandlerInterface> handler(MakeApplicationHandler());
    handler->ProcessEvents();
    PostQuitMessage(0);
    EXPECT_TRUE(handler->ProcessEvents());
    EXPECT_FALSE(handler->ProcessEvents());
}
