// Linked into every Windows test program: before the process exits, waits
// until each of its threads has finished starting.
//
// GoogleTest's thread-local values start a watcher thread for each thread
// that first uses one (the main thread does at its first SCOPED_TRACE). A
// test that ends a few milliseconds later exits while that watcher may still
// be starting, and Wine (8.0) cannot end a thread at that stage: the thread
// faults in its signal handler and the whole process dies of SIGSEGV after
// the test passed. A thread that has reached its DLL_THREAD_ATTACH
// notification (the TLS callback below) is past that stage.

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <set>

namespace {

// Threads past their start, guarded by started_lock. Threads start only
// once main runs, after the set is made.
SRWLOCK started_lock = SRWLOCK_INIT;
std::set<DWORD> started;

void NTAPI OnThread(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_ATTACH) return;
    AcquireSRWLockExclusive(&started_lock);
    started.insert(GetCurrentThreadId());
    ReleaseSRWLockExclusive(&started_lock);
}

// True when a thread of this process other than the caller has not reached
// its attach notification yet.
bool ThreadStarting()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    bool starting = false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    AcquireSRWLockExclusive(&started_lock);
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting; more = Thread32Next(snapshot, &entry))
        starting = entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
                   started.count(entry.th32ThreadID) == 0;
    ReleaseSRWLockExclusive(&started_lock);
    CloseHandle(snapshot);
    return starting;
}

void WaitForStartingThreads()
{
    while (ThreadStarting()) Sleep(1);
}

// Registered after the set is made, so it runs before the set is destroyed.
[[maybe_unused]] const int registered = std::atexit(WaitForStartingThreads);

}  // namespace

extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK velmora_thread_start_callback =
    OnThread;
