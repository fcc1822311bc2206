// The console on a POSIX terminal. While the dialogue runs, the terminal is
// switched out of line mode and echo, so that the line editor sees every key
// and a key pressed during the pause is taken at once instead of being echoed.
// Signals keep their meaning (Ctrl+C still ends the program at once); the
// saved settings are put back on every way out, signals included.
#include "console_platform.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr char kBell = '\a';
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEndOfTransmission = 0x04;  // Ctrl+D
constexpr unsigned char kDelete = 0x7F;
// How long the rest of an escape sequence or of a multi-byte character may
// take to arrive after its first byte.
constexpr int kSequenceGapMs = 30;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings found at start, and whether the terminal is
// currently changed from them. Read by the signal handler, hence the flag's
// type.
struct TerminalState {
    termios saved{};
    volatile std::sig_atomic_t changed = 0;
    struct sigaction previousActions[sizeof kEndingSignals / sizeof kEndingSignals[0]]{};
};
TerminalState terminal;

bool interactive = false;

// A byte read ahead while looking at a sequence that turned out shorter.
int pushedBackByte = -1;

void restoreTerminal() {
    if (terminal.changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        terminal.changed = 0;
    }
}

// Puts the terminal back, then lets the signal do what it would have done.
void restoreAndReraise(int signalNumber) {
    restoreTerminal();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        sigaction(kEndingSignals[i], &action, &terminal.previousActions[i]);
    }
}

void restoreSignalHandlers() {
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        sigaction(kEndingSignals[i], &terminal.previousActions[i], nullptr);
    }
}

// Switches the terminal to key-at-a-time input without echo, keeping the
// input already typed ahead.
void enterKeyMode() {
    if (tcgetattr(STDIN_FILENO, &terminal.saved) != 0) {
        return;
    }
    termios keyMode = terminal.saved;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = 0;
    keyMode.c_cc[VTIME] = 0;
    // The handlers go in first, so that no moment passes with the terminal
    // changed and a signal able to end the program without putting it back.
    installSignalHandlers();
    terminal.changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) != 0) {
        terminal.changed = 0;
        restoreSignalHandlers();
    }
}

bool inputReady(int timeoutMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&input, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// The next input byte, waiting at most `timeoutMs` (-1: without limit).
// Returns -1 when none arrives in time or the input has ended.
int nextTerminalByte(int timeoutMs) {
    if (pushedBackByte >= 0) {
        const int byte = pushedBackByte;
        pushedBackByte = -1;
        return byte;
    }
    if (!inputReady(timeoutMs)) {
        return -1;
    }
    unsigned char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

// Skips the rest of an escape sequence whose ESC has been read: a CSI
// sequence (ESC [ ... final byte), an SS3 one (ESC O x), or Alt with a key.
void skipEscapeSequence() {
    const int introducer = nextTerminalByte(kSequenceGapMs);
    if (introducer == 'O') {
        nextTerminalByte(kSequenceGapMs);
    } else if (introducer == '[') {
        for (int byte = nextTerminalByte(kSequenceGapMs); byte >= 0x20 && byte < 0x40;
             byte = nextTerminalByte(kSequenceGapMs)) {
        }
    }
}

// The number of bytes of the UTF-8 character that `lead` begins; 1 for a
// byte that begins none, which is then taken as a character of its own.
// A sequence cut short stays one character, so Backspace takes it back whole.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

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

}  // namespace

namespace ConsolePlatform {

void open() {
    interactive = isatty(STDIN_FILENO) == 1;
    if (interactive) {
        static const bool restoreAtExitRegistered = std::atexit(restoreTerminal) == 0;
        (void)restoreAtExitRegistered;
        enterKeyMode();
    }
}

void close() {
    if (terminal.changed) {
        restoreTerminal();
        restoreSignalHandlers();
    }
}

bool inputIsInteractive() { return interactive; }

void write(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nowhere left to show the text; the run goes on
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void tone(unsigned /*frequencyHz*/, unsigned durationMs) {
    // A terminal has no tone of a chosen pitch; its bell stands in. Redirected
    // output never gets the byte.
    if (isatty(STDOUT_FILENO) == 1) {
        write(&kBell, 1);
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
    while (inputReady(0)) {
        const ssize_t got = ::read(STDIN_FILENO, pending, sizeof pending);
        if (got <= 0) {
            break;  // hung up, or nothing after all
        }
        pressed = true;
    }
    return pressed;
}

TypedKey readTypedKey() {
    for (;;) {
        const int byte = nextTerminalByte(-1);
        if (byte < 0 || byte == kEndOfTransmission) {
            return {TypedKey::Kind::EndOfInput, std::string()};
        }
        if (byte == '\r' || byte == '\n') {
            return {TypedKey::Kind::Enter, std::string()};
        }
        if (byte == kDelete || byte == '\b') {
            return {TypedKey::Kind::Backspace, std::string()};
        }
        if (byte == kEscape) {
            skipEscapeSequence();
            continue;
        }
        if (byte < 0x20) {
            continue;  // other control keys do not edit the entry
        }
        return {TypedKey::Kind::Character, readCharacter(static_cast<unsigned char>(byte))};
    }
}

int readInputByte() { return std::fgetc(stdin); }

}  // namespace ConsolePlatform
