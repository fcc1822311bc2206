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

// strtoul()'s reading, without its cut to the width of unsigned long:
// optional blanks and sign, a 0x/0X prefix in base 16, digits up to the first
// non-digit, and "-" negating the whole magnitude. A number beyond the signed
// 64-bit range gives the nearer end of it. Written out so that every build
// gives the same values.
std::int64_t readWholeNumber(const char* text, unsigned base) {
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
    // The magnitude of INT64_MIN; a magnitude past it is beyond both ends.
    constexpr std::uint64_t kLargestMagnitude = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (int digit = digitValue(*p, base); digit >= 0; digit = digitValue(*++p, base)) {
        const auto digitAsUnsigned = static_cast<unsigned>(digit);
        if (overflow || magnitude > (kLargestMagnitude - digitAsUnsigned) / base) {
            overflow = true;  // later digits only make it larger
        } else {
            magnitude = magnitude * base + digitAsUnsigned;
        }
    }
    if (negative) {
        return overflow || magnitude == kLargestMagnitude
                   ? INT64_MIN
                   : -static_cast<std::int64_t>(magnitude);
    }
    return overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX)
               ? INT64_MAX
               : static_cast<std::int64_t>(magnitude);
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

std::int64_t floatingFieldValue(const std::string& field) {
    const std::string number = decimalNumberPrefix(field.c_str());
    double x = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), x);
    if (number.empty() || result.ec != std::errc()) {
        // No number reads as 0; so does one too large or too small for a
        // double, which is no variable's number either way.
        return 0;
    }
    // Ties to even: the rounding mode is the default one, to nearest, as
    // nothing in the program changes it. -0.4 rounds to -0, which is 0.
    const double rounded = std::nearbyint(x);
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (rounded >= kTwoTo63) {
        return INT64_MAX;
    }
    if (rounded < -kTwoTo63) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(rounded);
}

std::int64_t integerFieldValue(const std::string& field) {
    const char* p = field.c_str();
    while (*p == ' ') {
        ++p;
    }
    if (p[0] == '&') {
        switch (p[1]) {
        case 'H': case 'h': return readWholeNumber(p + 2, 16);
        case 'O': case 'o': return readWholeNumber(p + 2, 8);
        case 'B': case 'b': return readWholeNumber(p + 2, 2);
        default: break;
        }
    }
    return readWholeNumber(p, 10);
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

std::int64_t fieldValue(const std::string& field) {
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

std::int64_t entryValue(const std::string& line) {
    FirstField field;
    for (const char c : line) {
        if (!field.take(c)) {
            break;
        }
    }
    return fieldValue(field.text());
}
