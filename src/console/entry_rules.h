#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a typed entry becomes the unsigned 32-bit value that ends up in the
// user's file. The rules follow the old BASIC-style INPUT statement: the first
// comma- or blank-separated field counts, optionally in double quotes, with
// &H/&O/&B prefixes for hexadecimal, octal and binary. The same entry gives
// the same value on every build and in every locale.

// Collects the first field of an entry one character at a time, so that an
// entry of any length is read in constant memory.
class FirstField {
public:
    static constexpr std::size_t kMaxLength = 67;

    // Takes the next character of the entry. Returns false once the field is
    // complete; later characters cannot change it.
    bool take(char c);

    const std::string& text() const { return text_; }

private:
    enum class State { LeadingBlanks, Collecting, Quoted, Complete };

    bool collect(char c);

    State state_ = State::LeadingBlanks;
    std::string text_;
};

// The value of a field taken by FirstField.
std::uint32_t fieldValue(const std::string& field);

// The value of a whole entry line (without its line end).
std::uint32_t entryValue(const std::string& line);
