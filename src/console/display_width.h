#pragma once

#include <cstdint>

// How many console columns a character takes: 2 for the wide and full-width
// characters of East Asian scripts (the full-width digits of a Japanese input
// method among them), 1 for every other character. The line editor needs it
// so that Backspace erases exactly what the character took on screen.
unsigned displayColumns(std::uint32_t codePoint);
