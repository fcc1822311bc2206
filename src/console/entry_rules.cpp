#include "entry_rules.h"

#include <cassert>
#include <charconv>
#include <cmath>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// isspace() in the C locale, which is what strtoul and strtod skip.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Skips what strtoul and strtod skip before a number: blanks, then one sign.
// Returns where the number's digits start; `negative` tells the sign.
const char* afterBlanksAndSign(const char* p, bool& negative) {
    while (isCSpace(*p)) {
        ++p;
    }
    negative = *p == '-';
    return *p == '+' || *p == '-' ? p + 1 : p;
}

// strtoul()'s reading, without its cut to the width of unsigned long:
// optional blanks and sign, a 0x/0X prefix in base 16, digits up to the first
// non-digit, and "-" negating the whole magnitude. A number beyond the signed
// 64-bit range gives the nearer end of it.
std::int64_t readWholeNumber(const char* text, const char* end, int base) {
    bool negative = false;
    const char* p = afterBlanksAndSign(text, negative);
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;  // "0x" with no digit after it is 0 either way
    }
    std::uint64_t magnitude = 0;
    const bool beyond =
        std::from_chars(p, end, magnitude, base).ec == std::errc::result_out_of_range;
    // The magnitude of INT64_MIN; a magnitude past it is beyond both ends.
    constexpr std::uint64_t kLargestMagnitude = std::uint64_t{1} << 63;
    if (negative) {
        return beyond || magnitude >= kLargestMagnitude ? INT64_MIN
                                                        : -static_cast<std::int64_t>(magnitude);
    }
    return beyond || magnitude >= kLargestMagnitude ? INT64_MAX
                                                    : static_cast<std::int64_t>(magnitude);
}

// strtod()'s reading of a decimal number. Hexadecimal floats, "inf" and
// "nan" are not decimal numbers: "0x1p3" reads as 0, "inf" as no number.
std::int64_t floatingFieldValue(const std::string& field) {
    bool negative = false;
    const char* p = afterBlanksAndSign(field.c_str(), negative);
    const bool number = isDecimalDigit(p[0]) || (p[0] == '.' && isDecimalDigit(p[1]));
    double x = 0.0;
    if (!number || std::from_chars(p, field.c_str() + field.size(), x).ec != std::errc()) {
        // No number reads as 0; so does one too large or too small for a
        // double, which is no variable's number either way.
        return 0;
    }
    // Ties to even: the rounding mode is the default one, to nearest, as
    // nothing in the program changes it. -0.4 rounds to -0, which is 0.
    const double rounded = std::nearbyint(negative ? -x : x);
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
    const char* const end = p + field.size();
    while (*p == ' ') {
        ++p;
    }
    if (p[0] == '&') {
        switch (p[1]) {
        case 'H': case 'h': return readWholeNumber(p + 2, end, 16);
        case 'O': case 'o': return readWholeNumber(p + 2, end, 8);
        case 'B': case 'b': return readWholeNumber(p + 2, end, 2);
        default: break;
        }
    }
    return readWholeNumber(p, end, 10);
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
    assert(state_ != State::Complete && text_.size() < kMaxLength);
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
