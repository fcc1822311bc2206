// The console on Windows. Keys are taken as console input events, so the
// console's own line editing and echo are never involved: the line editor
// echoes what it takes, and a key pressed during the pause is taken without
// showing. Ctrl+C stays with the system, which ends the process at once.
#include "console_platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool interactive = false;

// Further characters of a key-down event whose repeat count is above one.
WORD pendingRepeats = 0;
char pendingCharacter = 0;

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
    if (key.uChar.AsciiChar != 0) {
        return true;
    }
    return key.wVirtualKeyCode != 0 && !isModifierOrLock(key.wVirtualKeyCode);
}

}  // namespace

namespace ConsolePlatform {

void open() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    interactive = input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) != 0;
    // Redirected input is read byte for byte: no CR LF folding, and a Ctrl+Z
    // byte is not the end of it.
    _setmode(_fileno(stdin), _O_BINARY);
}

// Console modes are left as found: events are read straight from the input
// queue, which the line-input and echo modes do not touch.
void close() {}

bool inputIsInteractive() { return interactive; }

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
        if (!PeekConsoleInputA(input, records, 64, &available) || available == 0) {
            return pressed;
        }
        DWORD taken = 0;
        if (!ReadConsoleInputA(input, records, available, &taken)) {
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
        return {TypedKey::Kind::Character, std::string(1, pendingCharacter)};
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD taken = 0;
        if (!ReadConsoleInputA(input, &record, 1, &taken) || taken == 0) {
            return {TypedKey::Kind::EndOfInput, std::string()};
        }
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (key.wVirtualKeyCode == VK_RETURN) {
            return {TypedKey::Kind::Enter, std::string()};
        }
        if (key.wVirtualKeyCode == VK_BACK) {
            return {TypedKey::Kind::Backspace, std::string()};
        }
        const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
        if (character < 0x20 || character == 0x7F) {
            continue;  // special keys and control characters do not edit the entry
        }
        if (key.wRepeatCount > 1) {
            pendingRepeats = static_cast<WORD>(key.wRepeatCount - 1);
            pendingCharacter = static_cast<char>(character);
        }
        return {TypedKey::Kind::Character, std::string(1, static_cast<char>(character))};
    }
}

int readInputByte() { return std::fgetc(stdin); }

}  // namespace ConsolePlatform
