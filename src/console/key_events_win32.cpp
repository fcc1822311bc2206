#include "key_events_win32.h"

#include "display_width.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using Key = KeyEventDecoder::Key;
using Kind = ConsolePlatform::TypedKey::Kind;

// How many typed keys are remembered as held at most: more than anyone holds
// down at once, so that a key-up that never came cannot make the list grow.
constexpr std::size_t kMostHeldKeys = 16;

bool keyOf(Kind kind, Key& key) {
    key = {kind, {0, 0}, 0, 1};
    return true;
}

// Alt held without Ctrl (Ctrl+Alt is AltGr, which types characters on many
// layouts): such a key does not type into the entry.
bool withAlt(const KEY_EVENT_RECORD& key) {
    const DWORD state = key.dwControlKeyState;
    return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
           (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
}

// Keys that deliver characters of their own rather than those of a key on the
// keyboard (an input method's, a paste's) have no virtual key code or
// VK_PACKET: their key-up is matched to their key-down by the character.
bool carriesAnyCharacter(WORD virtualKey) { return virtualKey == 0 || virtualKey == VK_PACKET; }

}  // namespace

bool KeyEventDecoder::take(const KEY_EVENT_RECORD& record, Key& key) {
    if (!record.bKeyDown) {
        return record.uChar.UnicodeChar != 0 && !released(record) &&
               character(record.uChar.UnicodeChar, 1, key);
    }
    switch (record.wVirtualKeyCode) {
    case VK_RETURN:
        highSurrogate_ = 0;
        return keyOf(Kind::Enter, key);
    case VK_BACK:
        highSurrogate_ = 0;
        return keyOf(Kind::Backspace, key);
    case VK_ESCAPE:
        highSurrogate_ = 0;
        return keyOf(Kind::EraseEntry, key);
    default:
        break;
    }
    const wchar_t unit = record.uChar.UnicodeChar;
    if (unit == 0) {
        return false;  // special keys do not edit the entry
    }
    if (held_.size() == kMostHeldKeys) {
        held_.erase(held_.begin());
    }
    held_.push_back({record.wVirtualKeyCode, unit});
    if (withAlt(record)) {
        return false;  // nor do Alt keys, nor their key-ups
    }
    return character(unit, record.wRepeatCount > 0 ? record.wRepeatCount : 1, key);
}

// Whether a key-up record releases a key whose key-down typed its character;
// the key is then no longer held.
bool KeyEventDecoder::released(const KEY_EVENT_RECORD& record) {
    const auto matches = [&record](const HeldKey& key) {
        return key.virtualKey == record.wVirtualKeyCode &&
               (!carriesAnyCharacter(key.virtualKey) || key.unit == record.uChar.UnicodeChar);
    };
    const auto kept = std::remove_if(held_.begin(), held_.end(), matches);
    const bool found = kept != held_.end();
    held_.erase(kept, held_.end());
    return found;
}

// A typed UTF-16 unit. A character beyond the basic plane comes as two units
// in two records: the first is kept until the second comes. A first half
// that is followed by anything else, and a second half without a first, are
// dropped. Controls (a Tab aside, which separates fields) and format
// characters are skipped.
bool KeyEventDecoder::character(wchar_t unit, WORD repeats, Key& key) {
    if (isHighSurrogate(unit)) {
        highSurrogate_ = unit;
        return false;
    }
    if (isLowSurrogate(unit)) {
        const wchar_t high = highSurrogate_;
        highSurrogate_ = 0;
        if (high == 0 || isNotShown(codePointOfPair(high, unit))) {
            return false;
        }
        key = {Kind::Character, {high, unit}, 2, repeats};
        return true;
    }
    if (unit != L'\t' && isNotShown(static_cast<std::uint32_t>(unit))) {
        return false;
    }
    highSurrogate_ = 0;
    key = {Kind::Character, {unit, 0}, 1, repeats};
    return true;
}
