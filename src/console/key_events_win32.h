#pragma once

#include "console_platform.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// UTF-16 surrogates, and the code point that a pair of them stands for.
inline bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline std::uint32_t codePointOfPair(wchar_t high, wchar_t low) {
    return 0x10000u + ((static_cast<std::uint32_t>(high) - 0xD800u) << 10) +
           (static_cast<std::uint32_t>(low) - 0xDC00u);
}

// A typed character (one UTF-16 unit or a pair) in code page `codePage`, or
// "?" where the code page lacks it or writes it with ASCII bytes (UTF-7,
// ISO-2022) that the entry rules could read as digits; never a look-alike.
std::string entryBytes(UINT codePage, const wchar_t* units, int count);

// Turns console key records into entry keys as the console's line input
// does: a character comes with its key-down; a key-up gives one only at the
// end of Alt with numpad digits, or for an input method's or a paste's
// character whose key-down never came.
class KeyEventDecoder {
public:
    // Character (one or two UTF-16 units), Backspace, Enter or EraseEntry;
    // `repeats` is the key-down's count for a Character or a Backspace.
    struct Key {
        ConsolePlatform::TypedKey::Kind kind;
        wchar_t units[2];
        int count;
        WORD repeats;
    };

    // False for a record that does not edit the entry, and for the first half
    // of a surrogate pair, which waits for its second in the next record.
    bool take(const KEY_EVENT_RECORD& record, Key& key);

private:
    bool character(wchar_t unit, WORD repeats, Key& key);
    bool takenOnKeyUp(const KEY_EVENT_RECORD& record);
    void hold(WORD virtualKey, wchar_t unit);
    bool release(WORD virtualKey, wchar_t unit);

    // Key-downs that gave a character and await their key-up, oldest first.
    // `forgotten_` counts those dropped from a full list.
    struct HeldKey {
        WORD virtualKey;
        wchar_t unit;
    };
    std::vector<HeldKey> held_;
    unsigned forgotten_ = 0;
    // Alt went down and a numpad key with it: its key-up gives the character.
    bool altNumpad_ = false;
    wchar_t highSurrogate_ = 0;
};
