// The console on Windows, and the process guard: the console control events
// that end the process and the hold that keeps them off the write. Keys are
// read as input events, so the console's own editing and echo never act; Ctrl+C
// stays with the system. Typed characters are kept in the console's code page.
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

// Further keys (characters, Backspaces) of a key-down event whose repeat
// count is above one.
WORD pendingRepeats = 0;
ConsolePlatform::TypedKey pendingKey{};

// Where the open line starts in the screen buffer while an entry is typed,
// when the output is the console; moved up a row as the buffer scrolls.
bool lineStartKnown = false;
COORD lineStart{0, 0};

// What redirected input is: a file on disk can be read back; a pipe can be
// asked what it holds.
bool inputSeekable = false;
bool inputIsPipe = false;

// Whether a pipe shows what it holds; Wine's pipes from a POSIX caller do not.
bool pipeShowsBytes = true;

constexpr DWORD kInputBlock = 4096;

// A file is read in blocks; a pipe that shows what it holds up to its first
// line end, as a read a byte costs a round trip to the server under Wine;
// anything else a byte at a time.
DWORD nextPieceLength() {
    if (inputSeekable) {
        return kInputBlock;
    }
    unsigned char peeked[kInputBlock];
    DWORD shown = 0;
    if (!inputIsPipe || !pipeShowsBytes) {
        return 1;
    }
    if (!PeekNamedPipe(input, peeked, sizeof peeked, &shown, nullptr, nullptr)) {
        pipeShowsBytes = false;
        return 1;
    }
    const auto* lineEnd = std::find_if(peeked, peeked + shown,
                                       [](unsigned char c) { return c == '\n' || c == '\r'; });
    return shown == 0 ? 1 : static_cast<DWORD>(lineEnd == peeked + shown ? shown : lineEnd - peeked + 1);
}

// A file's next byte, read where it is and the file moved back.
bool nextFileByteIs(unsigned char expected) {
    LARGE_INTEGER here{};
    unsigned char byte = 0;
    DWORD got = 0;
    const bool read = SetFilePointerEx(input, LARGE_INTEGER{}, &here, FILE_CURRENT) &&
                      ReadFile(input, &byte, 1, &got, nullptr) && got == 1;
    SetFilePointerEx(input, here, nullptr, FILE_BEGIN);
    return read && byte == expected;
}

// Shift, Ctrl, Alt, the Windows keys and the lock keys: pressed on their own
// they do not count as a key press.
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

// A key-down event that yields a character or is a special key (cursor and
// function keys, Insert, Delete, Home, End, Page Up, Page Down and the like).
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

// The next key event of the console, waiting for it; false when the console
// input cannot be read.
bool nextKeyEvent(KEY_EVENT_RECORD& key) {
    for (;;) {
        INPUT_RECORD record;
        DWORD taken = 0;
        if (!ReadConsoleInputW(input, &record, 1, &taken) || taken == 0) {
            return false;
        }
        if (record.EventType == KEY_EVENT) {
            key = record.Event.KeyEvent;
            return true;
        }
    }
}

// The columns that UTF-16 text takes: the sum over its characters, each one
// unit or a surrogate pair.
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

// A typed UTF-16 character as the entry keeps it (entryBytes), with the
// columns of those bytes turned back into UTF-16, as the console shows them.
ConsolePlatform::TypedKey typedCharacter(const wchar_t* units, int count) {
    const UINT codePage = GetConsoleCP();
    const std::string bytes = entryBytes(codePage, units, count);
    wchar_t displayed[4];
    const int displayedCount =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), displayed, 4);
    const unsigned columns = displayedCount > 0 ? columnsOf(displayed, displayedCount) : 1;
    return {ConsolePlatform::TypedKey::Kind::Character, bytes, columns};
}

// A cell of the screen buffer counted from its first, row by row.
long cellIndex(COORD cell, SHORT width) { return static_cast<long>(cell.Y) * width + cell.X; }

// The console's own text as UTF-16, from the console's code page: an open
// line with its entry at most (the longest message and kMaxTypedLength bytes).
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
    interactive = input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) != 0;
    if (!interactive && input != INVALID_HANDLE_VALUE && input != nullptr) {
        // Read through the handle itself, byte for byte: no CR LF folding, and
        // a Ctrl+Z byte is not the end of the input.
        const DWORD type = GetFileType(input);
        inputSeekable = type == FILE_TYPE_DISK;
        inputIsPipe = type == FILE_TYPE_PIPE;
    }
}

// Console modes are left as found: events are read straight from the input
// queue, which the line-input and echo modes do not touch.
void close() {}

InputKind inputKind() { return interactive ? InputKind::Keys : InputKind::Redirected; }

// Console input is read as events, which the console never echoes.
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

// Beep returns when the tone ends, except where there is no sound device
// for it (and under Wine), where it returns at once; the rest of the tone's
// time is then slept, so the message always follows the same pause.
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
    INPUT_RECORD records[64];
    for (;;) {
        DWORD available = 0;
        if (!PeekConsoleInputW(input, records, 64, &available) || available == 0) {
            return pressed;
        }
        DWORD taken = 0;
        if (!ReadConsoleInputW(input, records, available, &taken)) {
            return pressed;
        }
        for (DWORD i = 0; i < taken; ++i) {
            pressed = pressed || isKeyPress(records[i]);
        }
    }
}

TypedKey readTypedKey() {
    if (pendingRepeats > 0) {
        --pendingRepeats;
        return pendingKey;
    }
    for (;;) {
        KEY_EVENT_RECORD record{};
        if (!nextKeyEvent(record)) {
            return {TypedKey::Kind::EndOfInput, std::string(), 0};
        }
        KeyEventDecoder::Key key{};
        if (!keyEvents.take(record, key)) {
            continue;
        }
        TypedKey typed = key.kind == TypedKey::Kind::Character
                             ? typedCharacter(key.units, key.count)
                             : TypedKey{key.kind, std::string(), 0};
        if (key.repeats > 1) {
            pendingRepeats = static_cast<WORD>(key.repeats - 1);
            pendingKey = typed;
        }
        return typed;
    }
}

// The open line, ASCII, took a cell a column; a line that the buffer
// scrolled off its top has no start left to write from.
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

// Shows the character as the entry holds it, in the console's code page, so
// the screen and the entry agree. A character that moves the cursor back
// from the buffer's last row has made the console scroll it by a row; the
// buffer makes its own room, so the line is never written again for it.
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

// The line is written from its start as the console places it, and the cells
// from where it ends to the end of the row where the one shown ended are
// blanked, in place, as a clear to the end of the screen would: a wide
// character's cells may reach beyond the cursor it left. The new line is the
// start of the one shown, so it never ends beyond it and the buffer never
// scrolls for it.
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

// A pipe that cannot show its next byte (Wine's pipes from a POSIX caller)
// counts as holding `expected`, as only reading it tells. An anonymous pipe
// cannot be waited on with a time limit: it is asked every few milliseconds.
// For a device nothing tells.
bool nextInputByteIs(unsigned char expected, int timeoutMs) {
    if (inputSeekable) {
        return nextFileByteIs(expected);
    }
    constexpr int kPipeLookMs = 10;
    for (int waitedMs = 0; inputIsPipe; waitedMs += kPipeLookMs) {
        unsigned char byte = 0;
        DWORD got = 0;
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

// What ExitProcess is given for Ctrl+C and Ctrl+Break, as the system's own
// handler gives it.
constexpr UINT kControlCExit = 0xC000013Au;

// The hold, shared with the handler on the system's thread under `holdLock`:
// a Ctrl+C during the hold is kept for its end, never lost; an event handed on
// to end the process sets `ending` first, so a later hold is refused.
// `released` is signalled whenever no hold exists: a close, log-off or
// shut-down during a hold waits for it.
CRITICAL_SECTION holdLock;
bool held = false;
bool interruptPending = false;
bool ending = false;
HANDLE released = nullptr;

// TRUE keeps the event from ending the process; FALSE hands it on, in the
// end to the system's handler, which ends the process.
BOOL WINAPI onControlEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    EnterCriticalSection(&holdLock);
    const bool wasHeld = held;
    if (wasHeld && interrupt) {
        interruptPending = true;
    }
    if (!wasHeld) {
        ending = true;
    }
    LeaveCriticalSection(&holdLock);
    if (wasHeld && interrupt) {
        return TRUE;  // the end of the hold ends the process
    }
    if (wasHeld) {
        // The system ends the process when the handler returns, and after a
        // few seconds in any case: the change is written and the file closed
        // long before that.
        WaitForSingleObject(released, INFINITE);
    }
    return FALSE;
}

}  // namespace

namespace ProcessGuard {

// A missing standard handle needs nothing: writes and reads on it fail
// quietly, and handles are not numbered from the lowest free one. The control
// handler is in place for the whole run, so an event at a hold's edge always
// finds it and the hold only sets a flag; outside a hold it hands every event
// on. Ctrl+C disabled by the caller (a new process group) stays so.
bool start() {
    InitializeCriticalSection(&holdLock);
    released = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // manual reset, signalled
    return released != nullptr && SetConsoleCtrlHandler(onControlEvent, TRUE) != 0;
}

// Refused once an event has been handed on to end the process: the system is
// ending it, and a write started now would be cut short.
Hold::Hold() : taken_(false) {
    ResetEvent(released);
    EnterCriticalSection(&holdLock);
    taken_ = !ending;
    held = taken_;
    LeaveCriticalSection(&holdLock);
    if (!taken_) {
        SetEvent(released);
    }
}

// A Ctrl+C or Ctrl+Break that came meanwhile ends the process now, as the
// system's handler would have; a close, log-off or shut-down that waited is
// let go, and the system ends the process as soon as its handler returns.
Hold::~Hold() {
    if (!taken_) {
        return;
    }
    EnterCriticalSection(&holdLock);
    held = false;
    const bool interrupted = interruptPending;
    interruptPending = false;
    LeaveCriticalSection(&holdLock);
    SetEvent(released);
    if (interrupted) {
        ExitProcess(kControlCExit);
    }
}

}  // namespace ProcessGuard

void sleepMs(std::int32_t durationMs) { Sleep(static_cast<DWORD>(durationMs)); }
