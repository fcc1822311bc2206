#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a typed entry becomes the number that the run judges and, when it names
// a variable, writes into the user's file. The rules follow the old BASIC-style INPUT statement: the first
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

// The number a field taken by FirstField names, whole and with its sign,
// before anything cuts it to the 32 bits of the file, so that the run judges
// the number that was typed. A number beyond the signed 64-bit range reads as
// the nearer end of that range, so it never wraps into it. No number, and one
// too large or too small for a double, reads as 0.
std::int64_t fieldValue(const std::string& field);

// The number a whole entry line (without its line end) names, as fieldValue.
std::int64_t entryValue(const std::string& line);
