// The process on Windows: the standard handles, and the console control
// events (Ctrl+C, Ctrl+Break, closing the console window, log-off and
// shut-down) that end it.
#include "process_guard.h"

#include <windows.h>

namespace {

// What ExitProcess is given for Ctrl+C and Ctrl+Break, as the system's own
// handler gives it.
constexpr UINT kControlCExit = 0xC000013Au;

// The hold, shared with the handler, which the system runs on a thread of
// its own: `held`, `interruptPending` and `ending` are read and changed
// together under `holdLock`. A Ctrl+C that comes as the hold ends is either
// kept for the end of the hold or left to end the process, never lost; an
// event that the handler hands on to end the process is recorded in
// `ending` first, so a hold taken after it is refused and the write never
// starts under an end that has already begun. `released` is signalled
// whenever no hold exists; a close, log-off or shut-down that comes during a
// hold waits for it.
CRITICAL_SECTION holdLock;
bool held = false;
bool interruptPending = false;
bool ending = false;
HANDLE released = nullptr;

// TRUE keeps the event from ending the process; FALSE hands it on, in the
// end to the system's handler, which ends the process.
BOOL WINAPI onControlEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    EnterCriticalSection(&holdLock);
    const bool wasHeld = held;
    if (wasHeld && interrupt) {
        interruptPending = true;
    }
    if (!wasHeld) {
        ending = true;
    }
    LeaveCriticalSection(&holdLock);
    if (wasHeld && interrupt) {
        return TRUE;  // the end of the hold ends the process
    }
    if (wasHeld) {
        // The system ends the process when the handler returns, and after a
        // few seconds in any case: the change is written and the file closed
        // long before that.
        WaitForSingleObject(released, INFINITE);
    }
    return FALSE;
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

// Refused once an event has been handed on to end the process: the system is
// ending it, and a write started now would be cut short.
Hold::Hold() : taken_(false) {
    ResetEvent(released);
    EnterCriticalSection(&holdLock);
    taken_ = !ending;
    held = taken_;
    LeaveCriticalSection(&holdLock);
    if (!taken_) {
        SetEvent(released);
    }
}

// A Ctrl+C or Ctrl+Break that came meanwhile ends the process now, as the
// system's handler would have; a close, log-off or shut-down that waited is
// let go, and the system ends the process as soon as its handler returns.
Hold::~Hold() {
    if (!taken_) {
        return;
    }
    EnterCriticalSection(&holdLock);
    held = false;
    const bool interrupted = interruptPending;
    interruptPending = false;
    LeaveCriticalSection(&holdLock);
    SetEvent(released);
    if (interrupted) {
        ExitProcess(kControlCExit);
    }
}

}  // namespace ProcessGuard
