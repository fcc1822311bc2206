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

// How often a program that cannot be stopped while it waits in the
// background (its group is orphaned, or the caller ignores SIGTTIN) looks
// whether it has been brought to the foreground.
constexpr int kBackgroundLookMs = 250;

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

bool isKeyMode(const termios& settings) {
    return (settings.c_lflag & (ICANON | ECHO)) == 0 && settings.c_cc[VMIN] == 0 &&
           settings.c_cc[VTIME] == 0;
}

termios keyModeFrom(const termios& settings) {
    termios keyMode = settings;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = 0;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

// True when reading the terminal cannot stop the program: it is in the
// foreground group, or the terminal is not its controlling terminal at all
// (started with setsid), where job control does not apply.
// Async-signal-safe.
bool inForeground() {
    const int savedErrno = errno;
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    const bool foreground = group < 0 ? errno == ENOTTY : group == getpgrp();
    errno = savedErrno;
    return foreground;
}

// Puts the user's settings back, on a fresh line. Async-signal-safe.
void restoreTerminal() {
    if (!terminal.changed) {
        return;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    terminal.changed = 0;
    if (terminal.outputIsTerminal && !terminal.atLineStart) {
        (void)!::write(STDOUT_FILENO, "\r\n", 2);
        terminal.atLineStart = 1;
    }
}

// Enters key mode if the dialogue wants it, the program is in the foreground
// and the terminal is not in key mode (a shell puts its own settings back
// while the program is stopped). The settings found become the ones to put
// back. False when the program is in the background. Async-signal-safe.
bool takeTerminal(bool redrawAfterSwitch) {
    if (!inForeground()) {
        return false;
    }
    termios current{};
    if (!terminal.wanted || tcgetattr(STDIN_FILENO, &current) != 0 ||
        (terminal.changed && isKeyMode(current))) {
        return true;
    }
    terminal.saved = current;
    const termios keyMode = keyModeFrom(current);
    terminal.changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) != 0) {
        terminal.changed = 0;
    } else if (redrawAfterSwitch) {
        terminal.redrawDue = 1;
    }
    return true;
}

// The same from the program's own flow: no handler may change the state
// half-way.
bool takeTerminalNow() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    const bool foreground = takeTerminal(true);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return foreground;
}

void beforeLeaving() { restoreTerminal(); }

void afterContinuing() {
    takeTerminal(true);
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

// Waits in the background for the terminal. The program asks to be stopped,
// as a read from the background would have it stopped, so that the shell
// shows it waiting for input and `fg` continues it; a group that cannot be
// stopped looks again now and then.
void waitForTheTerminal() {
    struct sigaction ttin {};
    if (sigaction(SIGTTIN, nullptr, &ttin) == 0 && ttin.sa_handler != SIG_IGN) {
        kill(0, SIGTTIN);
    }
    if (!inForeground()) {
        pollfd wake{terminal.wakeRead, POLLIN, 0};
        if (poll(&wake, 1, kBackgroundLookMs) > 0) {
            drainWakePipe();
        }
    }
}

class TerminalReader : public ByteReader {
public:
    int next(int timeoutMs) override {
        const long long startedMs = nowMs();
        for (;;) {
            const int leftMs = remainingMs(timeoutMs, startedMs);
            if (!takeTerminalNow()) {
                if (timeoutMs >= 0) {
                    return kNoByte;  // the rest of a sequence does not come from the background
                }
                waitForTheTerminal();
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
        if (!inForeground()) {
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

// The hooks go in before key mode, so that no moment passes with the terminal
// changed and a signal able to end the program without putting it back. A
// program started in the background enters key mode once it is brought to
// the foreground.
void begin(bool outputIsTerminal) {
    terminal.outputIsTerminal = outputIsTerminal;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0 || !makeWakePipe()) {
        return;
    }
    static const bool restoreAtExitRegistered = std::atexit(restoreTerminal) == 0;
    (void)restoreAtExitRegistered;
    ProcessGuard::setConsoleHooks({beforeLeaving, afterContinuing});
    terminal.wanted = 1;
    takeTerminal(false);
}

void end() {
    terminal.wanted = 0;
    restoreTerminal();
    ProcessGuard::setConsoleHooks({nullptr, nullptr});
}

void noteOutput(const char* text, std::size_t length) {
    if (length > 0) {
        terminal.atLineStart = text[length - 1] == '\n';
    }
}

ByteReader& reader() { return terminalReader; }

bool takeWaitingInput() {
    if (!terminal.wanted || !takeTerminalNow()) {
        return false;
    }
    terminal.redrawDue = 0;
    drainWakePipe();
    bool taken = false;
    unsigned char waiting[64];
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0 && inForeground() &&
           ::read(STDIN_FILENO, waiting, sizeof waiting) > 0) {
        taken = true;
    }
    return taken;
}

}  // namespace TerminalSession
