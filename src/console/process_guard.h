#pragma once

// The standard streams, the signals or console events that end or stop the
// program, and the hold during the write; each platform's console implements
// it, as its handlers put the terminal back.
namespace ProcessGuard {

// Called before anything is opened: a closed standard stream is opened on
// the null device (POSIX), and writes no one reads or past the size limit
// fail instead of ending the program. On Windows the console events get
// their handler here; on POSIX the signals that end or stop the program get
// theirs when the console opens. False when the streams cannot be made safe.
bool start();

// While a Hold exists nothing that can be held back ends the program (on
// POSIX every ending signal is blocked, glibc's two among them; on Windows
// Ctrl+C and Break, and a close, log-off or shut-down waits); at its end what
// came meanwhile takes effect. On Windows it is taken only once an event
// handed on before has been carried out, so an end never cuts it short. One
// hold at a time.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

}  // namespace ProcessGuard
