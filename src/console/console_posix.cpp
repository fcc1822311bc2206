// The console on POSIX: text to standard output, the terminal bell for the
// tone, and input from the terminal through the terminal session and the key
// decoder, or from redirected standard input as it is.
#include "console_platform.h"

#include "key_decoder.h"
#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr char kBell = '\a';

bool interactive = false;
bool outputIsTerminal = false;

// Redirected input that can be read back: a regular file.
bool inputSeekable = false;

// What other redirected input is, for looking at its next byte.
enum class InputKind { Pipe, Socket, Other };
InputKind inputKind = InputKind::Other;

KeyDecoder keyDecoder;

// Waits until `fd` can be read or written: for a stream that the caller left
// in non-blocking mode, where "nothing yet" is not the end.
void waitUntilReady(int fd, short events) {
    pollfd watched{fd, events, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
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
    interactive = isatty(STDIN_FILENO) == 1;
    outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (interactive) {
        TerminalSession::begin(outputIsTerminal);
    } else {
        struct stat status {};
        const bool known = fstat(STDIN_FILENO, &status) == 0;
        inputSeekable = known && S_ISREG(status.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
        inputKind = known && S_ISFIFO(status.st_mode)   ? InputKind::Pipe
                    : known && S_ISSOCK(status.st_mode) ? InputKind::Socket
                                                        : InputKind::Other;
    }
}

void close() {
    if (interactive) {
        TerminalSession::end();
    }
}

bool inputIsInteractive() { return interactive; }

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
    if (!interactive) {
        return false;
    }
    const bool readAhead = keyDecoder.dropReadAhead();
    return TerminalSession::takeWaitingInput() || readAhead;
}

TypedKey readTypedKey() { return keyDecoder.readKey(TerminalSession::reader()); }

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

void giveBackInput(std::size_t count) {
    lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR);
}

InputPeek peekInput(int timeoutMs) {
    if (!inputByteArrives(timeoutMs)) {
        return {InputPeek::Kind::Nothing, 0};
    }
    switch (inputKind) {
    case InputKind::Pipe:
        return peekPipe();
    case InputKind::Socket:
        return peekSocket();
    case InputKind::Other:
        break;
    }
    return {InputPeek::Kind::Unseen, 0};
}

}  // namespace ConsolePlatform
