// The console on POSIX: output, input from the terminal or a redirection, key
// mode with job control, and the process guard, whose signal handlers put the
// terminal back.
#include "console_platform.h"

#include "console_dialogue.h"
#include "display_width.h"
#include "key_decoder.h"
#include "process_guard.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

// ---- The terminal in key mode ----

// The user's terminal settings and what the program does with them; the signal
// handlers read and change the flags.
struct TerminalState {
    termios saved{};
    // The key mode made from `saved`, as set.
    termios keyMode{};
    // The terminal is in key mode, made from `saved`.
    volatile std::sig_atomic_t inKeyMode = 0;
    // The dialogue reads keys: the terminal belongs in key mode whenever the
    // program is in the foreground.
    volatile std::sig_atomic_t keyModeWanted = 0;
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

// Key mode: no line mode, no echo, MIN 1, TIME 0. The program reads only what
// poll() found, so MIN 1 never blocks it; it is for the shell after a SIGKILL
// or SIGSTOP left key mode on: a MIN 0 read of nothing is, to dash, the end of
// its input.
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

// Whether the program may use its controlling terminal now; one that is no
// longer its controlling terminal is as good as hung up, and so is one left
// with no foreground group (0, as its session leader's end clears it).
// Async-signal-safe.
enum class TerminalAccess { Foreground, Background, Lost };

TerminalAccess terminalAccess() {
    const int savedErrno = errno;
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    TerminalAccess access = TerminalAccess::Foreground;
    if (group <= 0) {
        access = TerminalAccess::Lost;
    } else if (group != getpgrp()) {
        access = TerminalAccess::Background;
    }
    errno = savedErrno;
    return access;
}

// Whether the terminal holds exactly the key mode the program set, so that no
// one else has set it since. Async-signal-safe.
bool stillInOwnKeyMode() {
    termios current{};
    return tcgetattr(STDIN_FILENO, &current) == 0 &&
           current.c_iflag == terminal.keyMode.c_iflag &&
           current.c_oflag == terminal.keyMode.c_oflag &&
           current.c_cflag == terminal.keyMode.c_cflag &&
           current.c_lflag == terminal.keyMode.c_lflag &&
           std::memcmp(current.c_cc, terminal.keyMode.c_cc, sizeof current.c_cc) == 0;
}

// Puts the user's settings back, on a fresh line, if the program is in the
// foreground; a program moved away unseen (SIGSTOP) leaves the terminal to its
// new owner. A terminal that is no longer the controlling one (its session
// leader gone) is put back only while it holds the program's key mode, as no
// one has taken it since. SIGTTOU stays free, so a program moved to the
// background between the look and the change is stopped instead.
// Async-signal-safe.
void restoreTerminal() {
    if (!terminal.inKeyMode) {
        return;
    }
    const TerminalAccess access = terminalAccess();
    if (access == TerminalAccess::Foreground ||
        (access == TerminalAccess::Lost && stillInOwnKeyMode())) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        if (terminal.outputIsTerminal && !terminal.atLineStart) {
            (void)!::write(STDOUT_FILENO, "\r\n", 2);
            terminal.atLineStart = 1;
        }
    }
    terminal.inKeyMode = 0;
}

// Holds back every signal but SIGTTOU while the program's own flow changes the
// terminal state, so no handler sees it half-way; SIGTTOU must still stop a
// program that changes the terminal from the background.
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

// Enters key mode if it is wanted, the program is in the foreground and the
// terminal is not in key mode already (a shell puts its settings back while the
// program is stopped); the settings found are the ones to put back.
TerminalAccess takeTerminal(bool redrawAfterSwitch) {
    const HandlersHeld held;
    const TerminalAccess now = terminalAccess();
    termios current{};
    if (now != TerminalAccess::Foreground || !terminal.keyModeWanted ||
        tcgetattr(STDIN_FILENO, &current) != 0 || (terminal.inKeyMode && isKeyMode(current))) {
        return now;
    }
    // What is set now is not the program's: nothing of it is put back while
    // the saved settings change.
    terminal.inKeyMode = 0;
    terminal.saved = current;
    terminal.keyMode = keyModeFrom(current);
    terminal.inKeyMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal.keyMode) != 0) {
        terminal.inKeyMode = 0;  // refused: in the background after all, or stopped meanwhile
        return now;
    }
    // Changed, also where a SIGTTOU's handler saw the program away meanwhile;
    // what the terminal took of it is what it must still hold to be put back.
    tcgetattr(STDIN_FILENO, &terminal.keyMode);
    terminal.inKeyMode = 1;
    if (redrawAfterSwitch) {
        terminal.redrawDue = 1;
    }
    return now;
}

// The one drain: takes every byte waiting on `fd`, without waiting for more;
// true when there was one. With `foregroundOnly`, nothing is taken while the
// program is away from its terminal.
bool drain(int fd, bool foregroundOnly = false) {
    bool taken = false;
    unsigned char waiting[64];
    pollfd watched{fd, POLLIN, 0};
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0 &&
           (!foregroundOnly || terminalAccess() == TerminalAccess::Foreground) &&
           ::read(fd, waiting, sizeof waiting) > 0) {
        taken = true;
    }
    return taken;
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

// In the background, a read of no bytes makes the terminal stop the program
// (SIGTTIN) until `fg`; false where it refuses with EIO instead (an orphaned
// group, or SIGTTIN ignored), as no read will ever succeed.
bool waitForTheTerminal() {
    char none = 0;
    const bool mayWait = ::read(STDIN_FILENO, &none, 0) == 0;
    drain(terminal.wakeRead);  // what the stop and its continuing wrote
    return mayWait;
}

// How often a wait without limit looks whether the terminal is still the
// program's: its loss (the session leader gone) sends nothing where the
// caller ignores SIGHUP.
constexpr int kTerminalLookMs = 1000;

// Returned by the terminal's reads below for a look at the terminal again.
constexpr int kNoInputNow = -3;

// A byte that poll() found readable with `events`: kNoInputNow when there is
// none after all (a stop, or another reader), kNoByte when the terminal cannot
// be read any more.
int readTerminalByte(short events) {
    if (terminalAccess() != TerminalAccess::Foreground) {
        return kNoInputNow;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        return byte;
    }
    if (got == 0) {
        return (events & POLLHUP) != 0 ? KeyDecoder::kNoByte : kNoInputNow;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNoInputNow : KeyDecoder::kNoByte;
}

// Waits up to `timeoutMs` for the terminal or the wake pipe: a byte, kNoByte
// (no byte in time, or a hang-up), or kNoInputNow to look again, also when
// the time is up and `lookAgain`.
int pollForByte(int timeoutMs, bool lookAgain) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
    const int ready = poll(watched, 2, timeoutMs);
    if ((ready < 0 && errno == EINTR) || (ready == 0 && lookAgain)) {
        return kNoInputNow;
    }
    if (ready <= 0) {
        return KeyDecoder::kNoByte;
    }
    if ((watched[1].revents & POLLIN) != 0) {
        drain(terminal.wakeRead);
        return kNoInputNow;
    }
    if ((watched[0].revents & POLLIN) == 0) {
        return KeyDecoder::kNoByte;  // hung up: nothing more to give
    }
    return readTerminalByte(watched[0].revents);
}

// The terminal as the key decoder reads it: only in the foreground in key
// mode; a wait without limit gives kWoken once the program has the terminal
// again after it was away, and kNoByte at the end (hang-up, the terminal lost,
// read error, or a terminal that refuses every read).
int nextTerminalByte(int timeoutMs) {
    const long long startedMs = nowMs();
    for (;;) {
        const int leftMs = timeoutMs < 0 ? kTerminalLookMs : remainingMs(timeoutMs, startedMs);
        const TerminalAccess now = takeTerminal(true);
        if (now == TerminalAccess::Lost) {
            return KeyDecoder::kNoByte;
        }
        if (now == TerminalAccess::Background) {
            // The rest of a sequence does not come from the background,
            // and a terminal that refuses the wait is as at a hang-up.
            if (timeoutMs >= 0 || !waitForTheTerminal()) {
                return KeyDecoder::kNoByte;
            }
            continue;
        }
        if (timeoutMs < 0 && terminal.redrawDue) {
            terminal.redrawDue = 0;
            return KeyDecoder::kWoken;
        }
        const int byte = pollForByte(leftMs, timeoutMs < 0);
        if (byte != kNoInputNow) {
            return byte;
        }
    }
}

// The pipe that wakes a wait for the terminal; without it, nothing does.
void openWakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        terminal.wakeRead = ends[0];
        terminal.wakeWrite = ends[1];
    }
}

// Only the controlling terminal is taken (tcgetpgrp() fails for any other, as
// under setsid or su -c): its settings are the user's to change. The handlers
// are in place since start(), so the terminal is never changed without them.
bool beginKeyMode() {
    termios settings{};
    if (terminal.wakeRead < 0 || tcgetpgrp(STDIN_FILENO) < 0 ||
        tcgetattr(STDIN_FILENO, &settings) != 0) {
        return false;
    }
    terminal.keyModeWanted = 1;
    takeTerminal(false);
    return true;
}

// The catchable signals whose default action ends the program, the real-time
// range aside (known at run time). SIGPIPE and SIGXFSZ are ignored instead.
// glibc's own 32 and 33 take no handler: the hold blocks them, but elsewhere
// they end the program with the terminal left in key mode.
constexpr int kFixedEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGSYS,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Job control: the signals that stop the program (SIGCONT continues it).
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The ending signals, built once: the fixed list and the real-time range.
struct EndingSignals {
    sigset_t set;
    EndingSignals() {
        sigemptyset(&set);
        for (const int signalNumber : kFixedEndingSignals) {
            sigaddset(&set, signalNumber);
        }
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
            sigaddset(&set, signalNumber);
        }
    }
};

const sigset_t& endingSignals() {
    static const EndingSignals signals;
    return signals.set;
}

// What waits while a handler runs: every handled signal but SIGTTOU, which
// must stop a handler that puts the terminal back from the background.
sigset_t handlerMask() {
    sigset_t mask = endingSignals();
    for (const int signalNumber : kStoppingSignals) {
        sigaddset(&mask, signalNumber);
    }
    sigaddset(&mask, SIGCONT);
    sigdelset(&mask, SIGTTOU);
    return mask;
}

// The one sigaction set-up: the same mask for all, SIGTTOU never deferred.
// Every handler restarts the call it interrupts, but the one that the target
// file's lock wait puts in for that wait alone: so only poll() and
// nanosleep(), which never restart, see EINTR, and make their waits again.
// `previous`, when given, receives what was there.
void setAction(int signalNumber, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handlerMask();
    action.sa_flags = SA_RESTART | (signalNumber == SIGTTOU ? SA_NODEFER : 0);
    sigaction(signalNumber, &action, previous);
}

// Puts the terminal back, then raises the signal again with its default
// action, delivered when the handler returns: the exit status and any core
// dump are the signal's own (a fault happens again and is taken so).
void endBySignal(int signalNumber) {
    restoreTerminal();
    setAction(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The program's own flow takes the terminal again once it wakes.
void continueAfterStop(int /*signalNumber*/) {
    const int savedErrno = errno;
    const char wake = 'c';
    (void)!::write(terminal.wakeWrite, &wake, 1);
    errno = savedErrno;
}

// Ctrl+Z, or the terminal from the background: the terminal goes back to the
// user and the program stops (unless its group is orphaned) until continued.
void stopBySignal(int signalNumber) {
    const int savedErrno = errno;
    restoreTerminal();
    setAction(signalNumber, SIG_DFL);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, signalNumber);
    sigprocmask(SIG_UNBLOCK, &stopping, nullptr);
    std::raise(signalNumber);  // the program stops here
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    setAction(signalNumber, stopBySignal);
    continueAfterStop(signalNumber);
    errno = savedErrno;
}

// Installs `handler` unless the caller ignores the signal (nohup, a shell's
// background job): that is put back. The caller blocks the signals meanwhile.
void handleUnlessIgnored(int signalNumber, void (*handler)(int)) {
    struct sigaction previous {};
    setAction(signalNumber, handler, &previous);
    if (previous.sa_handler == SIG_IGN) {
        sigaction(signalNumber, &previous, nullptr);
    }
}

// ---- The caller gone ----

// A run on a terminal it does not control is in a session of its own: Ctrl+C
// ends su or setsid, the process that started it, and no hang-up comes, so
// the run ends when that process ends instead of reading beside the shell.
struct CallerWatch {
    pid_t parent = 0;  // getppid() at the start
    // The caller left SIGHUP to end the program, neither ignored nor blocked.
    bool hangUpEnds = false;
    // The caller has gone: the entry reads as ended.
    volatile std::sig_atomic_t gone = 0;
};
CallerWatch caller;

// The parent a process gets when the one that started it is gone (init); a
// parent that is init from the start had gone before the program began.
constexpr pid_t kInit = 1;

// Ends the run as a hang-up would: by SIGHUP where that is the caller's
// choice (delivered once a handler that calls this returns), else as the end
// of the input. Async-signal-safe.
void endAsAtAHangUp() {
    if (caller.hangUpEnds) {
        std::raise(SIGHUP);
        return;
    }
    const int savedErrno = errno;
    caller.gone = 1;
    const char wake = 'g';
    (void)!::write(terminal.wakeWrite, &wake, 1);
    errno = savedErrno;
}

// The death signal, sent when the thread that started the program ends, its
// process then gone (getppid() has changed) or not (a threaded caller). Sent
// by anyone else, it ends the program as its own default would.
void endWithTheCaller(int signalNumber, siginfo_t* info, void* /*context*/) {
    if (getppid() == caller.parent && info->si_pid != caller.parent) {
        endBySignal(signalNumber);
        return;
    }
    endAsAtAHangUp();
}

// The program's own signal for the caller's end: the highest real-time
// signal whose handler is the program's (not ignored by the caller); 0 for
// none.
int ownDeathSignal() {
    for (int signalNumber = SIGRTMAX; signalNumber >= SIGRTMIN; --signalNumber) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == endBySignal) {
            return signalNumber;
        }
    }
    return 0;
}

// Asks Linux for the death signal, and looks at the parent again after
// asking, so that a caller gone before that ends the run at once.
void endWithTheCallerWhenItEnds() {
    caller.parent = getppid();
    struct sigaction hangUp {};
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    caller.hangUpEnds = sigaction(SIGHUP, nullptr, &hangUp) == 0 &&
                        hangUp.sa_handler == endBySignal && sigismember(&blocked, SIGHUP) == 0;
    const int signalNumber = ownDeathSignal();
    if (signalNumber == 0) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = endWithTheCaller;
    action.sa_mask = handlerMask();
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(signalNumber, &action, nullptr);
    prctl(PR_SET_PDEATHSIG, signalNumber);
    if (caller.parent == kInit || getppid() != caller.parent) {
        endAsAtAHangUp();
    }
}

// Waits until the terminal (Lines input) is ready; false once the caller has
// gone. `found` receives what poll() found.
bool waitForTerminalInput(short& found) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
    for (;;) {
        if (caller.gone) {
            return false;
        }
        if (poll(watched, 2, -1) > 0 && watched[0].revents != 0) {
            found = watched[0].revents;
            return true;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            drain(terminal.wakeRead);
        }
    }
}

// A closed standard stream would give its number to the target file, and the
// console would write into the game: each is opened on /dev/null instead.
bool occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open by now, so a new descriptor gets this number.
        if (fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

// The kernel's signal set for rt_sigprocmask (1 to 64, in words of its own):
// glibc's sigprocmask leaves out its own 32 and 33, so the hold calls the
// kernel itself; the program has one thread, whose mask this is.
constexpr int kKernelSignals = 64;
constexpr int kWordBits = static_cast<int>(8 * sizeof(unsigned long));
struct KernelSignalSet {
    unsigned long words[kKernelSignals / kWordBits];
};

// The kernel's real-time signals start at 32; those below SIGRTMIN are glibc's.
constexpr int kFirstKernelRealTimeSignal = 32;

// Every ending signal, and glibc's real-time ones, which end the program too.
KernelSignalSet heldSignals() {
    KernelSignalSet held{};
    for (int signalNumber = 1; signalNumber <= kKernelSignals; ++signalNumber) {
        if (sigismember(&endingSignals(), signalNumber) == 1 ||
            (signalNumber >= kFirstKernelRealTimeSignal && signalNumber < SIGRTMIN)) {
            const int bit = signalNumber - 1;
            held.words[bit / kWordBits] |= 1UL << (bit % kWordBits);
        }
    }
    return held;
}

void setKernelMask(int how, const KernelSignalSet& mask, KernelSignalSet* previous) {
    syscall(SYS_rt_sigprocmask, how, &mask, previous, sizeof(KernelSignalSet));
}

KernelSignalSet maskBeforeHold;
bool holdExists = false;

constexpr char kBell = '\a';

// A typed entry's open line on a terminal of known size: its start is saved
// on the terminal (DECSC), with `rowsBelow` rows under its first kept clear of
// the screen's bottom, so that a line no longer than that never scrolls the
// screen and the saved start stays where the line starts.
struct EntryLine {
    bool startSaved;
    unsigned rowsBelow;
};
EntryLine entryLine{false, 0};

bool screenSize(winsize& size) {
    return terminal.outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 2 &&
           size.ws_row >= 1;
}

std::string rowsUp(unsigned rows) { return rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : std::string(); }

// The rows below its first that a line of at most `columns` columns can
// take, but no more than the screen has: every row it fills holds at least
// all its columns but the last, which a wide character that does not fit
// leaves empty.
unsigned rowsBelowFor(unsigned columns, const winsize& size) {
    const unsigned width = size.ws_col;
    const unsigned rows = columns <= width ? 1 : (columns + width - 2) / (width - 1);
    return std::min(rows, unsigned{size.ws_row}) - 1;
}

// Writes `toStart`, which takes the cursor to the line's start, then line
// feeds down `rows` rows, which scroll the screen as far as they need, and
// back up to the same text; saves that start and writes `line` from it.
void drawFromStart(const std::string& toStart, unsigned rows, const std::string& line) {
    entryLine.rowsBelow = rows;
    const std::string text = toStart + std::string(rows, '\n') + rowsUp(rows) + "\x1b" "7" + line;
    ConsolePlatform::write(text.data(), text.size());
}

ConsolePlatform::InputKind inputKindFound = ConsolePlatform::InputKind::Redirected;

// What redirected input is, for how it is read and its next byte looked at:
// a regular file can be read back; a socket that keeps its messages apart
// gives its first message alone.
enum class Source { File, Pipe, Socket, Messages, Other };
Source inputSource = Source::Other;

Source sourceOf(int fd) {
    struct stat status {};
    int type = 0;
    socklen_t length = sizeof type;
    if (fstat(fd, &status) != 0) {
        return Source::Other;
    }
    if (S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0) {
        return Source::File;
    }
    if (S_ISSOCK(status.st_mode)) {
        return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
                       (type == SOCK_DGRAM || type == SOCK_SEQPACKET)
                   ? Source::Messages
                   : Source::Socket;
    }
    return S_ISFIFO(status.st_mode) ? Source::Pipe : Source::Other;
}

KeyDecoder keyDecoder;

// The C locale's character set, which says nothing of the terminal's.
constexpr char kAsciiCodeset[] = "ANSI_X3.4-1968";

// The one multibyte character set the program decodes.
constexpr char kUtf8Codeset[] = "UTF-8";

// The terminal's encoding, from the user's LC_CTYPE: a single-byte character
// set makes each byte a character of one column, its controls skipped; a
// multibyte one other than UTF-8 (EUC-JP, GBK...), which a static C library
// cannot convert, has its characters that are not ASCII skipped; all else
// (UTF-8, and the C locale) is read as UTF-8. The locale goes back to "C" at
// once: the entry rules read bytes.
void learnTerminalEncoding() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return;
    }
    const char* const codeset = nl_langinfo(CODESET);
    if (MB_CUR_MAX > 1 && std::strcmp(codeset, kUtf8Codeset) != 0) {
        keyDecoder.setUndecodedMultibyte(codeset);
    } else if (MB_CUR_MAX == 1 && std::strcmp(codeset, kAsciiCodeset) != 0) {
        std::bitset<256> printableBytes;
        for (int byte = 0; byte < 256; ++byte) {
            const std::wint_t character = std::btowc(byte);
            printableBytes[static_cast<std::size_t>(byte)] =
                character != WEOF && !isNotShown(static_cast<std::uint32_t>(character));
        }
        keyDecoder.setSingleByte(printableBytes);
    }
    std::setlocale(LC_CTYPE, "C");
}

// The terminal's kill and word-erase characters; one switched off, or not
// ASCII, is none.
int editingCharacter(const termios& settings, int which) {
    const cc_t character = settings.c_cc[which];
    return character == _POSIX_VDISABLE || character >= 0x80 ? KeyDecoder::kNoByte : character;
}

void learnEditingCharacters() {
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
        keyDecoder.setEditingCharacters(editingCharacter(settings, VKILL),
                                        editingCharacter(settings, VWERASE));
    }
}

// Waits up to `timeoutMs` (-1: without limit) until `fd` is ready, as for a
// stream the caller left non-blocking, where "nothing yet" is not the end.
// Returns what poll() found; a signal only makes it wait again.
short waitUntilReady(int fd, short events, int timeoutMs = -1) {
    pollfd watched{fd, events, 0};
    while (poll(&watched, 1, timeoutMs) < 0 && errno == EINTR) {
    }
    return watched.revents;
}

// Lines input: whether the terminal, as it is set now, hands over a line at
// a time (line mode) rather than each key as it comes.
bool terminalGivesLines() {
    termios settings{};
    return tcgetattr(STDIN_FILENO, &settings) != 0 || (settings.c_lflag & ICANON) != 0;
}

}  // namespace

namespace ConsolePlatform {

void open() {
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (isatty(STDIN_FILENO) == 1) {
        learnTerminalEncoding();
        learnEditingCharacters();
        openWakePipe();
        inputKindFound = beginKeyMode() ? InputKind::Keys : InputKind::Lines;
        if (inputKindFound == InputKind::Lines) {
            endWithTheCallerWhenItEnds();
        }
    } else {
        inputSource = sourceOf(STDIN_FILENO);
    }
}

void close() {
    terminal.keyModeWanted = 0;
    const HandlersHeld held;
    restoreTerminal();
}

InputKind inputKind() { return inputKindFound; }

// ECHO echoes every character; ECHONL the LF alone, in line mode.
bool lineEndEchoed() {
    termios settings{};
    return tcgetattr(STDIN_FILENO, &settings) == 0 &&
           ((settings.c_lflag & ECHO) != 0 ||
            (settings.c_lflag & (ICANON | ECHONL)) == (ICANON | ECHONL));
}

void write(const char* text, std::size_t length) {
    if (length > 0) {
        terminal.atLineStart = text[length - 1] == '\n';
    }
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilReady(STDOUT_FILENO, POLLOUT);
            continue;
        }
        if (written <= 0) {
            return;  // nowhere left to show the text (closed, or full); the run goes on
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// A terminal has no tone of a chosen pitch; its bell stands in. Redirected
// output never gets the byte.
void tone(unsigned durationMs) {
    if (terminal.outputIsTerminal) {
        (void)!::write(STDOUT_FILENO, &kBell, 1);
    }
    sleepMs(static_cast<std::int32_t>(durationMs));
}

bool takeKeyPresses() {
    if (inputKindFound == InputKind::Lines) {
        return !terminalGivesLines() && drain(STDIN_FILENO);
    }
    if (inputKindFound == InputKind::Redirected) {
        return false;
    }
    if (!terminal.keyModeWanted || takeTerminal(true) != TerminalAccess::Foreground) {
        return false;
    }
    terminal.redrawDue = 0;
    drain(terminal.wakeRead);
    return drain(STDIN_FILENO, true);
}

TypedKey readTypedKey() { return keyDecoder.readKey(nextTerminalByte); }

// The open line is ASCII, so where it starts is known: its last row is the
// cursor's, also where it just filled that row's last column, as the
// terminal then keeps the cursor in that column until the next character.
void entryStarts(const std::string& openLine) {
    winsize size{};
    entryLine.startSaved = screenSize(size);
    if (!entryLine.startSaved) {
        return;
    }
    const auto columns = static_cast<unsigned>(openLine.size());
    const unsigned rowsAbove = columns > 0 ? (columns - 1) / size.ws_col : 0;
    drawFromStart("\r" + rowsUp(rowsAbove), rowsAbove, openLine);
}

void echo(const std::string& character, const std::string& line, unsigned mostColumns) {
    winsize size{};
    const unsigned rowsBelow = entryLine.startSaved && screenSize(size) ? rowsBelowFor(mostColumns, size) : 0;
    if (rowsBelow > entryLine.rowsBelow) {
        drawFromStart("\x1b" "8", rowsBelow, line);
        return;
    }
    write(character.data(), character.size());
}

// The line is no longer than the one shown, so it fits the rows kept for it.
bool rewriteOpenLine(const std::string& line) {
    if (!entryLine.startSaved) {
        return false;
    }
    const std::string rewrite = "\x1b" "8" "\x1b[J" + line;
    write(rewrite.data(), rewrite.size());
    return true;
}

// The longest line, a CR and the LF after it: a message's bytes past them
// could not change the entry. A terminal read as set may have MIN 0, where a
// read finds nothing at once: a byte is waited for first, and a read of
// nothing is the end only in line mode (Ctrl+D) or after a hang-up.
bool readInputPiece(std::vector<unsigned char>& piece) {
    static bool messageRead = false;
    if (inputSource == Source::Messages && messageRead) {
        return false;
    }
    messageRead = true;
    piece.resize(inputSource == Source::Messages ? kLongestInputLine + 2
                 : inputSource == Source::File   ? 4096
                                                 : 1);
    const bool terminalInput = inputKindFound == InputKind::Lines;
    for (;;) {
        short found = 0;
        if (terminalInput && !waitForTerminalInput(found)) {
            break;
        }
        const ssize_t got = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (got == 0 && terminalInput && (found & POLLHUP) == 0 && !terminalGivesLines()) {
            continue;
        }
        if (got >= 0) {
            piece.resize(static_cast<std::size_t>(got));
            return got > 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        waitUntilReady(STDIN_FILENO, POLLIN);  // left non-blocking by the caller
    }
    piece.clear();
    return false;
}

// A file's next byte is read where it is, a pipe's copied by tee(2) into a
// scratch pipe and a socket's peeked, so each stays in the input; a message
// socket has nothing after its first message.
bool nextInputByteIs(unsigned char expected, int timeoutMs) {
    if (inputSource == Source::Messages ||
        (waitUntilReady(STDIN_FILENO, POLLIN, timeoutMs) & POLLIN) == 0) {
        return false;
    }
    unsigned char byte = 0;
    ssize_t got = -1;
    int scratch[2];
    if (inputSource == Source::File) {
        got = pread(STDIN_FILENO, &byte, 1, lseek(STDIN_FILENO, 0, SEEK_CUR));
    } else if (inputSource == Source::Socket) {
        got = recv(STDIN_FILENO, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } else if (inputSource == Source::Pipe && pipe2(scratch, O_CLOEXEC) == 0) {
        got = tee(STDIN_FILENO, scratch[1], 1, SPLICE_F_NONBLOCK);
        if (got == 1 && ::read(scratch[0], &byte, 1) != 1) {
            got = -1;
        }
        ::close(scratch[0]);
        ::close(scratch[1]);
    }
    return got == 1 ? byte == expected : got != 0;
}

void giveBackInput(std::size_t count) {
    if (inputSource == Source::File && count > 0) {
        lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR);
    }
}

}  // namespace ConsolePlatform

namespace ProcessGuard {

bool start() {
    if (!occupyClosedStandardStreams()) {
        return false;
    }
    // Output that nobody reads any more (a reader that went away) is dropped
    // and the run goes on; the write's error is all that is left of it. A
    // write to the target that the file-size limit (ulimit -f) refuses fails
    // the same way, and the run reports it, instead of ending without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t handled = handlerMask();
    sigaddset(&handled, SIGTTOU);
    sigset_t callersMask;
    sigprocmask(SIG_BLOCK, &handled, &callersMask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&endingSignals(), signalNumber) == 1) {
            handleUnlessIgnored(signalNumber, endBySignal);
        }
    }
    for (const int signalNumber : kStoppingSignals) {
        handleUnlessIgnored(signalNumber, stopBySignal);
    }
    handleUnlessIgnored(SIGCONT, continueAfterStop);
    sigprocmask(SIG_SETMASK, &callersMask, nullptr);
    return true;
}

Hold::Hold() : taken_(true) {
    assert(!holdExists);
    holdExists = true;
    setKernelMask(SIG_BLOCK, heldSignals(), &maskBeforeHold);
}

Hold::~Hold() {
    setKernelMask(SIG_SETMASK, maskBeforeHold, nullptr);
    holdExists = false;
}

}  // namespace ProcessGuard

// Sleeps the whole of `durationMs`, however many signals come meanwhile.
void sleepMs(std::int32_t durationMs) {
    timespec remaining{durationMs / 1000, static_cast<long>(durationMs % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
