#pragma once

// What belongs to the whole process rather than to one part of the run: the
// standard streams, the signals (POSIX) or console control events (Windows)
// that end or stop the program, and the hold that keeps them from ending it
// while the game file is being changed. It knows nothing of the terminal: the
// console hands it what to call. One implementation file per platform, chosen
// by the build.
namespace ProcessGuard {

// Called first, before anything is opened. A standard stream that is closed
// is opened on the null device, so the game file can never take its number
// (POSIX); output nobody reads any more, and a write past the file-size
// limit, fail instead of ending the program; a handler goes in for every
// signal that ends or stops the program, except those the caller has set to
// be ignored, which stay ignored. False when the standard streams cannot be
// made safe: the program then ends without touching anything.
bool start();

// What the terminal session does when a signal is about to end or stop the
// program, and when it continues after a stop (POSIX only: the Windows
// guard has no terminal to put back, and no such hooks). Both are called
// from signal handlers: async-signal-safe code only. Either may be null.
struct ConsoleHooks {
    void (*beforeLeaving)();    // put the terminal back as the user had it
    void (*afterContinuing)();  // the program runs again after a stop
};
void setConsoleHooks(const ConsoleHooks& hooks);

// While a Hold exists, nothing that can be held back ends the program: on
// POSIX every ending signal but SIGKILL is blocked, glibc's own two among
// them; on Windows Ctrl+C and Ctrl+Break are kept from ending the process,
// and closing the console, a log-off or a shut-down waits. When the hold
// ends, what arrived meanwhile takes effect as it would have. One hold at a
// time.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // False when the process is already being ended and the hold could not
    // be taken (Windows: a close, log-off or shut-down, or a Ctrl+C, came
    // before it): nothing may be started that the end would cut short.
    bool taken() const { return taken_; }

private:
    bool taken_;
};

}  // namespace ProcessGuard
