#include "entry_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct EntryCase {
    std::string entry;
    std::int64_t value;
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
        {"-1", -1},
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

TEST(EntryRulesTest, IntegerFieldsFollowTheStrtoulRulesWithoutTheCut) {
    expectValues({
        {"4294967295", 4294967295},
        {"4294967296", 4294967296},
        {"-4294967295", -4294967295},
        {"-99999999999", -99999999999},
        {"-0", 0},
        {"-", 0},
        {"+", 0},
        {"--1", 0},
        {"&HFFFFFFFF", 4294967295},
        {"&H100000000", 4294967296},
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
        {"&B11111111111111111111111111111111", 4294967295},
        {"&B100000000000000000000000000000000", 4294967296},
        {"&H-1", -1},
        {"\"&H -2\"", -2},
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
        {"-1.5", -2},
        {"-2.5", -2},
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
        {"1e18", 1000000000000000000},
        {"9.2233720368547748e18", 9223372036854774784},  // 2^63 - 1024, the largest double in range
        {"-9.223372036854775808e18", INT64_MIN},         // -2^63 is in range
        {"1e400", 0},                     // too large for a double
        {"1e-400", 0},
        {"0x1.8p1", 0},                   // hexadecimal floats are not decimal numbers
        {"inf.", 0},
        {"Infinite", 0},
        {"nan.", 0},
        {"\" 7.5\"", 8},
    });
}

// Every notation gives the whole number, with its sign, so that the run judges
// what was typed: nothing outside the range of IDs wraps into it. Beyond the
// signed 64-bit range a number reads as the nearer end of it.
TEST(EntryRulesTest, NumbersAreReadWholeBeforeAnyCutTo32Bits) {
    constexpr std::int64_t kLargestId = 1073741824;
    expectValues({
        {"1073741824", kLargestId},
        {"1073741825", kLargestId + 1},
        {"-1073741824", -kLargestId},
        {"4294967296", 4294967296},
        {"4294967297", 4294967297},                   // not 1
        {"-3221225472", -3221225472},                 // not 1073741824
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"18446744073709551617", INT64_MAX},          // 2^64 + 1, not 1
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-18446744073709551617", INT64_MIN},
        {"&H40000000", kLargestId},
        {"&H40000001", kLargestId + 1},
        {"&H-40000001", -kLargestId - 1},
        {"&H100000001", 4294967297},
        {"&H7FFFFFFFFFFFFFFF", INT64_MAX},
        {"&HFFFFFFFFFFFFFFFF", INT64_MAX},
        {"&H10000000000000001", INT64_MAX},
        {"&O10000000000", kLargestId},
        {"&O10000000001", kLargestId + 1},
        {"&O-1", -1},
        {"&B1000000000000000000000000000000", kLargestId},
        {"&B1000000000000000000000000000001", kLargestId + 1},
        {"&B-1", -1},
        {"1073741823.5", kLargestId},
        {"1073741824.4", kLargestId},
        {"1073741824.5", kLargestId},                 // the tie goes to the even one
        {"1073741825.5", kLargestId + 2},
        {"1.073741825e9", kLargestId + 1},
        {"-0.4", 0},                                  // -0
        {"-0.0", 0},
        {"-1073741824.5", -kLargestId},
        {"5e9", 5000000000},                          // not 705032704
        {"4294967297.0", 4294967297},                 // not 1
        {"-4294967295.0", -4294967295},               // not 1
        {"-4294967254.0", -4294967254},
        {"9.3e18", INT64_MAX},
        {"1e19", INT64_MAX},
        {"-1e30", INT64_MIN},
        {"-9.3e18", INT64_MIN},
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
