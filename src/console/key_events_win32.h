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

// A typed character (one UTF-16 unit, or a surrogate pair) as the entry keeps
// it, in code page `codePage`: its bytes there, where none of them is one the
// entry rules could read as part of a number (an ASCII byte, but for the
// second byte of a double-byte character, which follows a lead byte that ends
// any number); else, as for a character the code page lacks, its default
// character "?", never a look-alike. So a code page that writes characters
// in ASCII (UTF-7's "+1ZE-", ISO-2022's escapes) never adds digits to the
// entry.
std::string entryBytes(UINT codePage, const wchar_t* units, int count);

// Turns the Windows console's key records into the keys of an entry, as the
// console's own line input takes them: a character comes with its key-down;
// a key-up gives one only where it ends Alt with numpad digits (on the Alt
// key-up) or carries a character of its own (an input method, a paste) whose
// key-down never came. A key-up of any other key, one that came alone (a key
// released after the Enter that started the program) included, types
// nothing. Pure logic.
class KeyEventDecoder {
public:
    // A key of the entry (Character, Backspace, Enter or EraseEntry); a
    // Character has its UTF-16 units (one, or a surrogate pair). `repeats` is
    // the number of times the key-down says a Character or a Backspace was
    // typed.
    struct Key {
        ConsolePlatform::TypedKey::Kind kind;
        wchar_t units[2];
        int count;
        WORD repeats;
    };

    // The key that the record gives, into `key`: false for a record that does
    // not edit the entry (a key-up that releases a typed key, a lone
    // modifier, a cursor or function key, Alt with a key, a control or format
    // character) and for the first half of a surrogate pair, whose second
    // half comes in a record of its own. A first half that another key
    // follows is dropped.
    bool take(const KEY_EVENT_RECORD& record, Key& key);

private:
    bool character(wchar_t unit, WORD repeats, Key& key);
    bool takenOnKeyUp(const KEY_EVENT_RECORD& record);
    void hold(WORD virtualKey, wchar_t unit);
    bool release(WORD virtualKey, wchar_t unit);

    // The key-downs that gave a character and whose key-up has not come:
    // their virtual key codes and characters, the most recent last, a key
    // that repeats held once. `forgotten_` counts those dropped from a full
    // list: as many key-ups of characters of their own are then not taken.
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
