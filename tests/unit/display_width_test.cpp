#include "display_width.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayWidthTest, WideEastAsianCharactersTakeTwoColumns) {
    const struct {
        const char* name;
        std::uint32_t codePoint;
        unsigned columns;
    } cases[] = {
        {"digit", '1', 1},
        {"Latin letter with accent", 0xE9, 1},
        {"Cyrillic", 0x416, 1},
        {"half-width katakana", 0xFF71, 1},
        {"full-width digit one", 0xFF11, 2},
        {"full-width digit nine", 0xFF19, 2},
        {"first full-width form", 0xFF01, 2},
        {"last full-width form", 0xFF60, 2},
        {"hiragana", 0x3042, 2},
        {"katakana", 0x30A2, 2},
        {"ideographic space", 0x3000, 2},
        {"CJK ideograph", 0x6F22, 2},
        {"Hangul syllable", 0xAC00, 2},
        {"after the Hangul syllables", 0xD7A4, 1},
        {"CJK extension B", 0x20B9F, 2},
        {"emoji", 0x1F600, 2},
        {"Hangul Jamo leading consonant", 0x1100, 2},
        {"before it", 0x10FF, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayColumns(c.codePoint), c.columns) << c.name;
    }
}

}  // namespace
