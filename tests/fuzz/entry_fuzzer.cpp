// libFuzzer target for the entry rules: arbitrary bytes as one typed line.
// For every input: no crash and no undefined behaviour (the build adds
// AddressSanitizer and UndefinedBehaviorSanitizer), the same value each time,
// and for integer fields the value that a small model of the rules gives,
// built on the C library's own strtoull.
#include "entry_rules.h"

#include <cerrno>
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

// The integer rules with the C library's strtoull (64 bits here) standing in
// for a 32-bit strtoul: a magnitude beyond 32 bits saturates whatever the
// sign; otherwise '-' negates modulo 2^32.
std::uint32_t modelIntegerValue(const std::string& field) {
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
    while (*sign == ' ' || (*sign >= '\t' && *sign <= '\r')) {
        ++sign;
    }
    const bool negative = *sign == '-';
    errno = 0;
    const unsigned long long parsed = std::strtoull(p, nullptr, base);
    if (errno == ERANGE) {
        return UINT32_MAX;
    }
    const unsigned long long magnitude = negative ? 0ULL - parsed : parsed;
    if (magnitude > UINT32_MAX) {
        return UINT32_MAX;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A typed line ends at the first CR or LF.
    std::size_t length = 0;
    while (length < size && data[length] != '\r' && data[length] != '\n') {
        ++length;
    }
    const std::string line(reinterpret_cast<const char*>(data), length);

    const std::uint32_t value = entryValue(line);
    if (entryValue(line) != value) {
        std::abort();
    }

    FirstField field;
    for (std::size_t i = 0; i < length && field.take(static_cast<char>(data[i])); ++i) {
    }
    if (field.text() != modelFirstField(line) || fieldValue(field.text()) != value) {
        std::abort();
    }
    if (!modelIsFloating(field.text()) && modelIntegerValue(field.text()) != value) {
        std::abort();
    }
    return 0;
}
