#pragma once

#include <cstdint>

// How many console columns a character takes, by the Unicode Character
// Database: 0 for a character that a terminal puts on the cell of the one
// before it (combining marks, format characters, zero-width and other
// default-ignorable code points, Hangul Jamo medial vowels and final
// consonants), 2 for the wide and full-width characters of East Asian
// scripts (the full-width digits of a Japanese input method among them), 1
// for every other code point. The line editor needs it so that Backspace
// erases exactly what the character took on screen.
unsigned displayColumns(std::uint32_t codePoint);

// Whether a terminal does not show the character as text: the controls (C0,
// DEL and C1), the format characters (zero-width space and joiners,
// bidirectional marks, the byte order mark and the like) and the
// default-ignorable code points that take no column (variation selectors,
// the combining grapheme joiner), by the Unicode Character Database. The
// soft hyphen, a format character that terminals show as a hyphen, is not
// one of them. The line editor skips these like keys that type nothing, so
// that the entry holds only what the screen shows.
bool isNotShown(std::uint32_t codePoint);
