/*
 * Checks two per-code-point questions against tables of fixed expectations: how many terminal
 * columns a character takes, and whether it counts as showing nothing. Each test walks its own
 * table and passes one code point at a time to displayColumns() or isNotShown(), so rows share no
 * state and their order does not matter. The two answers are independent, and several code points
 * stand in both tables to pin that down: U+0301 takes 0 columns yet is not reported as not shown,
 * while the unassigned U+0378 takes 1 column and is.
 */
#include "display_width.h"

#include <gtest/gtest.h>

namespace {

// Rows on both sides of a boundary catch a range that is off by one: U+02FF gives 1, U+0300 and
// U+036F give 0, U+0370 gives 1 again. Other rows fix which property wins when two apply: U+3099
// is East Asian wide but combining, so it must give 0, not 2. Unassigned code points have no
// single width either: U+2FFFD gives 2, U+40000 gives 1 and the default-ignorable U+2065 gives 0.
TEST(DisplayWidthTest, ColumnsOfCharactersByTheirUnicodeProperties) {
    const struct {
        const char* name;
        // A code point, not a UTF-8 byte or UTF-16 unit, so values above 0xFFFF such as 0x1F600
        // fit in one entry.
        std::uint32_t codePoint;
        unsigned columns;
    } cases[] = {
        // Combining marks sit on the cell of the character before them.
        {"combining acute accent", 0x0301, 0},
        {"first combining diacritical mark", 0x0300, 0},
        {"last combining diacritical mark", 0x036F, 0},
        {"after the combining diacritical marks", 0x0370, 1},
        {"before them", 0x02FF, 1},
        {"combining kana voiced sound mark, East Asian wide", 0x3099, 0},
        {"combining enclosing circle", 0x20DD, 0},
        // Zero-width, format and other default-ignorable characters.
        {"zero-width space", 0x200B, 0},
        {"zero-width non-joiner", 0x200C, 0},
        {"zero-width joiner", 0x200D, 0},
        {"word joiner", 0x2060, 0},
        {"unassigned, default-ignorable", 0x2065, 0},
        {"zero-width no-break space", 0xFEFF, 0},
        {"variation selector-16", 0xFE0F, 0},
        {"variation selector-1", 0xFE00, 0},
        {"variation selector-17", 0xE0100, 0},
        {"tag latin small letter a", 0xE0061, 0},
        {"soft hyphen, shown as a hyphen", 0x00AD, 1},
        // Hangul Jamo: leading consonants are wide, the medial vowels and
        // final consonants join them.
        {"Hangul Jamo leading consonant", 0x1100, 2},
        {"Hangul choseong filler, a letter shown as a blank", 0x115F, 2},
        {"Hangul filler", 0x3164, 2},
        {"half-width Hangul filler", 0xFFA0, 1},
        {"Hangul jungseong filler", 0x1160, 0},
        {"Hangul Jamo medial vowel", 0x1161, 0},
        {"Hangul Jamo final consonant", 0x11A8, 0},
        {"last Hangul Jamo final consonant", 0x11FF, 0},
        {"after the Hangul Jamo", 0x1200, 1},
        {"Hangul Jamo extended-B medial vowel", 0xD7B0, 0},
        {"Hangul syllable", 0xAC00, 2},
        {"last Hangul syllable", 0xD7A3, 2},
        // Wide and full-width East Asian characters.
        {"hiragana", 0x3042, 2},
        {"katakana", 0x30A2, 2},
        {"ideographic space", 0x3000, 2},
        {"CJK ideograph", 0x6F22, 2},
        {"CJK extension B", 0x20B9F, 2},
        {"unassigned in plane 2, wide by default", 0x2FFFD, 2},
        {"full-width digit one", 0xFF11, 2},
        {"full-width digit nine", 0xFF19, 2},
        {"first full-width form", 0xFF01, 2},
        {"last full-width form", 0xFF60, 2},
        {"half-width katakana", 0xFF71, 1},
        // Emoji: wide where their default presentation is, else one column.
        {"grinning face", 0x1F600, 2},
        {"thumbs up", 0x1F44D, 2},
        {"emoji skin tone modifier", 0x1F3FB, 2},
        {"heavy black heart, text presentation", 0x2764, 1},
        // Everything else takes one column.
        {"digit", '1', 1},
        {"letter", 'A', 1},
        {"space", ' ', 1},
        {"Latin letter with accent", 0xE9, 1},
        {"Cyrillic", 0x416, 1},
        {"unassigned", 0x0378, 1},
        {"unassigned in plane 4", 0x40000, 1},
        {"private use", 0xE000, 1},
        {"last code point", 0x10FFFF, 1},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ does not stop the test, so one run reports every wrong row, and the streamed
        // name tells which one it was.
        EXPECT_EQ(displayColumns(c.codePoint), c.columns) << c.name;
    }
}

// Zero columns is not the criterion here: U+11A8 and U+1160 both take none, but only the
// default-ignorable U+1160 is expected to be not shown. The control ranges are tested at their
// edges, with 0x1F, 0x7F, 0x80 and 0x9F true and their neighbours 0x20, 0x7E and 0xA0 false.
// Private use counts as shown up to U+10FFFD, unlike the noncharacter U+10FFFF.
TEST(DisplayWidthTest, CharactersThatShowNothingAreNotShown) {
    const struct {
        const char* name;
        std::uint32_t codePoint;
        // True means nothing is shown, so a visible character such as the space has false here.
        bool notShown;
    } cases[] = {
        {"NUL", 0x00, true},
        {"tab", 0x09, true},
        {"unit separator", 0x1F, true},
        {"space", 0x20, false},
        {"tilde", 0x7E, false},
        {"DEL", 0x7F, true},
        {"first C1 control", 0x80, true},
        {"next line, a C1 control", 0x85, true},
        {"last C1 control", 0x9F, true},
        {"no-break space", 0xA0, false},
        {"soft hyphen, shown as a hyphen", 0xAD, false},
        {"zero-width space", 0x200B, true},
        {"zero-width joiner", 0x200D, true},
        {"left-to-right mark", 0x200E, true},
        {"right-to-left mark", 0x200F, true},
        {"right-to-left override", 0x202E, true},
        {"word joiner", 0x2060, true},
        {"first strong isolate", 0x2068, true},
        {"byte order mark", 0xFEFF, true},
        {"language tag", 0xE0001, true},
        {"combining acute accent, shown on the cell before", 0x0301, false},
        {"variation selector-16, default-ignorable", 0xFE0F, true},
        {"variation selector-17", 0xE0100, true},
        {"combining grapheme joiner", 0x034F, true},
        {"Mongolian free variation selector", 0x180B, true},
        {"Hangul jungseong filler, no column", 0x1160, true},
        {"Hangul choseong filler, shown as a blank", 0x115F, false},
        {"unassigned default-ignorable", 0x2065, true},
        {"Hangul jongseong kiyeok, no column but not ignorable", 0x11A8, false},
        {"digit", '1', false},
        {"CJK ideograph", 0x6F22, false},
        {"full-width digit one", 0xFF11, false},
        {"private use", 0xE000, false},
        {"last private use", 0x10FFFD, false},
        {"line separator", 0x2028, true},
        {"paragraph separator", 0x2029, true},
        {"unassigned", 0x0378, true},
        {"noncharacter", 0xFFFE, true},
        {"last code point, a noncharacter", 0x10FFFF, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNotShown(c.codePoint), c.notShown) << c.name;
    }
}

}  // namespace
