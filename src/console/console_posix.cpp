// The console on POSIX, with everything that touches the terminal or the
// process as a whole: text to standard output, the terminal bell for the
// tone, the terminal in key mode with job control, input as the terminal or
// the redirection gives it, the standard streams, and the one list of the
// signals that end or stop the program, whose handlers put the terminal back.
#include "console_platform.h"

#include "console_dialogue.h"
#include "display_width.h"
#include "key_decoder.h"
#include "process_guard.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <bitset>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

// ---- The terminal in key mode ----

// The user's terminal settings, and what the program is doing with them. The
// signal handlers read and change these, hence the flags' type.
struct TerminalState {
    termios saved{};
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

// Whether the program may use its controlling terminal now. A terminal that
// stops being its controlling terminal (the session ended) is as good as
// hung up. Async-signal-safe.
enum class TerminalAccess { Foreground, Background, Lost };

TerminalAccess terminalAccess() {
    const int savedErrno = errno;
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    TerminalAccess access = TerminalAccess::Foreground;
    if (group < 0) {
        access = TerminalAccess::Lost;
    } else if (group != getpgrp()) {
        access = TerminalAccess::Background;
    }
    errno = savedErrno;
    return access;
}

// Puts the user's settings back, on a fresh line, if the program still has
// the terminal. A program that has lost the foreground without being told
// (SIGSTOP, then continued in the background) leaves the terminal alone:
// whoever has it now has set it as they want it. SIGTTOU is never held back
// here, so that a program moved to the background between the look and the
// change is stopped by the terminal instead of changing it.
// Async-signal-safe.
void restoreTerminal() {
    if (!terminal.inKeyMode) {
        return;
    }
    if (terminalAccess() == TerminalAccess::Foreground) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        if (terminal.outputIsTerminal && !terminal.atLineStart) {
            (void)!::write(STDOUT_FILENO, "\r\n", 2);
            terminal.atLineStart = 1;
        }
    }
    terminal.inKeyMode = 0;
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
    const termios keyMode = keyModeFrom(current);
    terminal.inKeyMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) != 0) {
        terminal.inKeyMode = 0;  // refused: in the background after all, or stopped meanwhile
        return now;
    }
    // Changed, also where a SIGTTOU's handler saw the program away meanwhile.
    terminal.inKeyMode = 1;
    if (redrawAfterSwitch) {
        terminal.redrawDue = 1;
    }
    return now;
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
    const bool mayWait = ::read(STDIN_FILENO, &none, 0) == 0;
    drainWakePipe();  // what the stop and its continuing wrote
    return mayWait;
}

// Takes every byte of standard input that is waiting, without waiting for
// more: true when there was one. With `foregroundOnly`, nothing is taken
// while the program is away from its terminal.
bool drainInput(bool foregroundOnly) {
    bool taken = false;
    unsigned char waiting[64];
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0 &&
           (!foregroundOnly || terminalAccess() == TerminalAccess::Foreground) &&
           ::read(STDIN_FILENO, waiting, sizeof waiting) > 0) {
        taken = true;
    }
    return taken;
}

// The terminal's bytes as the key decoder reads them. A read waits until the
// program is in the foreground with the terminal in key mode; one that waits
// without limit gives kWoken once the program has the terminal again after it
// was away (stopped, or in the background), so the entry can be shown again.
// The end of the input (a hang-up, a read error, and a terminal that refuses
// every read, as it does to a process group orphaned in the background) is
// kNoByte.
class TerminalReader : public ByteReader {
public:
    int next(int timeoutMs) override {
        const long long startedMs = nowMs();
        for (;;) {
            const int leftMs = remainingMs(timeoutMs, startedMs);
            const TerminalAccess now = takeTerminal(true);
            if (now == TerminalAccess::Lost) {
                return kNoByte;
            }
            if (now == TerminalAccess::Background) {
                // The rest of a sequence does not come from the background,
                // and a terminal that refuses the wait is as at a hang-up.
                if (timeoutMs >= 0 || !waitForTheTerminal()) {
                    return kNoByte;
                }
                continue;
            }
            if (timeoutMs < 0 && terminal.redrawDue) {
                terminal.redrawDue = 0;
                return kWoken;
            }
            const int byte = pollForByte(leftMs);
            if (byte != kNoInputNow) {
                return byte;
            }
        }
    }

private:
    static constexpr int kNoInputNow = -3;

    // Waits up to `timeoutMs` for the terminal or the wake pipe: a byte,
    // kNoByte when none came in time or the terminal hung up, kNoInputNow to
    // look at the terminal again.
    static int pollForByte(int timeoutMs) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
        const int ready = poll(watched, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            return kNoInputNow;
        }
        if (ready <= 0) {
            return kNoByte;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            drainWakePipe();
            return kNoInputNow;
        }
        if ((watched[0].revents & POLLIN) == 0) {
            return kNoByte;  // hung up: nothing more to give
        }
        return readByte(watched[0].revents);
    }

    // A byte of the terminal that poll() found readable with `events`:
    // kNoInputNow when there is none after all (the program was stopped in
    // the read, or another reader took it), kNoByte when the terminal cannot
    // be read any more.
    static int readByte(short events) {
        if (terminalAccess() != TerminalAccess::Foreground) {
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
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNoInputNow : kNoByte;
    }
};
TerminalReader terminalReader;

// Only the program's controlling terminal is taken: tcgetpgrp() answers
// ENOTTY for any other terminal (one of another session, or any terminal
// when the program has none, under setsid or su -c). The signal handlers are
// in place from the start, so no moment passes with the terminal changed and
// a signal able to end the program without putting it back. A program
// started in the background enters key mode once it is in the foreground.
// False, and nothing taken, when the terminal is not the controlling one.
bool beginKeyMode() {
    termios settings{};
    int ends[2];
    if (tcgetpgrp(STDIN_FILENO) < 0 || tcgetattr(STDIN_FILENO, &settings) != 0 ||
        pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    terminal.wakeRead = ends[0];
    terminal.wakeWrite = ends[1];
    terminal.keyModeWanted = 1;
    takeTerminal(false);
    return true;
}

// ---- The signals that end or stop the program ----

// The signals whose default action ends the program and that can be caught,
// the real-time ones (SIGRTMIN to SIGRTMAX, known only at run time) aside.
// SIGPIPE and SIGXFSZ end it too, but are ignored: see start(). The two
// real-time signals below SIGRTMIN that glibc keeps for itself (32 and 33)
// end the program as well, but glibc refuses any handler for them: the hold
// blocks them all the same (see heldSignals()), but sent while the entry is
// typed or in the pause they end the program with the terminal left in key
// mode.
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

// What waits while a handler runs: the other handled signals, but never
// SIGTTOU, not even while its own handler runs (SA_NODEFER). A handler may
// put the terminal back, and a program that is in the background by then
// must be stopped by the SIGTTOU that the terminal sends it, not left free
// to change a terminal that another job holds.
sigset_t handlerMask() {
    sigset_t mask = endingSignals();
    for (const int signalNumber : kStoppingSignals) {
        sigaddset(&mask, signalNumber);
    }
    sigaddset(&mask, SIGCONT);
    sigdelset(&mask, SIGTTOU);
    return mask;
}

// The one way a handler is set: every handler with the same mask, SIGTTOU's
// never deferred, and a call that a handler interrupted restarted (poll and
// nanosleep never are, and handle EINTR themselves). `previous`, when given,
// receives what was there.
void setAction(int signalNumber, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handlerMask();
    action.sa_flags = SA_RESTART | (signalNumber == SIGTTOU ? SA_NODEFER : 0);
    sigaction(signalNumber, &action, previous);
}

// Puts the terminal back, then lets the signal do what it would have done:
// raised again with its default action, it is delivered when this handler
// returns, so the exit status and any core dump are the signal's own. A fault
// (SIGSEGV and the like) happens again when the handler returns, and the
// default action takes it.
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

// Ctrl+Z, or a read or terminal change from the background: the user gets
// the terminal back as they had it, and the program stops until it is
// continued. An orphaned process group is not stopped; the run goes on.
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

// Installs `handler` unless the caller has set the signal to be ignored (as a
// shell does for a background job, or nohup for SIGHUP): that is put back at
// once. The caller blocks the signals meanwhile, so an ignored signal that
// arrives in between is still ignored (putting SIG_IGN back discards it).
void handleUnlessIgnored(int signalNumber, void (*handler)(int)) {
    struct sigaction previous {};
    setAction(signalNumber, handler, &previous);
    if (previous.sa_handler == SIG_IGN) {
        sigaction(signalNumber, &previous, nullptr);
    }
}

// A caller may start the program with standard input, output or error
// closed. The lowest free descriptor would then be the target file's, and the
// console text would be written into the game, or the entry read from it.
bool occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open by now, so a new descriptor gets this number.
        if (fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

// The signal set as the kernel's rt_sigprocmask takes it: signals 1 to 64,
// one bit each, in words of the kernel's own size and order. glibc's
// sigprocmask leaves out the two real-time signals it keeps for itself (32
// and 33, below its SIGRTMIN), so the hold blocks through the system call
// itself; the program runs one thread, whose mask this is.
constexpr int kKernelSignals = 64;
constexpr int kWordBits = static_cast<int>(8 * sizeof(unsigned long));
struct KernelSignalSet {
    unsigned long words[kKernelSignals / kWordBits];
};

// The real-time signals start at 32 in the kernel; those below SIGRTMIN are
// the C library's own.
constexpr int kFirstKernelRealTimeSignal = 32;

// Every ending signal, and the C library's real-time ones, which end the
// program too by default (it sets no handler for them in a program of one
// thread).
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

// ---- Input as the terminal or the redirection gives it ----

constexpr char kBell = '\a';

ConsolePlatform::InputKind inputKindFound = ConsolePlatform::InputKind::Redirected;

// Redirected input that can be read back: a regular file.
bool inputSeekable = false;

// What other redirected input is, for looking at its next byte.
enum class RedirectedSource { Pipe, Socket, Other };
RedirectedSource redirectedSource = RedirectedSource::Other;

KeyDecoder keyDecoder;

// The C locale's character set, which says nothing of the terminal's.
constexpr char kAsciiCodeset[] = "ANSI_X3.4-1968";

// Tells the key decoder the terminal's encoding, as the user's locale
// (LC_CTYPE) gives it: a single-byte character set makes each byte a
// character of one column, and its controls are skipped; UTF-8 and anything
// else are read as UTF-8, as most terminals send it also where no locale is
// set. The locale is set back to "C" at once, so that nothing else the
// program does depends on it: the entry rules read bytes.
void learnTerminalEncoding() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return;
    }
    if (MB_CUR_MAX == 1 && std::strcmp(nl_langinfo(CODESET), kAsciiCodeset) != 0) {
        std::bitset<256> shownBytes;
        for (int byte = 0; byte < 256; ++byte) {
            const std::wint_t character = std::btowc(byte);
            shownBytes[static_cast<std::size_t>(byte)] =
                character != WEOF && !isNotShown(static_cast<std::uint32_t>(character));
        }
        keyDecoder.setSingleByte(shownBytes);
    }
    std::setlocale(LC_CTYPE, "C");
}

// The terminal's kill and word-erase characters, as its settings have them
// (Ctrl+U and Ctrl+W unless the user chose others); one that is switched off,
// or not an ASCII byte, is none.
int editingCharacter(const termios& settings, int which) {
    const cc_t character = settings.c_cc[which];
    return character == _POSIX_VDISABLE || character >= 0x80 ? ByteReader::kNoByte : character;
}

void learnEditingCharacters() {
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
        keyDecoder.setEditingCharacters(editingCharacter(settings, VKILL),
                                        editingCharacter(settings, VWERASE));
    }
}

// Waits until `fd` can be read or written: for a stream that the caller left
// in non-blocking mode, where "nothing yet" is not the end. Returns what
// poll() found.
short waitUntilReady(int fd, short events) {
    pollfd watched{fd, events, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    return watched.revents;
}

// Lines input: whether the terminal, as it is set now, hands over a line at
// a time (line mode) rather than each key as it comes.
bool terminalGivesLines() {
    termios settings{};
    return tcgetattr(STDIN_FILENO, &settings) != 0 || (settings.c_lflag & ICANON) != 0;
}

// True when a byte of the input can be read without waiting for it, or
// arrives within `timeoutMs`; false also at the end of the input.
bool inputByteArrives(int timeoutMs) {
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&watched, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;  // a stop and continue: waiting a little longer does no harm
        }
        return ready > 0 && (watched.revents & POLLIN) != 0;
    }
}

// What a look at the next byte found: `got` is 1 when it is `byte`, 0 at
// the end of the input, and anything else when it could not be seen.
ConsolePlatform::InputPeek peekResult(ssize_t got, unsigned char byte) {
    using Kind = ConsolePlatform::InputPeek::Kind;
    if (got == 1) {
        return {Kind::Byte, byte};
    }
    return {got == 0 ? Kind::Nothing : Kind::Unseen, 0};
}

// A pipe's next byte, copied into a scratch pipe with tee(2), which leaves it
// in the input, and read from there. No writer left and nothing in the pipe
// is its end; a failure leaves the byte to be read.
ConsolePlatform::InputPeek peekPipe() {
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0) {
        return peekResult(-1, 0);
    }
    ssize_t copied = tee(STDIN_FILENO, scratch[1], 1, SPLICE_F_NONBLOCK);
    unsigned char byte = 0;
    if (copied == 1 && ::read(scratch[0], &byte, 1) != 1) {
        copied = -1;
    }
    ::close(scratch[0]);
    ::close(scratch[1]);
    return peekResult(copied, byte);
}

ConsolePlatform::InputPeek peekSocket() {
    unsigned char byte = 0;
    const ssize_t got = recv(STDIN_FILENO, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peekResult(got, byte);
}

}  // namespace

namespace ConsolePlatform {

void open() {
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (isatty(STDIN_FILENO) == 1) {
        learnTerminalEncoding();
        learnEditingCharacters();
        inputKindFound = beginKeyMode() ? InputKind::Keys : InputKind::Lines;
    } else {
        struct stat status {};
        const bool known = fstat(STDIN_FILENO, &status) == 0;
        inputSeekable = known && S_ISREG(status.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
        redirectedSource = known && S_ISFIFO(status.st_mode)   ? RedirectedSource::Pipe
                           : known && S_ISSOCK(status.st_mode) ? RedirectedSource::Socket
                                                               : RedirectedSource::Other;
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
        return !terminalGivesLines() && drainInput(false);
    }
    if (inputKindFound == InputKind::Redirected) {
        return false;
    }
    const bool readAhead = keyDecoder.dropReadAhead();
    if (!terminal.keyModeWanted || takeTerminal(true) != TerminalAccess::Foreground) {
        return readAhead;
    }
    terminal.redrawDue = 0;
    drainWakePipe();
    return drainInput(true) || readAhead;
}

TypedKey readTypedKey() { return keyDecoder.readKey(terminalReader); }

void echo(const std::string& character) { write(character.data(), character.size()); }

void eraseBack(unsigned columns) {
    const std::string erase = backspaceErase(columns);
    write(erase.data(), erase.size());
}

unsigned screenColumns() {
    winsize size{};
    if (!terminal.outputIsTerminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

// To the line's first column (a cursor that has just filled the last column
// of a row is still on that row), up to its first row, and clear to the end
// of the screen.
void clearOpenLine(unsigned cursorRow, bool /*atRightMargin*/) {
    std::string clear = "\r";
    if (cursorRow > 0) {
        clear += "\x1b[" + std::to_string(cursorRow) + "A";
    }
    clear += "\x1b[J";
    write(clear.data(), clear.size());
}

bool inputCanBeGivenBack() { return inputSeekable; }

// A terminal read as it is set may hand over each key with no minimum
// (MIN 0), where a read finds nothing at once: a byte is waited for first,
// and a read that then finds none (another reader took it) is not the end.
// In line mode a read of nothing is the end (Ctrl+D), as it is after a
// hang-up.
std::size_t readInput(unsigned char* buffer, std::size_t wanted) {
    for (;;) {
        const bool terminalInput = inputKindFound == InputKind::Lines;
        const short found = terminalInput ? waitUntilReady(STDIN_FILENO, POLLIN) : short{0};
        const ssize_t got = ::read(STDIN_FILENO, buffer, wanted);
        if (got == 0 && terminalInput && (found & POLLHUP) == 0 && !terminalGivesLines()) {
            continue;
        }
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return 0;
        }
        waitUntilReady(STDIN_FILENO, POLLIN);  // left non-blocking by the caller
    }
}

void giveBackInput(std::size_t count) {
    lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR);
}

InputPeek peekInput(int timeoutMs) {
    if (!inputByteArrives(timeoutMs)) {
        return {InputPeek::Kind::Nothing, 0};
    }
    switch (redirectedSource) {
    case RedirectedSource::Pipe:
        return peekPipe();
    case RedirectedSource::Socket:
        return peekSocket();
    case RedirectedSource::Other:
        break;
    }
    return {InputPeek::Kind::Unseen, 0};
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
