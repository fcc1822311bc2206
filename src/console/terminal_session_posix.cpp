#include "terminal_session.h"

#include "process_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

// The terminal settings the user has, and what the session is doing with
// them. The signal handlers read and change these, hence the flags' type.
struct TerminalState {
    termios saved{};
    // The terminal is in key mode, made from `saved`.
    volatile std::sig_atomic_t changed = 0;
    // The dialogue runs: the terminal belongs in key mode whenever the
    // program is in the foreground.
    volatile std::sig_atomic_t wanted = 0;
    // Key mode came back after the program was away from the terminal: the
    // entry is to be shown again.
    volatile std::sig_atomic_t redrawDue = 0;
    // Output goes to the terminal and its last byte ended a line.
    bool outputIsTerminal = false;
    volatile std::sig_atomic_t atLineStart = 1;
    // Written to when the program continues after a stop, so that a wait for
    // a key wakes and looks at the terminal again.
    int wakeRead = -1;
    int wakeWrite = -1;
};
TerminalState terminal;

// Key mode hands over each key as it comes: no line mode, no echo, and a
// read that waits for one byte (MIN 1, TIME 0). The program only reads what
// poll() has found, so it never waits in a read; MIN 1 is for the shell: a
// program ended by SIGKILL, or stopped by SIGSTOP, cannot put the settings
// back, and a shell that then reads the terminal (dash does not put its own
// settings back) gets the keys typed, unechoed, instead of a read of nothing
// that it would take as the end of its input.
constexpr cc_t kKeyModeMinimum = 1;

bool isKeyMode(const termios& settings) {
    return (settings.c_lflag & (ICANON | ECHO)) == 0 &&
           settings.c_cc[VMIN] == kKeyModeMinimum && settings.c_cc[VTIME] == 0;
}

termios keyModeFrom(const termios& settings) {
    termios keyMode = settings;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = kKeyModeMinimum;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

// Where the program stands with its controlling terminal. A terminal that
// stops being its controlling terminal (the session ended) is as good as
// hung up. Async-signal-safe.
enum class Standing { Foreground, Background, HungUp };

Standing standing() {
    const int savedErrno = errno;
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    Standing result = Standing::Foreground;
    if (group < 0) {
        result = Standing::HungUp;
    } else if (group != getpgrp()) {
        result = Standing::Background;
    }
    errno = savedErrno;
    return result;
}

// Puts the user's settings back, on a fresh line, if the program still has
// the terminal. A program that has lost the foreground without being told
// (SIGSTOP, then continued in the background) leaves the terminal alone:
// whoever has it now has set it as they want it. SIGTTOU is never held back
// here, so that a program moved to the background between the look and the
// change is stopped by the terminal instead of changing it.
// Async-signal-safe.
void restoreTerminal() {
    if (!terminal.changed) {
        return;
    }
    if (standing() == Standing::Foreground) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        if (terminal.outputIsTerminal && !terminal.atLineStart) {
            (void)!::write(STDOUT_FILENO, "\r\n", 2);
            terminal.atLineStart = 1;
        }
    }
    terminal.changed = 0;
}

// Holds back every signal but SIGTTOU while the program's own flow changes
// the terminal, so that no handler sees the state half-way. SIGTTOU is left
// free: it is what the terminal sends a program that tries to change it
// from the background, and it must stop the program there. Its handler
// runs only when the change was refused, and finds the program in the
// background, where it changes nothing.
class HandlersHeld {
public:
    HandlersHeld() {
        sigset_t held;
        sigfillset(&held);
        sigdelset(&held, SIGTTOU);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HandlersHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HandlersHeld(const HandlersHeld&) = delete;
    HandlersHeld& operator=(const HandlersHeld&) = delete;

private:
    sigset_t previous_;
};

// Enters key mode if the dialogue wants it, the program is in the foreground
// and the terminal is not in key mode (a shell puts its own settings back
// while the program is stopped). The settings found become the ones to put
// back. Only the program's own flow takes the terminal; a handler only puts
// it back.
Standing takeTerminal(bool redrawAfterSwitch) {
    const HandlersHeld held;
    const Standing now = standing();
    termios current{};
    if (now != Standing::Foreground || !terminal.wanted || tcgetattr(STDIN_FILENO, &current) != 0 ||
        (terminal.changed && isKeyMode(current))) {
        return now;
    }
    // What is set now is not the program's: nothing of it is put back while
    // the saved settings change.
    terminal.changed = 0;
    terminal.saved = current;
    const termios keyMode = keyModeFrom(current);
    terminal.changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) != 0) {
        terminal.changed = 0;  // refused: in the background after all, or stopped meanwhile
        return now;
    }
    // Changed, also where a SIGTTOU's handler saw the program away meanwhile.
    terminal.changed = 1;
    if (redrawAfterSwitch) {
        terminal.redrawDue = 1;
    }
    return now;
}

void restoreTerminalNow() {
    const HandlersHeld held;
    restoreTerminal();
}

void beforeLeaving() { restoreTerminal(); }

// The program's own flow takes the terminal again once it wakes.
void afterContinuing() {
    const char wake = 'c';
    (void)!::write(terminal.wakeWrite, &wake, 1);
}

bool makeWakePipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    for (const int end : ends) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    terminal.wakeRead = ends[0];
    terminal.wakeWrite = ends[1];
    return true;
}

void drainWakePipe() {
    char drained[16];
    while (::read(terminal.wakeRead, drained, sizeof drained) > 0) {
    }
}

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What is left of a wait of `timeoutMs` begun at `startedMs`; -1 stays -1.
int remainingMs(int timeoutMs, long long startedMs) {
    if (timeoutMs < 0) {
        return -1;
    }
    const long long left = timeoutMs - (nowMs() - startedMs);
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits in the background for the terminal: a read of no bytes asks the
// terminal for leave to read, as any read does, and takes nothing. From the
// background the terminal stops the program with SIGTTIN, so that the shell
// shows it waiting for input and `fg` continues it; where it cannot be
// stopped (its group is orphaned, or the caller ignores SIGTTIN) the
// terminal refuses with EIO, and no read will ever succeed: false.
bool waitForTheTerminal() {
    char none = 0;
    const bool mayWait = ::read(STDIN_FILENO, &none, 0) == 0 || errno == EINTR;
    drainWakePipe();  // what the stop and its continuing wrote
    return mayWait;
}

class TerminalReader : public ByteReader {
public:
    int next(int timeoutMs) override {
        const long long startedMs = nowMs();
        for (;;) {
            const int leftMs = remainingMs(timeoutMs, startedMs);
            const Standing now = takeTerminal(true);
            if (now == Standing::HungUp) {
                return kNoByte;
            }
            if (now == Standing::Background) {
                if (timeoutMs >= 0) {
                    return kNoByte;  // the rest of a sequence does not come from the background
                }
                if (!waitForTheTerminal()) {
                    return kNoByte;  // as at a hang-up
                }
                continue;
            }
            if (timeoutMs < 0 && terminal.redrawDue) {
                terminal.redrawDue = 0;
                return kWoken;
            }
            pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
            const int ready = poll(watched, 2, leftMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return kNoByte;
            }
            if ((watched[1].revents & POLLIN) != 0) {
                drainWakePipe();
                continue;
            }
            // A terminal that hung up has nothing more to give.
            if ((watched[0].revents & POLLIN) == 0) {
                return kNoByte;
            }
            const int byte = readByte(watched[0].revents);
            if (byte != kNoInputNow) {
                return byte;
            }
        }
    }

private:
    static constexpr int kNoInputNow = -3;

    // A byte of the terminal that poll() found readable with `events`:
    // kNoInputNow when there is none after all (the program was stopped in
    // the read, or another reader took it), kNoByte when the terminal cannot
    // be read any more.
    static int readByte(short events) {
        if (standing() != Standing::Foreground) {
            return kNoInputNow;
        }
        unsigned char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got == 0) {
            return (events & POLLHUP) != 0 ? kNoByte : kNoInputNow;
        }
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? kNoInputNow : kNoByte;
    }
};
TerminalReader terminalReader;

}  // namespace

namespace TerminalSession {

// Only the program's controlling terminal is taken: tcgetpgrp() answers
// ENOTTY for any other terminal (one of another session, or any terminal
// when the program has none, under setsid or su -c). The hooks go in before
// key mode, so that no moment passes with the terminal changed and a signal
// able to end the program without putting it back. A program started in the
// background enters key mode once it is brought to the foreground.
bool begin(bool outputIsTerminal) {
    terminal.outputIsTerminal = outputIsTerminal;
    termios settings{};
    if (tcgetpgrp(STDIN_FILENO) < 0 || tcgetattr(STDIN_FILENO, &settings) != 0 ||
        !makeWakePipe()) {
        return false;
    }
    static const bool restoreAtExitRegistered = std::atexit(restoreTerminalNow) == 0;
    (void)restoreAtExitRegistered;
    ProcessGuard::setConsoleHooks({beforeLeaving, afterContinuing});
    terminal.wanted = 1;
    takeTerminal(false);
    return true;
}

void end() {
    terminal.wanted = 0;
    restoreTerminalNow();
    ProcessGuard::setConsoleHooks({nullptr, nullptr});
}

void noteOutput(const char* text, std::size_t length) {
    if (length > 0) {
        terminal.atLineStart = text[length - 1] == '\n';
    }
}

ByteReader& reader() { return terminalReader; }

bool takeWaitingInput() {
    if (!terminal.wanted || takeTerminal(true) != Standing::Foreground) {
        return false;
    }
    terminal.redrawDue = 0;
    drainWakePipe();
    bool taken = false;
    unsigned char waiting[64];
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0 &&
           standing() == Standing::Foreground &&
           ::read(STDIN_FILENO, waiting, sizeof waiting) > 0) {
        taken = true;
    }
    return taken;
}

}  // namespace TerminalSession
