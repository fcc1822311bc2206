// The console on a POSIX terminal. While the dialogue runs, the terminal is
// switched out of line mode and echo ("key mode"), so that the line editor
// sees every key and a key pressed during the pause is taken at once instead
// of being echoed. Signals keep their meaning: Ctrl+C still ends the program
// at once and Ctrl+Z still stops it. The user's settings are put back on
// every way out and whenever the program stops; key mode comes back when it
// continues in the foreground.
#include "console_platform.h"

#include "display_width.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>

namespace {

constexpr char kBell = '\a';
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEndOfTransmission = 0x04;  // Ctrl+D
constexpr unsigned char kDelete = 0x7F;
// How long the rest of an escape sequence or of a multi-byte character may
// take to arrive after its first byte.
constexpr int kSequenceGapMs = 30;

// The signals that end the program by default and can be caught, then those
// that stop it, and the one that continues it.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,  SIGABRT,
                                   SIGTSTP, SIGTTIN,   SIGTTOU, SIGCONT};
constexpr std::size_t kHandledCount = std::size(kHandledSignals);

// The terminal settings the user has, and whether the terminal is in key mode
// now. The signal handlers read and change them, hence the flags' type.
struct TerminalState {
    termios saved{};
    volatile std::sig_atomic_t changed = 0;
    // The dialogue runs: the terminal belongs in key mode whenever the
    // program is in the foreground.
    volatile std::sig_atomic_t wanted = 0;
    // Output goes to the terminal and its last byte ended a line.
    bool outputIsTerminal = false;
    volatile std::sig_atomic_t atLineStart = 1;
    // Written to when key mode came back after a stop, so that a wait for a
    // key wakes and the entry is shown again.
    int wakeRead = -1;
    int wakeWrite = -1;
    struct sigaction previousActions[kHandledCount]{};
    bool handled[kHandledCount]{};
};
TerminalState terminal;

bool interactive = false;

// A byte read ahead while looking at a sequence that turned out shorter.
int pushedBackByte = -1;

// Redirected input that can be read back: a regular file.
bool inputSeekable = false;

termios keyModeFrom(const termios& settings) {
    termios keyMode = settings;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = 0;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

void restoreTerminal() {
    if (terminal.changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        terminal.changed = 0;
    }
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Switches to key mode from `settings`, which become the ones to put back.
// Async-signal-safe.
bool switchToKeyMode(const termios& settings) {
    terminal.saved = settings;
    const termios keyMode = keyModeFrom(settings);
    terminal.changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) != 0) {
        terminal.changed = 0;
        return false;
    }
    return true;
}

// Enters key mode from the settings the terminal has now, if the dialogue
// wants it, the program is in the foreground, and the terminal is not in key
// mode already (a shell may have put its own settings back while the program
// was stopped). Used from signal handlers: async-signal-safe calls only.
void resumeKeyMode() {
    if (!terminal.wanted || !inForeground()) {
        return;
    }
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0) {
        return;
    }
    if ((terminal.changed && (current.c_lflag & (ICANON | ECHO)) == 0) ||
        !switchToKeyMode(current)) {
        return;
    }
    const char wake = 'r';
    (void)!::write(terminal.wakeWrite, &wake, 1);
}

void setAction(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int other : kHandledSignals) {
        sigaddset(&action.sa_mask, other);
    }
    sigaction(signalNumber, &action, nullptr);
}

// Puts the terminal back, then lets the signal do what it would have done.
void restoreAndEnd(int signalNumber) {
    restoreTerminal();
    setAction(signalNumber, SIG_DFL);
    std::raise(signalNumber);  // delivered, and fatal, when the handler returns
}

// Ctrl+Z, or a read or terminal change from the background: the user gets
// the terminal back as they had it, on a fresh line, and the program stops.
void restoreAndStop(int signalNumber) {
    const int savedErrno = errno;
    if (terminal.changed) {
        restoreTerminal();
        if (terminal.outputIsTerminal && !terminal.atLineStart) {
            (void)!::write(STDOUT_FILENO, "\r\n", 2);
            terminal.atLineStart = 1;
        }
    }
    setAction(signalNumber, SIG_DFL);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, signalNumber);
    sigprocmask(SIG_UNBLOCK, &stopping, nullptr);
    std::raise(signalNumber);  // the program stops here until it is continued
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    setAction(signalNumber, restoreAndStop);
    // An orphaned process group is not stopped; the dialogue goes on at once.
    resumeKeyMode();
    errno = savedErrno;
}

void resumeAfterStop(int /*signalNumber*/) {
    const int savedErrno = errno;
    resumeKeyMode();
    errno = savedErrno;
}

// What the program does on each handled signal.
void (*handlerFor(int signalNumber))(int) {
    switch (signalNumber) {
    case SIGTSTP: case SIGTTIN: case SIGTTOU:
        return restoreAndStop;
    case SIGCONT:
        return resumeAfterStop;
    default:
        return restoreAndEnd;
    }
}

// Handlers for the signals that end or stop the program, except those the
// caller has set to be ignored: they stay ignored.
void installSignalHandlers() {
    for (std::size_t i = 0; i < kHandledCount; ++i) {
        const int signalNumber = kHandledSignals[i];
        if (sigaction(signalNumber, nullptr, &terminal.previousActions[i]) != 0 ||
            terminal.previousActions[i].sa_handler == SIG_IGN) {
            continue;
        }
        setAction(signalNumber, handlerFor(signalNumber));
        terminal.handled[i] = true;
    }
}

void restoreSignalHandlers() {
    for (std::size_t i = 0; i < kHandledCount; ++i) {
        if (terminal.handled[i]) {
            sigaction(kHandledSignals[i], &terminal.previousActions[i], nullptr);
            terminal.handled[i] = false;
        }
    }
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

// Switches to key mode, keeping the input already typed ahead. The handlers
// go in first, so that no moment passes with the terminal changed and a
// signal able to end the program without putting it back. A program started
// in the background enters key mode once it is brought to the foreground.
void enterKeyMode() {
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0 || !makeWakePipe()) {
        return;
    }
    installSignalHandlers();
    terminal.wanted = 1;
    if (inForeground()) {
        switchToKeyMode(settings);
    }
}

enum class Ready { Input, Woken, Nothing };

// Waits at most `timeoutMs` (-1: without limit) for input, and, when
// `wakeable`, for key mode coming back after a stop.
Ready waitForInput(int timeoutMs, bool wakeable) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal.wakeRead, POLLIN, 0}};
    const nfds_t count = wakeable && terminal.wakeRead >= 0 ? 2 : 1;
    for (;;) {
        const int ready = poll(watched, count, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Ready::Nothing;
        }
        if (count == 2 && (watched[1].revents & POLLIN) != 0) {
            drainWakePipe();
            return Ready::Woken;
        }
        return Ready::Input;
    }
}

constexpr int kNoByte = -1;
constexpr int kWoken = -2;

// The next input byte, waiting at most `timeoutMs` (-1: without limit).
// Returns kNoByte when none arrives in time or the input has ended, and
// kWoken when `wakeable` and key mode came back after a stop.
int nextTerminalByte(int timeoutMs, bool wakeable = false) {
    if (pushedBackByte >= 0) {
        const int byte = pushedBackByte;
        pushedBackByte = -1;
        return byte;
    }
    const Ready ready = waitForInput(timeoutMs, wakeable);
    if (ready != Ready::Input) {
        return ready == Ready::Woken ? kWoken : kNoByte;
    }
    unsigned char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : kNoByte;
}

// The number of bytes of the UTF-8 character that `lead` begins; 1 for a
// byte that begins none, which is then taken as a character of its own.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// The rest of the UTF-8 character that `lead` begins. A sequence cut short
// stays one character, so Backspace takes it back whole.
std::string readCharacter(unsigned char lead) {
    std::string character(1, static_cast<char>(lead));
    const std::size_t length = utf8Length(lead);
    while (character.size() < length) {
        const int byte = nextTerminalByte(kSequenceGapMs);
        if (byte < 0) {
            break;
        }
        if ((byte & 0xC0) != 0x80) {
            pushedBackByte = byte;
            break;
        }
        character += static_cast<char>(byte);
    }
    return character;
}

// The columns a character of the entry takes on a UTF-8 terminal; a byte
// that is not part of a whole UTF-8 character takes one.
unsigned columnsOf(const std::string& character) {
    const std::size_t length = character.size();
    if (length == 1 || length != utf8Length(static_cast<unsigned char>(character[0]))) {
        return 1;
    }
    std::uint32_t codePoint = static_cast<unsigned char>(character[0]) & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        codePoint = codePoint << 6 | (static_cast<unsigned char>(character[i]) & 0x3Fu);
    }
    return displayColumns(codePoint);
}

// Skips the rest of an escape sequence whose ESC has been read: a CSI
// sequence (ESC [ ... final byte), an SS3 one (ESC O x), or Alt with a key,
// a multi-byte character included.
void skipEscapeSequence() {
    const int introducer = nextTerminalByte(kSequenceGapMs);
    if (introducer == 'O') {
        nextTerminalByte(kSequenceGapMs);
    } else if (introducer == '[') {
        for (int byte = nextTerminalByte(kSequenceGapMs); byte >= 0x20 && byte < 0x40;
             byte = nextTerminalByte(kSequenceGapMs)) {
        }
    } else if (introducer >= 0x80) {
        readCharacter(static_cast<unsigned char>(introducer));
    }
}

// Waits until `fd` can be read or written: for a stream that the caller left
// in non-blocking mode, where "nothing yet" is not the end.
void waitUntilReady(int fd, short events) {
    pollfd watched{fd, events, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

namespace ConsolePlatform {

void open() {
    interactive = isatty(STDIN_FILENO) == 1;
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (interactive) {
        static const bool restoreAtExitRegistered = std::atexit(restoreTerminal) == 0;
        (void)restoreAtExitRegistered;
        enterKeyMode();
    } else {
        struct stat status {};
        inputSeekable = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
                        lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
    }
}

void close() {
    terminal.wanted = 0;
    restoreTerminal();
    restoreSignalHandlers();
}

bool inputIsInteractive() { return interactive; }

void write(const char* text, std::size_t length) {
    if (length > 0) {
        terminal.atLineStart = text[length - 1] == '\n';
    }
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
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

void tone(unsigned /*frequencyHz*/, unsigned durationMs) {
    // A terminal has no tone of a chosen pitch; its bell stands in. Redirected
    // output never gets the byte.
    if (terminal.outputIsTerminal) {
        (void)!::write(STDOUT_FILENO, &kBell, 1);
    }
    sleepMs(static_cast<std::int32_t>(durationMs));
}

void sleepMs(std::int32_t durationMs) {
    timespec remaining{durationMs / 1000, static_cast<long>(durationMs % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool takeKeyPresses() {
    if (!interactive) {
        return false;
    }
    bool pressed = pushedBackByte >= 0;
    pushedBackByte = -1;
    unsigned char pending[64];
    for (;;) {
        const Ready ready = waitForInput(0, true);
        if (ready == Ready::Nothing) {
            return pressed;
        }
        if (ready == Ready::Input) {
            if (::read(STDIN_FILENO, pending, sizeof pending) <= 0) {
                return pressed;  // hung up, or nothing after all
            }
            pressed = true;
        }
    }
}

TypedKey readTypedKey() {
    for (;;) {
        const int byte = nextTerminalByte(-1, true);
        if (byte == kWoken) {
            return {TypedKey::Kind::Redraw, std::string(), 0};
        }
        if (byte < 0 || byte == kEndOfTransmission) {
            return {TypedKey::Kind::EndOfInput, std::string(), 0};
        }
        if (byte == '\r' || byte == '\n') {
            return {TypedKey::Kind::Enter, std::string(), 0};
        }
        if (byte == kDelete || byte == '\b') {
            return {TypedKey::Kind::Backspace, std::string(), 0};
        }
        if (byte == kEscape) {
            skipEscapeSequence();
            continue;
        }
        if (byte < 0x20) {
            continue;  // other control keys do not edit the entry
        }
        std::string character = readCharacter(static_cast<unsigned char>(byte));
        const unsigned columns = columnsOf(character);
        return {TypedKey::Kind::Character, std::move(character), columns};
    }
}

void echo(const std::string& character) { write(character.data(), character.size()); }

// Backspace, blank, Backspace for each column; a terminal that wraps back
// with Backspace (tmux, screen, the Linux console with reverse wrap) takes
// it across a line end too.
void eraseBack(unsigned columns) {
    std::string erase;
    for (unsigned column = 0; column < columns; ++column) {
        erase += "\b \b";
    }
    write(erase.data(), erase.size());
}

bool inputCanBeGivenBack() { return inputSeekable; }

std::size_t readInput(unsigned char* buffer, std::size_t wanted) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, wanted);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitUntilReady(STDIN_FILENO, POLLIN);  // left non-blocking by the caller
        } else if (errno != EINTR) {
            return 0;
        }
    }
}

bool inputByteWaiting() { return inputSeekable || waitForInput(0, false) == Ready::Input; }

void giveBackInput(std::size_t count) {
    lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR);
}

}  // namespace ConsolePlatform
