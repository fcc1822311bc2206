// The console on Windows. Keys are taken as console input events, so the
// console's own line editing and echo are never involved: the line editor
// echoes what it takes, and a key pressed during the pause is taken without
// showing. Ctrl+C stays with the system, which ends the process at once.
// Typed characters are read as UTF-16 and kept in the console's code page,
// where a double-byte character is still one character for Backspace.
#include "console_platform.h"

#include "display_width.h"
#include "key_events_win32.h"

#include <windows.h>

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool interactive = false;

KeyEventDecoder keyEvents;

// Further characters of a key-down event whose repeat count is above one.
WORD pendingRepeats = 0;
ConsolePlatform::TypedKey pendingKey{};

// What redirected input is: a file on disk can be read back; a pipe can be
// asked what it holds.
bool inputSeekable = false;
bool inputIsPipe = false;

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

// The code point of a UTF-16 character: one unit, or a surrogate pair.
std::uint32_t codePointOf(const wchar_t* units, int count) {
    const auto first = static_cast<std::uint32_t>(units[0]);
    if (count == 2 && first >= 0xD800 && first <= 0xDBFF) {
        return 0x10000u + ((first - 0xD800u) << 10) + (static_cast<std::uint32_t>(units[1]) - 0xDC00u);
    }
    return first;
}

// The columns that UTF-16 text takes: the sum over its characters, each one
// unit or a surrogate pair.
unsigned columnsOf(const wchar_t* units, int count) {
    unsigned columns = 0;
    for (int at = 0; at < count;) {
        const bool pair = count - at >= 2 && units[at] >= 0xD800 && units[at] <= 0xDBFF &&
                          units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF;
        const int length = pair ? 2 : 1;
        columns += displayColumns(codePointOf(units + at, length));
        at += length;
    }
    return columns;
}

// A typed UTF-16 character (one unit, or a surrogate pair) as the entry
// keeps it: in the console's code page. A character the code page lacks
// becomes its default character ("?"), not a look-alike (a full-width digit
// does not turn into a digit). The columns are those of the character as it
// is shown, which is the entry's character turned back into UTF-16 (a
// character beyond the basic plane may become one "?" for each half).
ConsolePlatform::TypedKey typedCharacter(const wchar_t* units, int count) {
    const UINT codePage = GetConsoleCP();
    // These code pages take no flags.
    const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == 54936 ||
                                (codePage >= 50220 && codePage <= 50229) ||
                                (codePage >= 57002 && codePage <= 57011)
                            ? 0
                            : WC_NO_BEST_FIT_CHARS;
    char bytes[8];
    const int length =
        WideCharToMultiByte(codePage, flags, units, count, bytes, sizeof bytes, nullptr, nullptr);
    if (length <= 0) {
        return {ConsolePlatform::TypedKey::Kind::Character, std::string("?"), 1};
    }
    wchar_t shown[4];
    const int shownCount = MultiByteToWideChar(codePage, 0, bytes, length, shown, 4);
    const unsigned columns = shownCount > 0 ? columnsOf(shown, shownCount) : 1;
    return {ConsolePlatform::TypedKey::Kind::Character,
            std::string(bytes, static_cast<std::size_t>(length)), columns};
}

// Blanks `cells` cells of the console from `start` on, which end no later
// than the cursor (so the console never scrolls for them), and leaves the
// cursor at `start`.
void blankFrom(COORD start, unsigned cells) {
    SetConsoleCursorPosition(output, start);
    static const wchar_t kBlanks[] = L"                                ";
    constexpr unsigned kBlanksLength = sizeof kBlanks / sizeof kBlanks[0] - 1;
    while (cells > 0) {
        const unsigned chunk = cells < kBlanksLength ? cells : kBlanksLength;
        DWORD written = 0;
        if (!WriteConsoleW(output, kBlanks, chunk, &written, nullptr) || written == 0) {
            break;
        }
        cells -= static_cast<unsigned>(written);
    }
    SetConsoleCursorPosition(output, start);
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
void tone(unsigned frequencyHz, unsigned durationMs) {
    const DWORD started = GetTickCount();
    Beep(frequencyHz, durationMs);
    const DWORD elapsed = GetTickCount() - started;  // modulo 2^32, so a wrap does no harm
    if (elapsed < durationMs) {
        Sleep(static_cast<DWORD>(durationMs - elapsed));
    }
}

void sleepMs(std::int32_t durationMs) { Sleep(static_cast<DWORD>(durationMs)); }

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
        const KeyEventDecoder::Key key = keyEvents.take(record);
        switch (key.kind) {
        case KeyEventDecoder::Key::Kind::None:
            continue;
        case KeyEventDecoder::Key::Kind::Enter:
            return {TypedKey::Kind::Enter, std::string(), 0};
        case KeyEventDecoder::Key::Kind::Backspace:
            return {TypedKey::Kind::Backspace, std::string(), 0};
        case KeyEventDecoder::Key::Kind::EraseEntry:
            return {TypedKey::Kind::EraseEntry, std::string(), 0};
        case KeyEventDecoder::Key::Kind::Character:
            break;
        }
        TypedKey typed = typedCharacter(key.units, key.count);
        if (key.repeats > 1) {
            pendingRepeats = static_cast<WORD>(key.repeats - 1);
            pendingKey = typed;
        }
        return typed;
    }
}

// Shows the character as the entry holds it, in the console's code page, so
// the screen and the entry agree.
void echo(const std::string& character) {
    wchar_t units[4];
    const int count = MultiByteToWideChar(GetConsoleCP(), 0, character.data(),
                                          static_cast<int>(character.size()), units, 4);
    DWORD written = 0;
    if (count <= 0 || !WriteConsoleW(output, units, static_cast<DWORD>(count), &written, nullptr)) {
        write(character.data(), character.size());  // output is not the console
    }
}

// On the console the cursor is moved back and the cells blanked; where the
// output is not the console, Backspace, blank, Backspace for each column.
void eraseBack(unsigned columns) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(output, &screen)) {
        for (unsigned column = 0; column < columns; ++column) {
            write("\b \b", 3);
        }
        return;
    }
    COORD cursor = screen.dwCursorPosition;
    const auto back = static_cast<SHORT>(columns);
    cursor.X = cursor.X > back ? static_cast<SHORT>(cursor.X - back) : SHORT{0};
    blankFrom(cursor, columns);
}

unsigned screenColumns() {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(output, &screen) || screen.dwSize.X <= 0) {
        return 0;
    }
    return static_cast<unsigned>(screen.dwSize.X);
}

// The console moves the cursor to the next row as soon as a row's last
// column is filled (where a terminal keeps it there until the next
// character); either way the line's first row is found from the cursor.
void clearOpenLine(unsigned cursorRow, bool atRightMargin) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(output, &screen)) {
        return;
    }
    const COORD cursor = screen.dwCursorPosition;
    const int rowsUp = static_cast<int>(cursorRow) + (atRightMargin && cursor.X == 0 ? 1 : 0);
    const int firstRow = cursor.Y > rowsUp ? cursor.Y - rowsUp : 0;
    const COORD start{0, static_cast<SHORT>(firstRow)};
    blankFrom(start, static_cast<unsigned>((cursor.Y - firstRow) * screen.dwSize.X + cursor.X));
}

bool inputCanBeGivenBack() { return inputSeekable; }

std::size_t readInput(unsigned char* buffer, std::size_t wanted) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, static_cast<DWORD>(wanted), &got, nullptr)) {
        return 0;
    }
    return got;
}

void giveBackInput(std::size_t count) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(count);
    SetFilePointerEx(input, back, nullptr, FILE_CURRENT);
}

// A pipe shows its next byte without giving it up. One that cannot tell what
// it holds (Wine's pipes from a POSIX caller) counts as holding a byte it
// cannot show: the LF of a CR LF is there with its CR. A pipe is asked again
// every few milliseconds while the time lasts, as an anonymous pipe cannot be
// waited on with a time limit. For a device nothing tells.
InputPeek peekInput(int timeoutMs) {
    if (!inputIsPipe) {
        return {InputPeek::Kind::Nothing, 0};
    }
    constexpr int kPipeLookMs = 10;
    for (int waitedMs = 0;; waitedMs += kPipeLookMs) {
        unsigned char byte = 0;
        DWORD got = 0;
        if (!PeekNamedPipe(input, &byte, 1, &got, nullptr, nullptr)) {
            // A pipe whose writer has gone has ended.
            return {GetLastError() == ERROR_BROKEN_PIPE ? InputPeek::Kind::Nothing
                                                        : InputPeek::Kind::Unseen,
                    0};
        }
        if (got == 1) {
            return {InputPeek::Kind::Byte, byte};
        }
        if (waitedMs >= timeoutMs) {
            return {InputPeek::Kind::Nothing, 0};
        }
        Sleep(kPipeLookMs);
    }
}

}  // namespace ConsolePlatform
