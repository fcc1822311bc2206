#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a typed entry becomes a number, as BASIC's INPUT reads it: the first
// comma- or blank-separated field, optionally quoted, with &H/&O/&B prefixes.
// The same on every build and in every locale.

// Collects the first field one character at a time, in constant memory.
class FirstField {
public:
    static constexpr std::size_t kMaxLength = 67;

    // False once the field is complete; later characters cannot change it.
    bool take(char c);

    const std::string& text() const { return text_; }

private:
    enum class State { LeadingBlanks, Collecting, Quoted, Complete };

    bool collect(char c);

    State state_ = State::LeadingBlanks;
    std::string text_;
};

// The field's number, whole and signed, saturated at the int64 range so it
// never wraps; no number, or one outside a double's range, reads as 0.
std::int64_t fieldValue(const std::string& field);

// fieldValue of a whole entry line's first field.
std::int64_t entryValue(const std::string& line);
