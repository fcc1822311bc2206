#pragma once

#include <cstdint>

// The columns a character takes by the Unicode Character Database: 0 for one
// a terminal puts on the cell before it, 2 for East Asian wide and full-width
// ones, 1 for all else.
unsigned displayColumns(std::uint32_t codePoint);

// Whether a terminal shows nothing for the character (controls, format and
// zero-column default-ignorables; not the soft hyphen). The line editor skips
// these, so the entry holds only what the screen shows.
bool isNotShown(std::uint32_t codePoint);
