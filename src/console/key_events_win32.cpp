#include "key_events_win32.h"

#include "display_width.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

using Key = KeyEventDecoder::Key;
using Kind = ConsolePlatform::TypedKey::Kind;

// More than anyone holds down at once: a lost key-up cannot grow the list.
constexpr std::size_t kMostHeldKeys = 16;

// Alt without Ctrl (Ctrl+Alt is AltGr, which types characters).
bool withAlt(const KEY_EVENT_RECORD& key) {
    const DWORD state = key.dwControlKeyState;
    return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
           (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
}

// A numeric keypad key with Num Lock on or off (its cursor keys lack the
// enhanced-key flag).
bool isNumpadKey(const KEY_EVENT_RECORD& key) {
    const WORD virtualKey = key.wVirtualKeyCode;
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) {
        return true;
    }
    switch (virtualKey) {
    case VK_INSERT: case VK_END: case VK_DOWN: case VK_NEXT: case VK_LEFT:
    case VK_CLEAR: case VK_RIGHT: case VK_HOME: case VK_UP: case VK_PRIOR:
        return (key.dwControlKeyState & ENHANCED_KEY) == 0;
    default:
        return false;
    }
}

// An input method's or a paste's character: its key-up is matched by the
// character, not the key.
bool carriesAnyCharacter(WORD virtualKey) { return virtualKey == 0 || virtualKey == VK_PACKET; }

}  // namespace

bool KeyEventDecoder::take(const KEY_EVENT_RECORD& record, Key& key) {
    if (!record.bKeyDown) {
        return takenOnKeyUp(record) && character(record.uChar.UnicodeChar, 1, key);
    }
    const WORD repeats = record.wRepeatCount > 0 ? record.wRepeatCount : 1;
    const WORD virtualKey = record.wVirtualKeyCode;
    if (virtualKey == VK_RETURN || virtualKey == VK_BACK || virtualKey == VK_ESCAPE) {
        highSurrogate_ = 0;
        key = virtualKey == VK_BACK ? Key{Kind::Backspace, {0, 0}, 0, repeats}
                                    : Key{virtualKey == VK_RETURN ? Kind::Enter : Kind::EraseEntry,
                                          {0, 0}, 0, 1};
        return true;
    }
    const bool alt = withAlt(record);
    if (alt && isNumpadKey(record)) {
        altNumpad_ = true;
    }
    const wchar_t unit = record.uChar.UnicodeChar;
    if (unit == 0) {
        return false;  // special keys do not edit the entry
    }
    hold(virtualKey, unit);
    if (alt) {
        return false;  // nor do Alt keys, nor their key-ups
    }
    return character(unit, repeats, key);
}

// A key-up without a character (0) gives none: character() drops it.
bool KeyEventDecoder::takenOnKeyUp(const KEY_EVENT_RECORD& record) {
    const WORD virtualKey = record.wVirtualKeyCode;
    if (virtualKey == VK_MENU) {
        return std::exchange(altNumpad_, false);  // the end of Alt with numpad digits
    }
    if (release(virtualKey, record.uChar.UnicodeChar)) {
        return false;
    }
    if (forgotten_ > 0) {
        --forgotten_;
        return false;
    }
    return carriesAnyCharacter(virtualKey);
}

// A repeating keyboard key is held once.
void KeyEventDecoder::hold(WORD virtualKey, wchar_t unit) {
    const bool repeating =
        !carriesAnyCharacter(virtualKey) &&
        std::any_of(held_.begin(), held_.end(),
                    [virtualKey](const HeldKey& key) { return key.virtualKey == virtualKey; });
    if (repeating) {
        return;
    }
    if (held_.size() == kMostHeldKeys) {
        held_.erase(held_.begin());
        ++forgotten_;
    }
    held_.push_back({virtualKey, unit});
}

// Whether a key-up releases a held key; the oldest match is let go.
bool KeyEventDecoder::release(WORD virtualKey, wchar_t unit) {
    const bool byCharacter = carriesAnyCharacter(virtualKey);
    const auto found = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& key) {
        return byCharacter ? key.unit == unit : key.virtualKey == virtualKey;
    });
    if (found == held_.end()) {
        return false;
    }
    held_.erase(found);
    return true;
}

std::string entryBytes(UINT codePage, const wchar_t* units, int count) {
    // These code pages take no flags.
    const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == 54936 ||
                                (codePage >= 50220 && codePage <= 50229) ||
                                (codePage >= 57002 && codePage <= 57011)
                            ? 0
                            : WC_NO_BEST_FIT_CHARS;
    char bytes[16];
    const int length =
        WideCharToMultiByte(codePage, flags, units, count, bytes, sizeof bytes, nullptr, nullptr);
    if (length <= 0) {
        return "?";
    }
    const auto ascii = [&bytes](int at) { return (static_cast<unsigned char>(bytes[at]) & 0x80) == 0; };
    const bool typedAscii = count == 1 && units[0] < 0x80;
    const bool doubleByte =
        length == 2 && !ascii(0) && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[0])) != 0;
    for (int at = 0; at < length && !typedAscii; ++at) {
        if (ascii(at) && !(doubleByte && at == 1)) {
            return "?";
        }
    }
    return std::string(bytes, static_cast<std::size_t>(length));
}

// An unpaired surrogate is dropped; so are controls but Tab (a field
// separator) and format characters.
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
