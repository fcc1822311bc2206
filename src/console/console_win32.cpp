// The Windows console and the process guard. Keys are read as input events,
// so the console's own editing and echo never act; Ctrl+C stays with the
// system. Typed characters are kept in the console's code page.
#include "console_platform.h"

#include "display_width.h"
#include "console_dialogue.h"
#include "key_events_win32.h"
#include "process_guard.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned kToneFrequencyHz = 1000;

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool interactive = false;

KeyEventDecoder keyEvents;

// The rest of a key-down's repeat count.
WORD pendingRepeats = 0;
ConsolePlatform::TypedKey pendingKey{};

// Where the open line starts in the screen buffer while an entry is typed;
// moved up a row as the buffer scrolls.
bool lineStartKnown = false;
COORD lineStart{0, 0};

// Redirected input: a file can be read back, a pipe peeked at (but Wine's
// pipes from a POSIX caller show nothing).
bool inputSeekable = false;
bool inputIsPipe = false;
bool pipeShowsBytes = true;

constexpr DWORD kInputBlock = 4096;

// A file is read in blocks, a peekable pipe up to its first line end (a
// byte-sized read costs a server round trip under Wine), else a byte.
DWORD nextPieceLength() {
    if (inputSeekable) {
        return kInputBlock;
    }
    if (!inputIsPipe || !pipeShowsBytes) {
        return 1;
    }
    unsigned char peeked[kInputBlock];
    DWORD shown = 0;
    pipeShowsBytes = PeekNamedPipe(input, peeked, sizeof peeked, &shown, nullptr, nullptr) != 0;
    const auto* lineEnd = std::find_if(peeked, peeked + shown,
                                       [](unsigned char c) { return c == '\n' || c == '\r'; });
    return shown == 0 ? 1 : static_cast<DWORD>(lineEnd == peeked + shown ? shown : lineEnd - peeked + 1);
}

// Pressed alone, these do not count as a key press.
bool isModifierOrLock(WORD virtualKey) {
    switch (virtualKey) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// A key-down that yields a character or is a special key.
bool isKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
        return false;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (key.uChar.UnicodeChar != 0) {
        return true;
    }
    return key.wVirtualKeyCode != 0 && !isModifierOrLock(key.wVirtualKeyCode);
}

unsigned columnsOf(const wchar_t* units, int count) {
    unsigned columns = 0;
    for (int at = 0; at < count; ++at) {
        if (at + 1 < count && isHighSurrogate(units[at]) && isLowSurrogate(units[at + 1])) {
            columns += displayColumns(codePointOfPair(units[at], units[at + 1]));
            ++at;
        } else {
            columns += displayColumns(static_cast<std::uint32_t>(units[at]));
        }
    }
    return columns;
}

// A typed character as the entry keeps it, with the columns the console
// shows for those bytes.
ConsolePlatform::TypedKey typedCharacter(const wchar_t* units, int count) {
    const UINT codePage = GetConsoleCP();
    const std::string bytes = entryBytes(codePage, units, count);
    wchar_t displayed[4];
    const int displayedCount =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), displayed, 4);
    const unsigned columns = displayedCount > 0 ? columnsOf(displayed, displayedCount) : 1;
    return {ConsolePlatform::TypedKey::Kind::Character, bytes, columns};
}

long cellIndex(COORD cell, SHORT width) { return static_cast<long>(cell.Y) * width + cell.X; }

// Text in the console's code page, written as UTF-16; at most an open line
// with its entry.
bool writeConsoleText(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    wchar_t units[1024];
    const int count = MultiByteToWideChar(GetConsoleCP(), 0, text.data(), static_cast<int>(text.size()),
                                          units, static_cast<int>(sizeof units / sizeof units[0]));
    DWORD written = 0;
    return count > 0 && WriteConsoleW(output, units, static_cast<DWORD>(count), &written, nullptr) != 0;
}

}  // namespace

namespace ConsolePlatform {

void open() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    interactive = GetConsoleMode(input, &mode) != 0;
    // Redirected input is read byte for byte: no CR LF folding, and Ctrl+Z
    // ends nothing. A console is neither kind, nor is a missing handle.
    const DWORD type = GetFileType(input);
    inputSeekable = type == FILE_TYPE_DISK;
    inputIsPipe = type == FILE_TYPE_PIPE;
}

// Console modes are left as found: events bypass line input and echo.
void close() {}

InputKind inputKind() { return interactive ? InputKind::Keys : InputKind::Redirected; }

bool lineEndEchoed() { return false; }

void write(const char* text, std::size_t length) {
    while (length > 0) {
        DWORD written = 0;
        const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        if (!WriteFile(output, text, chunk, &written, nullptr) || written == 0) {
            return;  // nowhere left to show the text; the run goes on
        }
        text += written;
        length -= written;
    }
}

// Beep returns at once without a sound device (and under Wine): the rest of
// the tone's time is slept, so the message always follows the same pause.
void tone(unsigned durationMs) {
    const DWORD started = GetTickCount();
    Beep(kToneFrequencyHz, durationMs);
    const DWORD elapsed = GetTickCount() - started;  // modulo 2^32, so a wrap does no harm
    if (elapsed < durationMs) {
        Sleep(static_cast<DWORD>(durationMs - elapsed));
    }
}

bool takeKeyPresses() {
    if (!interactive) {
        return false;
    }
    bool pressed = pendingRepeats > 0;
    pendingRepeats = 0;
    INPUT_RECORD record;
    DWORD count = 0;
    while (PeekConsoleInputW(input, &record, 1, &count) && count == 1 &&
           ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
        pressed = pressed || isKeyPress(record);
    }
    return pressed;
}

TypedKey readTypedKey() {
    if (pendingRepeats > 0) {
        --pendingRepeats;
        return pendingKey;
    }
    INPUT_RECORD record;
    DWORD taken = 0;
    KeyEventDecoder::Key key{};
    do {
        if (!ReadConsoleInputW(input, &record, 1, &taken) || taken == 0) {
            return {TypedKey::Kind::EndOfInput, std::string(), 0};
        }
    } while (record.EventType != KEY_EVENT || !keyEvents.take(record.Event.KeyEvent, key));
    TypedKey typed = key.kind == TypedKey::Kind::Character ? typedCharacter(key.units, key.count)
                                                           : TypedKey{key.kind, std::string(), 0};
    if (key.repeats > 1) {
        pendingRepeats = static_cast<WORD>(key.repeats - 1);
        pendingKey = typed;
    }
    return typed;
}

// The open line is ASCII, a cell a column; one scrolled off the buffer's top
// has no start left.
void entryStarts(const std::string& openLine) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    lineStartKnown = GetConsoleScreenBufferInfo(output, &screen) != 0 && screen.dwSize.X > 0;
    if (!lineStartKnown) {
        return;
    }
    const SHORT width = screen.dwSize.X;
    const long start = cellIndex(screen.dwCursorPosition, width) - static_cast<long>(openLine.size());
    lineStartKnown = start >= 0;
    lineStart = {static_cast<SHORT>(start % width), static_cast<SHORT>(start / width)};
}

// Shows the character as the entry holds it. A cursor that moves back from
// the buffer's last row means the buffer scrolled a row.
void echo(const std::string& character, const std::string& /*line*/, unsigned /*mostColumns*/) {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    const bool measured = lineStartKnown && GetConsoleScreenBufferInfo(output, &before) != 0;
    if (!writeConsoleText(character)) {
        write(character.data(), character.size());  // output is not the console
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (measured && GetConsoleScreenBufferInfo(output, &after) != 0 &&
        before.dwCursorPosition.Y == before.dwSize.Y - 1 &&
        cellIndex(after.dwCursorPosition, after.dwSize.X) < cellIndex(before.dwCursorPosition, before.dwSize.X)) {
        lineStartKnown = lineStart.Y > 0;
        --lineStart.Y;
    }
}

// Writes the line from its start and blanks the cells up to the end of the
// row where the old line ended (a wide character may reach past its cursor).
// The new line is a prefix of the old, so the buffer never scrolls for it.
bool rewriteOpenLine(const std::string& line) {
    CONSOLE_SCREEN_BUFFER_INFO shown{};
    if (!lineStartKnown || !GetConsoleScreenBufferInfo(output, &shown)) {
        return false;
    }
    SetConsoleCursorPosition(output, lineStart);
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (!writeConsoleText(line) || !GetConsoleScreenBufferInfo(output, &now)) {
        return true;  // the console went away meanwhile; nothing more can be shown
    }
    const COORD rowEnd{0, static_cast<SHORT>(shown.dwCursorPosition.Y + 1)};
    const long stale = cellIndex(rowEnd, shown.dwSize.X) - cellIndex(now.dwCursorPosition, now.dwSize.X);
    DWORD blanked = 0;
    if (stale > 0) {
        FillConsoleOutputCharacterW(output, L' ', static_cast<DWORD>(stale), now.dwCursorPosition, &blanked);
    }
    return true;
}

bool readInputPiece(std::vector<unsigned char>& piece) {
    piece.resize(nextPieceLength());
    DWORD got = 0;
    const bool read = ReadFile(input, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) != 0;
    piece.resize(read ? got : 0);
    return read || GetLastError() == ERROR_BROKEN_PIPE;  // a pipe's writer has closed it: its end
}

// A pipe that cannot be peeked at counts as holding `expected`; an anonymous
// pipe has no timed wait, so it is polled. For a device nothing tells.
bool nextInputByteIs(unsigned char expected, int timeoutMs) {
    unsigned char byte = 0;
    DWORD got = 0;
    if (inputSeekable) {
        const bool read = ReadFile(input, &byte, 1, &got, nullptr) && got == 1;
        giveBackInput(got);
        return read && byte == expected;
    }
    constexpr int kPipeLookMs = 10;
    for (int waitedMs = 0; inputIsPipe; waitedMs += kPipeLookMs) {
        if (!PeekNamedPipe(input, &byte, 1, &got, nullptr, nullptr)) {
            return GetLastError() != ERROR_BROKEN_PIPE;  // a pipe whose writer has gone has ended
        }
        if (got == 1) {
            return byte == expected;
        }
        if (waitedMs >= timeoutMs) {
            return false;
        }
        Sleep(kPipeLookMs);
    }
    return false;
}

void giveBackInput(std::size_t count) {
    if (inputSeekable && count > 0) {
        LARGE_INTEGER back{};
        back.QuadPart = -static_cast<LONGLONG>(count);
        SetFilePointerEx(input, back, nullptr, FILE_CURRENT);
    }
}

}  // namespace ConsolePlatform

namespace {

// The exit code the system's own handler gives for Ctrl+C and Ctrl+Break.
constexpr UINT kControlCExit = 0xC000013Au;

// Shared with the handlers' threads under `holdLock`: whether a hold exists,
// and a Ctrl+C or Break that came during it, kept for its end. `passOn` is
// owned by the hold, and by the thread of an event handed on to the system's
// handler until that handler is done: for ever if it ends the process, till
// the thread ends if it lets the process live (a program started by a
// service outlives a log-off), which abandons the mutex to the next owner.
CRITICAL_SECTION holdLock;
bool held = false;
bool interruptPending = false;
HANDLE passOn = nullptr;

// TRUE keeps the event; FALSE hands it on to the system's handler.
BOOL WINAPI onControlEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    EnterCriticalSection(&holdLock);
    const bool duringHold = held;
    interruptPending = interruptPending || (duringHold && interrupt);
    if (!duringHold) {
        WaitForSingleObject(passOn, INFINITE);  // no hold starts before the system's handler is done
    }
    LeaveCriticalSection(&holdLock);
    if (duringHold && interrupt) {
        return TRUE;  // the end of the hold ends the process
    }
    if (duringHold) {
        // The system's few seconds of grace far outlast the write and close.
        WaitForSingleObject(passOn, INFINITE);
    }
    return FALSE;
}

}  // namespace

namespace ProcessGuard {

// A missing standard handle needs nothing: its calls fail quietly. The
// handler stays for the whole run; Ctrl+C disabled by the caller stays so.
bool start() {
    InitializeCriticalSection(&holdLock);
    passOn = CreateMutexW(nullptr, FALSE, nullptr);
    return passOn != nullptr && SetConsoleCtrlHandler(onControlEvent, TRUE) != 0;
}

// Waits while an event handed on before is being carried out: the process
// ends meanwhile, or lives on with nothing left to end it.
Hold::Hold() {
    EnterCriticalSection(&holdLock);
    WaitForSingleObject(passOn, INFINITE);
    held = true;
    LeaveCriticalSection(&holdLock);
}

// A Ctrl+C that came meanwhile ends the process now; a close, log-off or
// shut-down that waited is let go.
Hold::~Hold() {
    EnterCriticalSection(&holdLock);
    held = false;
    const bool interrupted = interruptPending;
    LeaveCriticalSection(&holdLock);
    ReleaseMutex(passOn);
    if (interrupted) {
        ExitProcess(kControlCExit);
    }
}

}  // namespace ProcessGuard

void sleepMs(std::int32_t durationMs) { Sleep(static_cast<DWORD>(durationMs)); }
