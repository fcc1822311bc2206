#include "entry_rules.h"

#include <charconv>
#include <cmath>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// isspace() in the C locale, which is what strtoul and strtod skip.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The digit's value in `base`, or -1 when it is not a digit of that base.
int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'z') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
        value = c - 'A' + 10;
    }
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// strtoul() as it behaves where unsigned long has 32 bits: optional blanks
// and sign, a 0x/0X prefix in base 16, digits up to the first non-digit; a
// magnitude beyond 32 bits gives 4294967295 whatever the sign, and "-" negates
// modulo 2^32. Written out so that 64-bit builds give the same values.
std::uint32_t readUnsigned32(const char* text, unsigned base) {
    const char* p = text;
    while (isCSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2], 16) >= 0) {
        p += 2;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (int digit = digitValue(*p, base); digit >= 0; digit = digitValue(*++p, base)) {
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        if (magnitude > UINT32_MAX) {
            overflow = true;
            magnitude = UINT32_MAX;  // keeps the product below 2^64 on later digits
        }
    }
    if (overflow) {
        return UINT32_MAX;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// The longest prefix of `text` that strtod() would read as a decimal number,
// rewritten for std::from_chars (which takes no blanks and no '+'). Returns an
// empty string when there is no number. Hexadecimal floats, "inf" and "nan"
// are not decimal numbers and read as no number.
std::string decimalNumberPrefix(const char* text) {
    const char* p = text;
    while (isCSpace(*p)) {
        ++p;
    }
    std::string number;
    if (*p == '+' || *p == '-') {
        if (*p == '-') {
            number += '-';
        }
        ++p;
    }
    bool anyDigit = false;
    for (; isDecimalDigit(*p); ++p) {
        number += *p;
        anyDigit = true;
    }
    if (*p == '.') {
        number += *p++;
        for (; isDecimalDigit(*p); ++p) {
            number += *p;
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        return std::string();
    }
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') {
            ++exponent;
        }
        if (isDecimalDigit(*exponent)) {
            number.append(p, exponent);
            for (p = exponent; isDecimalDigit(*p); ++p) {
                number += *p;
            }
        }
    }
    return number;
}

// Rounds to the nearest integer, ties to even, independent of the current
// floating-point rounding mode.
double roundHalfEven(double x) {
    const double below = std::floor(x);
    const double fraction = x - below;  // exact for every finite double
    if (fraction > 0.5) {
        return below + 1.0;
    }
    if (fraction < 0.5) {
        return below;
    }
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::uint32_t floatingFieldValue(const std::string& field) {
    const std::string number = decimalNumberPrefix(field.c_str());
    double x = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), x);
    if (number.empty() || result.ec != std::errc()) {
        // No number reads as 0; so does one too large or too small for a
        // double: beyond the 64-bit range, or rounding to 0.
        return 0;
    }
    const double rounded = roundHalfEven(x);
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!(rounded >= -kTwoTo63 && rounded < kTwoTo63)) {  // also catches NaN
        return 0;
    }
    const auto wide = static_cast<std::int64_t>(rounded);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
}

std::uint32_t integerFieldValue(const std::string& field) {
    const char* p = field.c_str();
    while (*p == ' ') {
        ++p;
    }
    if (p[0] == '&') {
        switch (p[1]) {
        case 'H': case 'h': return readUnsigned32(p + 2, 16);
        case 'O': case 'o': return readUnsigned32(p + 2, 8);
        case 'B': case 'b': return readUnsigned32(p + 2, 2);
        default: break;
        }
    }
    return readUnsigned32(p, 10);
}

}  // namespace

bool FirstField::take(char c) {
    switch (state_) {
    case State::LeadingBlanks:
        if (isBlank(c)) {
            return true;
        }
        state_ = State::Collecting;
        return take(c);
    case State::Collecting:
        if (c == ',' || isBlank(c)) {
            state_ = State::Complete;
            return false;
        }
        if (c == '"' && text_.empty()) {
            state_ = State::Quoted;
            return true;
        }
        return collect(c);
    case State::Quoted:
        if (c == '"') {
            state_ = State::Collecting;
            return true;
        }
        return collect(c);
    case State::Complete:
        break;
    }
    return false;
}

bool FirstField::collect(char c) {
    text_ += c;
    if (text_.size() == kMaxLength) {
        state_ = State::Complete;
        return false;
    }
    return true;
}

std::uint32_t fieldValue(const std::string& field) {
    // A '.' or an exponent letter before the first '&' makes a floating
    // field; there BASIC's double-precision exponent letter D counts as E.
    const std::size_t ampersand = field.find('&');
    const std::size_t marker = field.find_first_of(".EeDd");
    if (marker == std::string::npos || marker > ampersand) {
        return integerFieldValue(field);
    }
    std::string floating = field;
    for (std::size_t i = 0; i < floating.size() && i < ampersand; ++i) {
        if (floating[i] == 'D' || floating[i] == 'd') {
            floating[i] = static_cast<char>(floating[i] + ('E' - 'D'));
        }
    }
    return floatingFieldValue(floating);
}

std::uint32_t entryValue(const std::string& line) {
    FirstField field;
    for (const char c : line) {
        if (!field.take(c)) {
            break;
        }
    }
    return fieldValue(field.text());
}
