// The process on Windows: the standard handles, and the console control
// events (Ctrl+C, Ctrl+Break, closing the console window, log-off and
// shut-down) that end it.
#include "process_guard.h"

#include "wide_path_win32.h"

#include <windows.h>

#include <vector>

namespace {

// What ExitProcess is given for Ctrl+C and Ctrl+Break, as the system's own
// handler gives it.
constexpr UINT kControlCExit = 0xC000013Au;

ProcessGuard::ConsoleHooks hooks{};

// The hold, shared with the handler, which the system runs on a thread of
// its own: `held` and `interruptPending` are read and changed together under
// `holdLock`, so a Ctrl+C that comes as the hold ends is either kept for the
// end of the hold or left to end the process, never lost. `released` is
// signalled whenever no hold exists; a close, log-off or shut-down that comes
// during a hold waits for it.
CRITICAL_SECTION holdLock;
bool held = false;
bool interruptPending = false;
HANDLE released = nullptr;

void callBeforeLeaving() {
    if (hooks.beforeLeaving != nullptr) {
        hooks.beforeLeaving();
    }
}

// TRUE keeps the event from ending the process; FALSE hands it on, in the
// end to the system's handler, which ends the process.
BOOL WINAPI onControlEvent(DWORD event) {
    EnterCriticalSection(&holdLock);
    const bool wasHeld = held;
    if (wasHeld && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        interruptPending = true;
    }
    LeaveCriticalSection(&holdLock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (wasHeld) {
            return TRUE;  // the end of the hold ends the process
        }
    } else if (wasHeld) {
        // The system ends the process when the handler returns, and after a
        // few seconds in any case: the change is written and the file closed
        // long before that.
        WaitForSingleObject(released, INFINITE);
    }
    callBeforeLeaving();
    return FALSE;
}

// The volume and the index that name a file on disk, whatever path leads to
// it; false for a handle that is not a file on disk.
bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &identity);
}

}  // namespace

namespace ProcessGuard {

// A missing standard handle needs nothing here: console writes and reads on
// it fail, quietly, and a file opened later never takes its place, as handles
// are not numbered from the lowest free one.
//
// The control handler goes in now, for the whole run, rather than with each
// hold: it is in place before anything is opened, so an event that comes
// just as a hold begins or ends always finds it, and the hold itself only
// sets a flag, which cannot fail. Outside a hold it hands every event on, and
// the system ends the process as before. A caller that started the program
// with Ctrl+C disabled (a new process group) keeps it so: the system then
// does not call any handler for it.
bool start() {
    InitializeCriticalSection(&holdLock);
    released = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // manual reset, signalled
    return released != nullptr && SetConsoleCtrlHandler(onControlEvent, TRUE) != 0;
}

void keepStandardStreamsOff(const std::string& path) {
    const std::vector<wchar_t> wide = widePath(path);
    if (wide.empty()) {
        return;
    }
    // No access asked for: only the file's identity is wanted.
    const HANDLE target = CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION targetIdentity{};
    const bool known = identify(target, targetIdentity);
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
    }
    if (!known) {
        return;
    }
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        BY_HANDLE_FILE_INFORMATION streamIdentity{};
        if (identify(GetStdHandle(which), streamIdentity) &&
            streamIdentity.dwVolumeSerialNumber == targetIdentity.dwVolumeSerialNumber &&
            streamIdentity.nFileIndexHigh == targetIdentity.nFileIndexHigh &&
            streamIdentity.nFileIndexLow == targetIdentity.nFileIndexLow) {
            SetStdHandle(which, CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    }
}

void setConsoleHooks(const ConsoleHooks& given) { hooks = given; }

Hold::Hold() {
    ResetEvent(released);
    EnterCriticalSection(&holdLock);
    held = true;
    LeaveCriticalSection(&holdLock);
}

// A Ctrl+C or Ctrl+Break that came meanwhile ends the process now, as the
// system's handler would have; a close, log-off or shut-down that waited is
// let go, and the system ends the process as soon as its handler returns.
Hold::~Hold() {
    EnterCriticalSection(&holdLock);
    held = false;
    const bool interrupted = interruptPending;
    interruptPending = false;
    LeaveCriticalSection(&holdLock);
    SetEvent(released);
    if (interrupted) {
        callBeforeLeaving();
        ExitProcess(kControlCExit);
    }
}

}  // namespace ProcessGuard
