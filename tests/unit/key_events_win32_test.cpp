#include "key_events_win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Kind = ConsolePlatform::TypedKey::Kind;

KEY_EVENT_RECORD key(bool down, WORD virtualKey, wchar_t unit, DWORD state, WORD repeats) {
    KEY_EVENT_RECORD record{};
    record.bKeyDown = down ? TRUE : FALSE;
    record.wRepeatCount = repeats;
    record.wVirtualKeyCode = virtualKey;
    record.uChar.UnicodeChar = unit;
    record.dwControlKeyState = state;
    return record;
}
KEY_EVENT_RECORD down(WORD virtualKey, wchar_t unit, DWORD state = 0, WORD repeats = 1) {
    return key(true, virtualKey, unit, state, repeats);
}
KEY_EVENT_RECORD up(WORD virtualKey, wchar_t unit, DWORD state = 0) {
    return key(false, virtualKey, unit, state, 1);
}

// The keys that the records give, in words: a character by its UTF-16
// units, the others by name, each with its repeat count when above one.
std::string withRepeats(const std::string& name, int repeats) {
    return repeats > 1 ? name + " x" + std::to_string(repeats) : name;
}

std::vector<std::string> keysOf(const std::vector<KEY_EVENT_RECORD>& records) {
    KeyEventDecoder decoder;
    std::vector<std::string> keys;
    for (const KEY_EVENT_RECORD& record : records) {
        KeyEventDecoder::Key taken{};
        if (!decoder.take(record, taken)) {
            continue;
        }
        switch (taken.kind) {
        case Kind::EndOfInput:
        case Kind::Redraw:
        case Kind::EraseWord:
            keys.push_back("not a key of the console's");
            break;
        case Kind::Enter:
            keys.push_back(withRepeats("Enter", taken.repeats));
            break;
        case Kind::Backspace:
            keys.push_back(withRepeats("Backspace", taken.repeats));
            break;
        case Kind::EraseEntry:
            keys.push_back(withRepeats("EraseEntry", taken.repeats));
            break;
        case Kind::Character: {
            std::string text;
            for (int i = 0; i < taken.count; ++i) {
                char unit[8];
                std::snprintf(unit, sizeof unit, "%sU+%04X", i > 0 ? " " : "",
                              static_cast<unsigned>(taken.units[i]));
                text += unit;
            }
            if (taken.repeats > 1) {
                text += " x" + std::to_string(taken.repeats);
            }
            keys.push_back(text);
            break;
        }
        }
    }
    return keys;
}

struct RecordCase {
    const char* name;
    std::vector<KEY_EVENT_RECORD> records;
    std::vector<std::string> keys;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class KeyEventDecoderTest : public testing::TestWithParam<RecordCase> {};

TEST_P(KeyEventDecoderTest, Keys) {
    EXPECT_EQ(keysOf(GetParam().records), GetParam().keys);
}

constexpr WORD kVkOne = 0x31;
constexpr WORD kVkTwo = 0x32;
constexpr WORD kVkA = 0x41;
constexpr WORD kVkU = 0x55;
constexpr WORD kVkX = 0x58;
constexpr DWORD kAlt = LEFT_ALT_PRESSED;

const RecordCase kCases[] = {
    // A key's key-up carries its character again: taken once.
    {"DigitsDownAndUp", {down(kVkOne, L'1'), up(kVkOne, L'1'), down(kVkTwo, L'2'), up(kVkTwo, L'2')},
     {"U+0031", "U+0032"}},
    {"ShiftReleasedBeforeTheLetter",
     {down(VK_SHIFT, 0, SHIFT_PRESSED), down(kVkA, L'A', SHIFT_PRESSED), up(VK_SHIFT, 0), up(kVkA, L'a')},
     {"U+0041"}},
    {"KeyRepeatedThenReleased", {down(kVkOne, L'1'), down(kVkOne, L'1'), up(kVkOne, L'1')},
     {"U+0031", "U+0031"}},
    {"RepeatCount", {down(kVkOne, L'1', 0, 3), up(kVkOne, L'1')}, {"U+0031 x3"}},
    // Alt with numpad digits: the character comes on the Alt key-up.
    {"AltNumpad",
     {down(kVkOne, L'3'), up(kVkOne, L'3'), down(VK_MENU, 0, kAlt), down(VK_NUMPAD4, 0, kAlt),
      up(VK_NUMPAD4, 0, kAlt), down(VK_NUMPAD9, 0, kAlt), up(VK_NUMPAD9, 0, kAlt), up(VK_MENU, L'1'),
      down(VK_RETURN, L'\r')},
     {"U+0033", "U+0031", "Enter"}},
    // Alt with numpad digits where the digit comes on the numpad key's
    // key-up: still only the character of the Alt key-up. An Alt key-up with
    // a character but no numpad key is not a key.
    {"AltNumpadDigitOnItsKeyUp",
     {down(VK_MENU, 0, kAlt), down(VK_NUMPAD4, 0, kAlt), up(VK_NUMPAD4, L'4', kAlt), up(VK_MENU, L'1')},
     {"U+0031"}},
    {"AltKeyUpWithoutNumpad", {down(VK_MENU, 0, kAlt), up(VK_MENU, L'1'), down(kVkTwo, L'2')}, {"U+0032"}},
    // A key-up alone of a key of the keyboard (released after the Enter
    // that started the program, a rollover) is not a key.
    {"KeyboardKeyUpAlone", {up(kVkOne, L'1'), down(kVkTwo, L'2'), up(kVkTwo, L'2')}, {"U+0032"}},
    // A key-up whose key code is not its key-down's: still one character.
    {"KeyUpWithAnotherKeyCode",
     {down(kVkOne, L'1'), up(VK_PACKET, L'1'), down(kVkTwo, L'2'), up(VK_NUMPAD2, L'2'),
      down(VK_PACKET, L'3'), up(0, L'3')},
     {"U+0031", "U+0032", "U+0033"}},
    // The same character pasted twice: each key-up releases one key-down.
    {"SameCharacterPastedTwice",
     {down(VK_PACKET, L'1'), down(VK_PACKET, L'1'), up(VK_PACKET, L'1'), up(VK_PACKET, L'1')},
     {"U+0031", "U+0031"}},
    // A key held down repeats its key-down: held once, so that it leaves
    // room for the keys after it, and a character of its own that comes on
    // a key-up alone afterwards is still taken.
    {"KeyHeldDownLongThenAKeyUpAlone",
     {down(kVkTwo, L'2', 0, 17), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'),
      down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'),
      down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'), down(kVkTwo, L'2'),
      down(kVkTwo, L'2'), down(kVkTwo, L'2'), up(kVkTwo, L'2'), up(0, 0x6F22)},
     {"U+0032 x17", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032",
      "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+0032", "U+6F22"}},
    // More key-downs without their key-ups than are remembered: the key-up
    // of one forgotten is still not taken.
    {"KeyUpAfterSixteenUnmatchedKeyDowns",
     {down(VK_PACKET, L'1'), down(VK_PACKET, L'a'), down(VK_PACKET, L'b'), down(VK_PACKET, L'c'),
      down(VK_PACKET, L'd'), down(VK_PACKET, L'e'), down(VK_PACKET, L'f'), down(VK_PACKET, L'g'),
      down(VK_PACKET, L'h'), down(VK_PACKET, L'i'), down(VK_PACKET, L'j'), down(VK_PACKET, L'k'),
      down(VK_PACKET, L'l'), down(VK_PACKET, L'm'), down(VK_PACKET, L'n'), down(VK_PACKET, L'o'),
      down(VK_PACKET, L'p'), up(VK_PACKET, L'1')},
     {"U+0031", "U+0061", "U+0062", "U+0063", "U+0064", "U+0065", "U+0066", "U+0067", "U+0068", "U+0069",
      "U+006A", "U+006B", "U+006C", "U+006D", "U+006E", "U+006F", "U+0070"}},
    // A character delivered without a key-down (an input method, a paste),
    // and one delivered with both, matched by the character.
    {"KeyUpAlone", {up(0, 0x6F22), up(VK_PACKET, L'5')}, {"U+6F22", "U+0035"}},
    {"PastedDownAndUp",
     {down(VK_PACKET, L'1'), down(VK_PACKET, L'2'), up(VK_PACKET, L'1'), up(VK_PACKET, L'2')},
     {"U+0031", "U+0032"}},
    // A key-up alone that carries a control (the Enter that started the
    // program) is not a key.
    {"EnterKeyUpAlone", {up(VK_RETURN, L'\r'), down(kVkOne, L'1')}, {"U+0031"}},
    // The editing keys.
    {"EditingKeys", {down(VK_BACK, L'\b'), down(VK_ESCAPE, 0x1B), down(VK_RETURN, L'\r')},
     {"Backspace", "EraseEntry", "Enter"}},
    {"BackspaceRepeated", {down(VK_BACK, L'\b', 0, 3)}, {"Backspace x3"}},
    // Enter and Esc act once, whatever their repeat count.
    {"EnterAndEscOnceWhenRepeated", {down(VK_ESCAPE, 0x1B, 0, 4), down(VK_RETURN, L'\r', 0, 3)},
     {"EraseEntry", "Enter"}},
    {"TabTaken", {down(VK_TAB, L'\t'), up(VK_TAB, L'\t')}, {"U+0009"}},
    // Keys that do not edit the entry, and characters that show nothing.
    {"ControlKeysSkipped", {down(kVkU, 0x15, LEFT_CTRL_PRESSED), down(VK_UP, 0), down(VK_F5, 0)}, {}},
    {"AltWithAKeySkipped",
     {down(kVkX, L'x', kAlt), up(kVkX, L'x', kAlt), down(kVkX, L'@', kAlt | LEFT_CTRL_PRESSED)},
     {"U+0040"}},
    {"C1ControlAndFormatCharactersSkipped",
     {down(VK_PACKET, 0x85), down(VK_PACKET, 0x200B), down(VK_PACKET, 0x200E), down(VK_PACKET, 0xFEFF),
      up(0, 0x2060)},
     {}},
    // Characters beyond the basic plane: two units in two records.
    {"SurrogatePair",
     {down(VK_PACKET, 0xD83D), up(VK_PACKET, 0xD83D), down(VK_PACKET, 0xDE00), up(VK_PACKET, 0xDE00)},
     {"U+D83D U+DE00"}},
    {"LoneHighSurrogateThenEnter", {down(kVkOne, L'1'), down(VK_PACKET, 0xD83C), down(VK_RETURN, L'\r')},
     {"U+0031", "Enter"}},
    {"LoneHighSurrogateThenADigit", {down(VK_PACKET, 0xD83C), down(kVkTwo, L'2')}, {"U+0032"}},
    {"LoneLowSurrogate", {down(VK_PACKET, 0xDC00), down(kVkTwo, L'2')}, {"U+0032"}},
    {"LanguageTagSkipped", {down(VK_PACKET, 0xDB40), down(VK_PACKET, 0xDC01)}, {}},
};

std::string caseName(const testing::TestParamInfo<RecordCase>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Records, KeyEventDecoderTest, testing::ValuesIn(kCases), caseName);

// A typed character as the entry keeps it in a code page: its bytes, but "?"
// where they would put a byte of a number into the entry.
struct CodePageCase {
    const char* name;
    UINT codePage;
    std::wstring typed;
    std::string kept;
};

void PrintTo(const CodePageCase& c, std::ostream* out) { *out << c.name; }

class EntryBytesTest : public testing::TestWithParam<CodePageCase> {};

TEST_P(EntryBytesTest, Kept) {
    const CodePageCase& c = GetParam();
    EXPECT_EQ(entryBytes(c.codePage, c.typed.data(), static_cast<int>(c.typed.size())), c.kept);
}

const CodePageCase kCodePageCases[] = {
    // UTF-7 writes other characters in ASCII: "+1ZE-" for U+D7A3 would be 16.
    {"Utf7HangulSyllable", 65000, L"\xD7A3", "?"},
    {"Utf7AnotherSyllable", 65000, L"\xD6AD", "?"},
    {"Utf7Digit", 65000, L"7", "7"},
    {"Utf8", 65001, L"\xD7A3", "\xED\x9E\xA3"},
    {"Utf8BeyondTheBasicPlane", 65001, L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    // Code page 932: a double-byte character whose second byte is ASCII is
    // kept, behind its lead byte.
    {"ShiftJisKanji", 932, L"\x6F22", "\x8A\xBF"},
    {"ShiftJisSecondByteAscii", 932, L"\x30BD", "\x83\x5C"},
    {"ShiftJisHalfWidthKatakana", 932, L"\xFF76", "\xB6"},
    {"ShiftJisLacksIt", 932, L"\x00E9", "?"},
    {"Latin", 437, L"\x00E9", "\x82"},
    {"LatinLacksIt", 437, L"\x6F22", "?"},
    {"LatinNoLookAlike", 437, L"\xFF11", "?"},
    {"LatinLacksACharacterBeyondTheBasicPlane", 437, L"\xD83D\xDE00", "?"},
};

std::string codePageCaseName(const testing::TestParamInfo<CodePageCase>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(CodePages, EntryBytesTest, testing::ValuesIn(kCodePageCases), codePageCaseName);

}  // namespace
