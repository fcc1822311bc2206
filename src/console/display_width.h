#pragma once

#include <cstdint>

// The columns a character takes, by the Unicode Character Database: 0 for one
// that a terminal puts on the cell before it (combining marks, format and
// default-ignorable characters, Hangul medial vowels and final consonants), 2
// for East Asian wide and full-width ones, 1 for all else.
unsigned displayColumns(std::uint32_t codePoint);

// Whether a terminal shows nothing for the character: the controls, the format
// characters and the default-ignorable ones of no column (the soft hyphen, shown
// as a hyphen, aside). The line editor skips them, so the entry holds only
// what the screen shows.
bool isNotShown(std::uint32_t codePoint);
