/*
 * Turns a typed line into a 64-bit integer. The line's characters go one by one through the
 * FirstField state machine until it reports the field complete, and the collected text is then
 * read either as a whole number (decimal, &H, &O or &B) or as a floating number rounded to an
 * integer. Text that holds no number reads as 0.
 */
#include "entry_rules.h"

#include <cassert>
#include <charconv>
#include <cmath>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// isspace() in the C locale.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Skips what strtoul and strtod skip: blanks, then one sign.
const char* afterBlanksAndSign(const char* p, bool& negative) {
    while (isCSpace(*p)) {
        ++p;
    }
    negative = *p == '-';
    return *p == '+' || *p == '-' ? p + 1 : p;
}

// strtoul()'s reading (0x in base 16, "-" negating the magnitude) without
// its cut to unsigned long, saturated at the int64 range.
std::int64_t readWholeNumber(const char* text, const char* end, int base) {
    bool negative = false;
    const char* p = afterBlanksAndSign(text, negative);
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;  // "0x" with no digit after it is 0 either way
    }
    // Stays 0 when no digit follows. from_chars also leaves it unchanged on overflow, so that case
    // needs its own flag.
    std::uint64_t magnitude = 0;
    const bool beyond =
        std::from_chars(p, end, magnitude, base).ec == std::errc::result_out_of_range;
    constexpr std::uint64_t kLargestMagnitude = std::uint64_t{1} << 63;
    // A magnitude of 2^63 with a minus sign is INT64_MIN exactly, so it can leave here too, and
    // the negation below cannot overflow. &HFFFFFFFFFFFFFFFF gives INT64_MAX, not -1.
    if (beyond || magnitude >= kLargestMagnitude) {
        return negative ? INT64_MIN : INT64_MAX;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

// strtod()'s reading of a decimal number; "0x1p3" reads as 0, "inf" as none.
std::int64_t floatingFieldValue(const std::string& field) {
    bool negative = false;
    const char* p = afterBlanksAndSign(field.c_str(), negative);
    // from_chars would itself accept "inf", "nan" or a second minus sign; asking for a digit first
    // makes these read as 0.
    const bool number = isDecimalDigit(p[0]) || (p[0] == '.' && isDecimalDigit(p[1]));
    double x = 0.0;
    if (!number || std::from_chars(p, field.c_str() + field.size(), x).ec != std::errc()) {
        return 0;
    }
    // Ties to even: nothing changes the default rounding mode.
    const double rounded = std::nearbyint(negative ? -x : x);
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The bounds differ because 2^63 is one past INT64_MAX, while -2^63 is INT64_MIN itself and
    // converts exactly.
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

// Returns true while the field can take more; the comma or blank that ends it is not collected.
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
    // Commas and blanks are kept inside quotes, and the closing quote does not end the field:
    // "12"34 collects 1234.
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
    // Holds because reaching the limit completes the field, after which take() no longer calls
    // this.
    assert(state_ != State::Complete && text_.size() < kMaxLength);
    text_ += c;
    if (text_.size() == kMaxLength) {
        state_ = State::Complete;
        return false;
    }
    return true;
}

std::int64_t fieldValue(const std::string& field) {
    // A '.' or exponent letter before any '&' makes it floating; BASIC's D
    // exponent counts as E.
    const std::size_t ampersand = field.find('&');
    const std::size_t marker = field.find_first_of(".EeDd");
    // With no '&', ampersand is npos, the largest value, so any marker counts. &HFE stays whole
    // (254), as its E follows the '&'; 1D3 becomes 1E3, or 1000.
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
