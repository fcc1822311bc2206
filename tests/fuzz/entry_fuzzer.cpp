// libFuzzer target for the entry rules: arbitrary bytes as one typed line.
// For every input: no crash and no undefined behaviour (the build adds
// AddressSanitizer and UndefinedBehaviorSanitizer), the same value each time,
// and the value that a small model of the rules gives, built on the C
// library's own strtoull for integer fields and strtod for floating ones.
// The target never sets a locale, so both read in the "C" locale.
#include "entry_rules.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The first field, taken again by index rather than by a state machine.
std::string modelFirstField(const std::string& line) {
    std::size_t i = line.find_first_not_of(" \t");
    std::string field;
    bool quoted = false;
    for (; i != std::string::npos && i < line.size() && field.size() < 67; ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == ',' || c == ' ' || c == '\t') {
            break;
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else {
            field += c;
        }
    }
    return field;
}

bool modelIsFloating(const std::string& field) {
    for (const char c : field) {
        if (c == '&') {
            return false;
        }
        if (c != '\0' && std::strchr(".EeDd", c) != nullptr) {
            return true;
        }
    }
    return false;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A number beyond the signed 64-bit range: the nearer end of it.
std::int64_t modelSaturated(bool negative) { return negative ? INT64_MIN : INT64_MAX; }

// The integer rules with the C library's strtoull (64 bits here), which
// negates modulo 2^64: the magnitude is taken back from it, and one beyond
// the signed 64-bit range saturates.
std::int64_t modelIntegerValue(const std::string& field) {
    const char* p = field.c_str();
    while (*p == ' ') {
        ++p;
    }
    int base = 10;
    if (p[0] == '&' && p[1] != '\0' && std::strchr("HhOoBb", p[1]) != nullptr) {
        base = std::strchr("Hh", p[1]) ? 16 : std::strchr("Oo", p[1]) ? 8 : 2;
        p += 2;
    }
    const char* sign = p;
    while (isCSpace(*sign)) {
        ++sign;
    }
    const bool negative = *sign == '-';
    errno = 0;
    const unsigned long long parsed = std::strtoull(p, nullptr, base);
    const unsigned long long magnitude = negative ? 0ULL - parsed : parsed;
    const unsigned long long limit = negative ? 1ULL << 63 : (1ULL << 63) - 1;
    if (errno == ERANGE || magnitude > limit) {
        return modelSaturated(negative);
    }
    return negative ? static_cast<std::int64_t>(0ULL - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

// Rounds to the nearest integer, ties to even, by the whole part and the
// fraction (both exact) rather than by the rounding mode.
std::int64_t modelRoundedHalfEven(double x) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (x >= kTwoTo63 || x < -kTwoTo63) {
        return modelSaturated(x < 0);
    }
    const auto whole = static_cast<std::int64_t>(x);  // toward zero
    const double fraction = x - static_cast<double>(whole);
    const std::int64_t away = x < 0 ? whole - 1 : whole + 1;
    if (std::fabs(fraction) > 0.5 || (std::fabs(fraction) == 0.5 && whole % 2 != 0)) {
        return away;
    }
    return whole;
}

// The floating rules with the C library's strtod: D counts as E before the
// first '&' (strtod stops at the '&' anyway), and what strtod reads beyond
// decimal numbers (hexadecimal ones, infinities, NaNs) is no number. A number
// too large or too small for a double is none either.
std::int64_t modelFloatingValue(const std::string& field) {
    std::string text = field.substr(0, field.find('&'));
    for (char& c : text) {
        if (c == 'D' || c == 'd') {
            c = static_cast<char>(c + ('E' - 'D'));
        }
    }
    const char* p = text.c_str();
    while (isCSpace(*p)) {
        ++p;
    }
    const char* digits = *p == '+' || *p == '-' ? p + 1 : p;
    const bool decimal = isDecimalDigit(digits[0]) || (digits[0] == '.' && isDecimalDigit(digits[1]));
    if (!decimal || (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
        return 0;  // no number, or "0x…", whose decimal reading stops at the x
    }
    errno = 0;
    const double x = std::strtod(p, nullptr);
    if (errno == ERANGE) {
        return 0;
    }
    return modelRoundedHalfEven(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A typed line ends at the first CR or LF.
    std::size_t length = 0;
    while (length < size && data[length] != '\r' && data[length] != '\n') {
        ++length;
    }
    const std::string line(reinterpret_cast<const char*>(data), length);

    const std::int64_t value = entryValue(line);
    if (entryValue(line) != value) {
        std::abort();
    }

    FirstField field;
    for (std::size_t i = 0; i < length && field.take(static_cast<char>(data[i])); ++i) {
    }
    if (field.text() != modelFirstField(line) || fieldValue(field.text()) != value) {
        std::abort();
    }
    const bool floating = modelIsFloating(field.text());
    if ((floating ? modelFloatingValue(field.text()) : modelIntegerValue(field.text())) != value) {
        std::abort();
    }
    return 0;
}
