// The console on POSIX: text to standard output, the terminal bell for the
// tone, and input from the terminal through the terminal session and the key
// decoder, or, from a terminal that is not the program's to set and from
// redirected standard input, as it is.
#include "console_platform.h"

#include "display_width.h"
#include "key_decoder.h"
#include "terminal_session.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

constexpr char kBell = '\a';

ConsolePlatform::InputKind inputKindFound = ConsolePlatform::InputKind::Redirected;
bool outputIsTerminal = false;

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

// Lines input in key-by-key mode: takes every byte waiting, without waiting
// for more; true when there was one.
bool takeWaitingKeys() {
    bool taken = false;
    unsigned char waiting[64];
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0 &&
           ::read(STDIN_FILENO, waiting, sizeof waiting) > 0) {
        taken = true;
    }
    return taken;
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

// A pipe's next byte, copied into a scratch pipe with tee(2), which leaves it
// in the input, and read from there.
ConsolePlatform::InputPeek peekPipe() {
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0) {
        return {ConsolePlatform::InputPeek::Kind::Unseen, 0};
    }
    ssize_t copied = -1;
    do {
        copied = tee(STDIN_FILENO, scratch[1], 1, SPLICE_F_NONBLOCK);
    } while (copied < 0 && errno == EINTR);
    unsigned char byte = 0;
    const bool seen = copied == 1 && ::read(scratch[0], &byte, 1) == 1;
    ::close(scratch[0]);
    ::close(scratch[1]);
    if (seen) {
        return {ConsolePlatform::InputPeek::Kind::Byte, byte};
    }
    // No writer left and nothing in the pipe is its end; a failure leaves
    // the byte to be read.
    return {copied == 0 ? ConsolePlatform::InputPeek::Kind::Nothing
                        : ConsolePlatform::InputPeek::Kind::Unseen,
            0};
}

ConsolePlatform::InputPeek peekSocket() {
    unsigned char byte = 0;
    ssize_t got = -1;
    do {
        got = recv(STDIN_FILENO, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        return {ConsolePlatform::InputPeek::Kind::Byte, byte};
    }
    return {got == 0 ? ConsolePlatform::InputPeek::Kind::Nothing
                     : ConsolePlatform::InputPeek::Kind::Unseen,
            0};
}

}  // namespace

namespace ConsolePlatform {

void open() {
    outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (isatty(STDIN_FILENO) == 1) {
        learnTerminalEncoding();
        learnEditingCharacters();
        inputKindFound =
            TerminalSession::begin(outputIsTerminal) ? InputKind::Keys : InputKind::Lines;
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
    if (inputKindFound == InputKind::Keys) {
        TerminalSession::end();
    }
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
    TerminalSession::noteOutput(text, length);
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
    if (outputIsTerminal) {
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
    if (inputKindFound == InputKind::Lines) {
        return !terminalGivesLines() && takeWaitingKeys();
    }
    if (inputKindFound == InputKind::Redirected) {
        return false;
    }
    const bool readAhead = keyDecoder.dropReadAhead();
    return TerminalSession::takeWaitingInput() || readAhead;
}

TypedKey readTypedKey() { return keyDecoder.readKey(TerminalSession::reader()); }

void echo(const std::string& character) { write(character.data(), character.size()); }

// Backspace, blank, Backspace for each column.
void eraseBack(unsigned columns) {
    std::string erase;
    for (unsigned column = 0; column < columns; ++column) {
        erase += "\b \b";
    }
    write(erase.data(), erase.size());
}

unsigned screenColumns() {
    winsize size{};
    if (!outputIsTerminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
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
        const bool terminal = inputKindFound == InputKind::Lines;
        const short found = terminal ? waitUntilReady(STDIN_FILENO, POLLIN) : short{0};
        const ssize_t got = ::read(STDIN_FILENO, buffer, wanted);
        if (got == 0 && terminal && (found & POLLHUP) == 0 && !terminalGivesLines()) {
            continue;
        }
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
