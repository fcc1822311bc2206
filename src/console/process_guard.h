#pragma once

// What belongs to the whole process rather than to one part of the run: the
// standard streams, the signals (POSIX) or console control events (Windows)
// that end or stop the program, and the hold that keeps them from ending it
// while the game file is being changed. Each platform's console implements
// it, as its handlers put the terminal back.
namespace ProcessGuard {

// Called first, before anything is opened. A standard stream that is closed
// is opened on the null device, so the game file can never take its number
// (POSIX); output nobody reads any more, and a write past the file-size
// limit, fail instead of ending the program; a handler goes in for every
// signal that ends or stops the program, except those the caller has set to
// be ignored, which stay ignored. False when the standard streams cannot be
// made safe: the program then ends without touching anything.
bool start();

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
    // be taken (Windows only: a close, log-off or shut-down, or a Ctrl+C,
    // came before it): nothing may be started that the end would cut short.
    bool taken() const { return taken_; }

private:
    bool taken_;
};

}  // namespace ProcessGuard
