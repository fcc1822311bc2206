// The console on POSIX, and the process guard, whose signal handlers put the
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

// The user's terminal settings and the key mode made from them; the signal
// handlers read and change the flags.
struct TerminalState {
    termios saved{};
    termios keyMode{};  // as the terminal took it
    volatile std::sig_atomic_t inKeyMode = 0;
    // Key mode came back after the program was away: the entry is shown again.
    volatile std::sig_atomic_t redrawDue = 0;
    bool outputIsTerminal = false;
    volatile std::sig_atomic_t atLineStart = 1;
    // Wakes a wait on the terminal after a continue, or once the caller has gone.
    int wakeRead = -1;
    int wakeWrite = -1;
};
TerminalState terminal;

// The program reads only what poll() found, so MIN 1 never blocks it; it is
// for a shell left in key mode by SIGKILL, to which a MIN 0 read of nothing is
// the end of its input.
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

// A terminal with no foreground group (its session leader gone) is lost, as
// at a hang-up. Async-signal-safe.
enum class TerminalAccess { Foreground, Background, Lost };

TerminalAccess terminalAccess() {
    const int savedErrno = errno;
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    errno = savedErrno;
    return group <= 0             ? TerminalAccess::Lost
           : group != getpgrp()   ? TerminalAccess::Background
                                  : TerminalAccess::Foreground;
}

// No one has set the terminal since the program did. Async-signal-safe.
bool stillInOwnKeyMode() {
    termios current{};
    return tcgetattr(STDIN_FILENO, &current) == 0 &&
           current.c_iflag == terminal.keyMode.c_iflag &&
           current.c_oflag == terminal.keyMode.c_oflag &&
           current.c_cflag == terminal.keyMode.c_cflag &&
           current.c_lflag == terminal.keyMode.c_lflag &&
           std::memcmp(current.c_cc, terminal.keyMode.c_cc, sizeof current.c_cc) == 0;
}

// Puts the user's settings back, on a fresh line, from the foreground, or on
// a lost terminal that no one has set since; a program moved away unseen
// leaves the terminal to its new owner, and one moved between the look and the
// change is stopped by SIGTTOU. Async-signal-safe.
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

// Keeps the handlers from seeing the terminal state half-changed; SIGTTOU
// must still stop a change made from the background.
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

// Enters key mode (Keys input) where the program is in the foreground,
// unless it holds already (a shell resets the terminal while the program is
// stopped); the settings found are the ones to put back.
TerminalAccess takeTerminal(bool redrawAfterSwitch) {
    const HandlersHeld held;
    const TerminalAccess now = terminalAccess();
    termios current{};
    if (now != TerminalAccess::Foreground || tcgetattr(STDIN_FILENO, &current) != 0 ||
        (terminal.inKeyMode && isKeyMode(current))) {
        return now;
    }
    terminal.inKeyMode = 0;  // no handler puts back half-saved settings
    terminal.saved = current;
    terminal.keyMode = keyModeFrom(current);
    terminal.inKeyMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal.keyMode) != 0) {
        terminal.inKeyMode = 0;  // refused: in the background after all, or stopped meanwhile
        return now;
    }
    // Set again also where a SIGTTOU's handler cleared the flag meanwhile.
    tcgetattr(STDIN_FILENO, &terminal.keyMode);
    terminal.inKeyMode = 1;
    if (redrawAfterSwitch) {
        terminal.redrawDue = 1;
    }
    return now;
}

// Takes every byte waiting on `fd` without waiting; true when there was one.
// With `foregroundOnly`, nothing is taken while the program is away.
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

// What is left of a wait of `timeoutMs` (0 or more) begun at `startedMs`.
int remainingMs(int timeoutMs, long long startedMs) {
    const long long left = timeoutMs - (nowMs() - startedMs);
    return left > 0 ? static_cast<int>(left) : 0;
}

// In the background a read of no bytes stops the program (SIGTTIN) until
// `fg`; false where it fails with EIO instead (an orphaned group, or SIGTTIN
// ignored), as no read ever will succeed. The next wait on the terminal
// drains what the stop and its continuing wrote to the wake pipe.
bool waitForTheTerminal() {
    char none = 0;
    return ::read(STDIN_FILENO, &none, 0) == 0;
}

// A wait without limit looks this often whether the terminal is lost, which
// sends nothing where the caller ignores SIGHUP.
constexpr int kTerminalLookMs = 1000;

// One wait of up to `timeoutMs` on the terminal and the wake pipe: poll()'s
// result, the terminal's events in `found`, and whether a wake came, which is
// then drained.
int pollTerminalOrWake(int timeoutMs, short& found, bool& woken) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
    const int ready = poll(watched, 2, timeoutMs);
    found = watched[0].revents;
    woken = (watched[1].revents & POLLIN) != 0;
    if (woken) {
        drain(terminal.wakeRead);
    }
    return ready;
}

// Returned by the reads below for a look at the terminal again.
constexpr int kNoInputNow = -3;

// The byte that poll() found with `events`: kNoInputNow when there is none
// after all (a stop, another reader), kNoByte when none will come.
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

// A byte within `timeoutMs`, kNoByte (none in time, a hang-up), or
// kNoInputNow after a wake, a signal, or the time up where `lookAgain`.
int pollForByte(int timeoutMs, bool lookAgain) {
    short found = 0;
    bool woken = false;
    const int ready = pollTerminalOrWake(timeoutMs, found, woken);
    if ((ready < 0 && errno == EINTR) || (ready == 0 && lookAgain) || woken) {
        return kNoInputNow;
    }
    if (ready <= 0 || (found & POLLIN) == 0) {
        return KeyDecoder::kNoByte;  // the time up, or hung up: nothing more to give
    }
    return readTerminalByte(found);
}

// The key decoder's source: read only in the foreground in key mode; a wait
// without limit gives kWoken once the terminal is the program's again.
int nextTerminalByte(int timeoutMs) {
    const long long startedMs = nowMs();
    for (;;) {
        const int leftMs = timeoutMs < 0 ? kTerminalLookMs : remainingMs(timeoutMs, startedMs);
        const TerminalAccess now = takeTerminal(true);
        if (now == TerminalAccess::Lost) {
            return KeyDecoder::kNoByte;
        }
        if (now == TerminalAccess::Background) {
            // The rest of a sequence does not come from the background.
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

// The catchable signals whose default ends the program, besides the
// real-time range; SIGPIPE and SIGXFSZ are ignored instead. glibc's own 32
// and 33 take no handler: only the hold keeps them off.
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

constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

const sigset_t& endingSignals() {
    static const sigset_t set = [] {
        sigset_t built;
        sigemptyset(&built);
        for (const int signalNumber : kFixedEndingSignals) {
            sigaddset(&built, signalNumber);
        }
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
            sigaddset(&built, signalNumber);
        }
        return built;
    }();
    return set;
}

// Every handled signal but SIGTTOU, which must stop a handler that puts the
// terminal back from the background.
sigset_t handlerMask() {
    sigset_t mask = endingSignals();
    for (const int signalNumber : kStoppingSignals) {
        sigaddset(&mask, signalNumber);
    }
    sigaddset(&mask, SIGCONT);
    sigdelset(&mask, SIGTTOU);
    return mask;
}

// Every handler restarts the call it interrupts (but the one the lock wait
// puts in for itself), so EINTR reaches only the calls the kernel never
// restarts: poll(), nanosleep() and a socket read under a receive timeout.
void setAction(int signalNumber, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handlerMask();
    action.sa_flags = SA_RESTART | (signalNumber == SIGTTOU ? SA_NODEFER : 0);
    sigaction(signalNumber, &action, previous);
}

// Puts the terminal back and raises the signal again at its default, taken
// when the handler returns: the exit status and any core dump are its own.
void endBySignal(int signalNumber) {
    restoreTerminal();
    setAction(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Wakes the program's own flow, which then looks at the terminal again.
// Async-signal-safe.
void wakeTheWait() {
    const int savedErrno = errno;
    const char wake = 'w';
    (void)!::write(terminal.wakeWrite, &wake, 1);
    errno = savedErrno;
}

void continueAfterStop(int /*signalNumber*/) { wakeTheWait(); }

// The terminal goes back to the user and the program stops (unless its group
// is orphaned) until continued.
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
    wakeTheWait();
    errno = savedErrno;
}

// A signal the caller ignores (nohup, a background job) stays ignored. The
// caller blocks the signals meanwhile.
void handleUnlessIgnored(int signalNumber, void (*handler)(int)) {
    struct sigaction previous {};
    setAction(signalNumber, handler, &previous);
    if (previous.sa_handler == SIG_IGN) {
        sigaction(signalNumber, &previous, nullptr);
    }
}

// A run on a terminal it does not control (su, setsid) gets no hang-up when
// Ctrl+C ends its caller: it ends with the caller instead of reading beside
// the shell.
struct CallerWatch {
    pid_t parent = 0;
    bool hangUpEnds = false;  // SIGHUP neither ignored nor blocked
    volatile std::sig_atomic_t gone = 0;  // the entry reads as ended
};
CallerWatch caller;

// The parent of an orphan; one that has it from the start is an orphan already.
constexpr pid_t kInit = 1;

// SIGHUP where the caller left it to end the program, else the end of the
// input. Async-signal-safe.
void endAsAtAHangUp() {
    if (caller.hangUpEnds) {
        std::raise(SIGHUP);
        return;
    }
    caller.gone = 1;
    wakeTheWait();
}

// The death signal comes when the caller's thread ends (its process gone, or
// not: a threaded caller); sent by anyone else it ends the program.
void endWithTheCaller(int signalNumber, siginfo_t* info, void* /*context*/) {
    if (getppid() == caller.parent && info->si_pid != caller.parent) {
        endBySignal(signalNumber);
        return;
    }
    endAsAtAHangUp();
}

// The highest real-time signal the caller does not ignore; 0 for none.
int ownDeathSignal() {
    for (int signalNumber = SIGRTMAX; signalNumber >= SIGRTMIN; --signalNumber) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == endBySignal) {
            return signalNumber;
        }
    }
    return 0;
}

// The parent is looked at after asking, for a caller gone before that.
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

// Whether the caller is in the foreground of its terminal, as the kernel
// tells in /proc/PID/stat: its group (the 5th field) is the terminal's
// foreground group (the 8th), both read past the last ')', as the command
// name before it may hold any byte. For a caller without a terminal (-1), as
// the shell that su -c runs, the nearest of its own callers with one answers.
// True where the kernel cannot tell: no /proc, or no caller with a terminal.
bool callerInForeground() {
    pid_t process = caller.parent;
    while (process > kInit) {
        const std::string path = "/proc/" + std::to_string(process) + "/stat";
        char text[512];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
        if (fd >= 0) {
            ::close(fd);
        }
        text[got > 0 ? got : 0] = '\0';
        const char* const nameEnd = std::strrchr(text, ')');
        int group = 0;
        int foregroundGroup = -1;
        if (nameEnd == nullptr ||
            std::sscanf(nameEnd + 1, " %*c %d %d %*d %*d %d", &process, &group, &foregroundGroup) != 3) {
            return true;
        }
        if (foregroundGroup != -1) {
            return group == foregroundGroup;
        }
    }
    return true;
}

// Waits for Lines input, which comes before a wake that came with it, and
// takes it only while the caller is in the foreground: keys typed at the
// caller's shell meanwhile are the shell's. False once the caller has gone.
bool waitForTerminalInput(short& found) {
    for (;;) {
        if (caller.gone) {
            return false;
        }
        bool woken = false;
        if (pollTerminalOrWake(-1, found, woken) > 0 && found != 0) {
            if (callerInForeground()) {
                return true;
            }
            // The input is left to the shell; only a wake cuts short the time to the next look.
            pollfd wake{terminal.wakeRead, POLLIN, 0};
            poll(&wake, 1, kTerminalLookMs);
        }
    }
}

// A closed standard stream would give its number to the target file, and the
// console would write into the game.
bool occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open by now, so a new descriptor gets this number.
        if (fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

// glibc's sigprocmask leaves out its own 32 and 33, so the hold asks the
// kernel itself (one thread, whose mask this is).
constexpr int kKernelSignals = 64;
constexpr int kWordBits = static_cast<int>(8 * sizeof(unsigned long));
struct KernelSignalSet {
    unsigned long words[kKernelSignals / kWordBits];
};

// The kernel's real-time signals below SIGRTMIN are glibc's.
constexpr int kFirstKernelRealTimeSignal = 32;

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

// The entry's line start, saved on the terminal (DECSC), with `rowsBelow`
// rows under it kept clear of the screen's bottom, so that a line no longer
// never scrolls and the saved start stays true.
struct EntryLine {
    bool startSaved;
    unsigned rowsBelow;
};
EntryLine entryLine{false, 0};

// A terminal that gives its width; its height may be unknown (0), as after
// `stty cols` alone.
bool screenSize(winsize& size) {
    return terminal.outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 1;
}

std::string rowsUp(unsigned rows) { return rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : std::string(); }

// The rows below its first that a line of at most `columns` columns can
// take, no more than the screen has where its height is known: a row holds
// all its columns but the last, which a wide character may leave empty (on a
// screen one column wide, a row holds one).
unsigned rowsBelowFor(unsigned columns, const winsize& size) {
    const unsigned width = size.ws_col;
    const unsigned held = width > 1 ? width - 1 : 1;
    const unsigned rows = columns <= width ? 1 : (columns + held - 1) / held;
    return (size.ws_row > 0 ? std::min(rows, unsigned{size.ws_row}) : rows) - 1;
}

// From the line's start (`toStart`), line feeds scroll `rows` rows clear and
// the cursor goes back up; there the start is saved and `line` written.
void drawFromStart(const std::string& toStart, unsigned rows, const std::string& line) {
    entryLine.rowsBelow = rows;
    const std::string text = toStart + std::string(rows, '\n') + rowsUp(rows) + "\x1b" "7" + line;
    ConsolePlatform::write(text.data(), text.size());
}

ConsolePlatform::InputKind inputKindFound = ConsolePlatform::InputKind::Redirected;

// How redirected input is read and its next byte looked at.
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
constexpr char kUtf8Codeset[] = "UTF-8";

// The terminal's encoding from LC_CTYPE; UTF-8 and the C locale read as
// UTF-8. The locale goes back to "C" at once: the entry rules read bytes.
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

// One switched off, or not ASCII, is none.
int editingCharacter(const termios& settings, int which) {
    const cc_t character = settings.c_cc[which];
    return character == _POSIX_VDISABLE || character >= 0x80 ? KeyDecoder::kNoByte : character;
}

// For a stream the caller left non-blocking, where "nothing yet" is not the
// end; -1 waits without limit. Returns what poll() found.
short waitUntilReady(int fd, short events, int timeoutMs = -1) {
    pollfd watched{fd, events, 0};
    while (poll(&watched, 1, timeoutMs) < 0 && errno == EINTR) {
    }
    return watched.revents;
}

bool terminalGivesLines() {
    termios settings{};
    return tcgetattr(STDIN_FILENO, &settings) != 0 || (settings.c_lflag & ICANON) != 0;
}

// Until the console opens, every signal keeps the caller's action: nothing
// is there to put back, and a signal at its default still ends a look that a
// file system that stops answering holds in the kernel. A signal the caller
// ignores (nohup, a background job) stays ignored.
void handleEndingAndStoppingSignals() {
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
}

}  // namespace

namespace ConsolePlatform {

void open() {
    handleEndingAndStoppingSignals();
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {  // not a terminal
        inputSource = sourceOf(STDIN_FILENO);
        return;
    }
    learnTerminalEncoding();
    keyDecoder.setEditingCharacters(editingCharacter(settings, VKILL), editingCharacter(settings, VWERASE));
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        terminal.wakeRead = wake[0];
        terminal.wakeWrite = wake[1];
    }
    // Only the controlling terminal is the program's to set (tcgetpgrp()
    // fails for any other: setsid, su -c).
    if (terminal.wakeRead >= 0 && tcgetpgrp(STDIN_FILENO) >= 0) {
        inputKindFound = InputKind::Keys;
        takeTerminal(false);
    } else {
        inputKindFound = InputKind::Lines;
        endWithTheCallerWhenItEnds();
    }
}

void close() {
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

// The terminal's bell; redirected output never gets the byte.
void tone(unsigned durationMs) {
    if (terminal.outputIsTerminal) {
        (void)!::write(STDOUT_FILENO, &kBell, 1);
    }
    sleepMs(static_cast<std::int32_t>(durationMs));
}

bool takeKeyPresses() {
    if (inputKindFound == InputKind::Lines) {
        return !terminalGivesLines() && callerInForeground() && drain(STDIN_FILENO);
    }
    if (inputKindFound == InputKind::Redirected || takeTerminal(true) != TerminalAccess::Foreground) {
        return false;
    }
    terminal.redrawDue = 0;
    drain(terminal.wakeRead);
    return drain(STDIN_FILENO, true);
}

TypedKey readTypedKey() { return keyDecoder.readKey(nextTerminalByte); }

// The open line is ASCII, so its rows are known: the last is the cursor's,
// also where it just filled that row (the cursor waits in the last column).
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

// A message holds at most the longest line and its CR LF. A terminal read as
// set may have MIN 0: a read of nothing is its end only in line mode (Ctrl+D)
// or after a hang-up.
bool readInputPiece(std::vector<unsigned char>& piece) {
    static bool messageRead = false;
    if (inputSource == Source::Messages && messageRead) {
        piece.clear();
        return true;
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
            return true;
        }
        if (errno == EINTR) {
            continue;  // a socket's receive timeout keeps its read from restarting
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        waitUntilReady(STDIN_FILENO, POLLIN);  // left non-blocking by the caller
    }
    piece.clear();
    return false;
}

// The byte stays in the input: a file's is read where it is, a pipe's copied
// by tee(2), a socket's peeked.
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
    // A write that no one reads, or past ulimit -f, fails instead; the run
    // reports a failed write to the target.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

Hold::Hold() {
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
