#include "entry_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct EntryCase {
    std::string entry;
    std::uint32_t value;
};

void expectValues(std::initializer_list<EntryCase> cases) {
    for (const EntryCase& c : cases) {
        EXPECT_EQ(entryValue(c.entry), c.value) << "entry [" << c.entry << "]";
    }
}

TEST(EntryRulesTest, EveryDayEntries) {
    expectValues({
        {"42", 42},
        {"   42", 42},
        {"\t 42", 42},
        {"42abc", 42},
        {"42 7", 42},
        {"42\t7", 42},
        {"4,2", 4},
        {"\"42\"", 42},
        {"&H2A", 42},
        {"&h2a", 42},
        {"&O52", 42},
        {"&o52", 42},
        {"&B101010", 42},
        {"&b101010", 42},
        {"42.5", 42},
        {"43.5", 44},
        {"4.2E1", 42},
        {"4.2D1", 42},
        {"4.2d1", 42},
        {"-1", 4294967295u},
        {"", 0},
        {"abc", 0},
        {"&X5", 0},
        {"+12", 12},
        {"0012", 12},
    });
}

TEST(EntryRulesTest, TakingTheFirstField) {
    expectValues({
        // Quotes protect blanks and commas; the closing quote is not taken and
        // collection goes on after it.
        {"\"4 2\"", 4},         // the field is "4 2": decimal reading stops at the space
        {"\" 42\"", 42},        // leading spaces from quotes are skipped
        {"\"4\"2", 42},
        {"\"\"42", 42},
        {"\"42", 42},           // an unclosed quote runs to the end
        {"4\"2\"", 4},          // a quote after other characters is an ordinary one
        {"\",42\"", 0},
        {",42", 0},             // an empty first field
        {" ,42", 0},
        {"\" &H2A\"", 42},      // spaces before & in quotes are skipped too
        {"\"\t&H2A\"", 0},      // a tab before & is not, so the field reads as decimal
        {"\"\t42\"", 42},       // ...where the tab is skipped like any blank
        // Only 67 characters are taken: the 68th digit is ignored.
        {std::string(66, '0') + "7" + "9", 7},
        {std::string(67, '0') + "7", 0},
        {"\"" + std::string(66, ' ') + "9" + "5", 9},
    });
}

TEST(EntryRulesTest, IntegerFieldsFollowThe32BitStrtoulRules) {
    expectValues({
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},      // too large: the largest value
        {"99999999999999999999", 4294967295u},
        {"-4294967295", 1},
        {"-4294967296", 4294967295u},     // the magnitude alone overflows
        {"-99999999999", 4294967295u},    // the same where unsigned long is 64 bits
        {"-0", 0},
        {"-", 0},
        {"+", 0},
        {"--1", 0},
        {"&HFFFFFFFF", 4294967295u},
        {"&H100000000", 4294967295u},
        {"&H40000000", 0x40000000u},
        {"&H0x2A", 42},                   // strtoul takes 0x in base 16
        {"&H0x", 0},
        {"&HG", 0},
        {"&H", 0},
        {"&", 0},
        {"&O777", 511},
        {"&O8", 0},
        {"&B2", 0},
        {"&B0b1", 0},                     // no 0b prefix in base 2
        {"&B11111111111111111111111111111111", 4294967295u},
        {"&B100000000000000000000000000000000", 4294967295u},
        {"&H-1", 4294967295u},
        {"\"&H -2\"", 4294967294u},
        {"&HE", 14},                      // E after & is a hexadecimal digit
        {"&H1D", 29},
        {"&Habcdef", 0xABCDEFu},
        {"1&H5", 1},
        {"0x10", 0},                      // decimal: reading stops at x
    });
}

TEST(EntryRulesTest, FloatingFieldsRoundHalfToEven) {
    expectValues({
        {"0.5", 0},
        {"1.5", 2},
        {"2.5", 2},
        {"2.5000001", 3},
        {"-0.5", 0},
        {"-1.5", 4294967294u},
        {"-2.5", 4294967294u},
        {"-0.4", 0},
        {".5", 0},
        {"1.", 1},
        {"12.", 12},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"1d3", 1000},
        {"2D-1", 0},
        {"25d-1", 2},
        {"1e", 1},                        // an exponent letter alone is not read
        {"1e+", 1},
        {"e5", 0},
        {"d", 0},
        {".", 0},
        {"1.5d2", 150},                   // every D before & counts as E
        {"1.5&d2", 2},
        {"1.2.3", 1},
        {"4294967296.0", 0},              // low 32 bits of 2^32
        {"4294967297.0", 1},
        {"4294967338.0", 42},
        {"-4294967254.0", 42},
        {"1e18", 2808348672u},            // 10^18 mod 2^32
        {"9.2233720368547748e18", 4294966272u},  // 2^63 - 1024, the largest double in range
        {"9.3e18", 0},                    // beyond the signed 64-bit range
        {"-9.223372036854775808e18", 0},  // -2^63 is in range; its low 32 bits are 0
        {"1e400", 0},                     // too large for a double
        {"1e-400", 0},
        {"0x1.8p1", 0},                   // hexadecimal floats are not decimal numbers
        {"inf.", 0},
        {"Infinite", 0},
        {"nan.", 0},
        {"\" 7.5\"", 8},
    });
}

TEST(EntryRulesTest, FirstFieldStopsTakingCharactersOnceComplete) {
    FirstField field;
    EXPECT_TRUE(field.take(' '));
    EXPECT_TRUE(field.take('4'));
    EXPECT_TRUE(field.take('2'));
    EXPECT_FALSE(field.take(','));
    EXPECT_FALSE(field.take('9'));
    EXPECT_EQ(field.text(), "42");

    FirstField longField;
    for (int i = 0; i < 66; ++i) {
        EXPECT_TRUE(longField.take('1'));
    }
    EXPECT_FALSE(longField.take('1'));
    EXPECT_EQ(longField.text().size(), FirstField::kMaxLength);
}

TEST(EntryRulesTest, NulAndHighBytesEndTheNumber) {
    expectValues({
        {std::string("12\0" "34", 5), 12},
        {std::string("\0" "34", 3), 0},
        {"12\xC3\xA9", 12},
        {"\xFF" "12", 0},
    });
}

}  // namespace
