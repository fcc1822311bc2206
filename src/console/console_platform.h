#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the dialogue needs from the console; one implementation per platform.
namespace ConsolePlatform {

// close() puts back what open() changed; so does a signal that ends or
// stops the program (POSIX).
void open();
void close();

// Redirected: read as a stream, no prompt, no key ends a pause. Keys: the
// line editor reads keys and shows the entry. Lines: a terminal the program
// may read but not set (on POSIX not its controlling one), read as a stream
// as it is set and shown by its own echo.
enum class InputKind { Redirected, Keys, Lines };
InputKind inputKind();

// The terminal itself shows an LF typed at it (Lines input).
bool lineEndEchoed();

// Writes the bytes to standard output at once, unchanged.
void write(const char* text, std::size_t length);

// Sounds the warning tone and returns when its time is up.
void tone(unsigned durationMs);

// Takes every pending input event without waiting; true when a key press was
// among them. Never for redirected input, nor for a terminal in line mode.
bool takeKeyPresses();

// One key of a typed entry, waiting for it; keys that do not edit it and
// characters the screen would not show are skipped. A Character is whole,
// with its columns (a Tab is "\t", shown as one space). EraseEntry is the
// kill character (Esc on Windows); Redraw comes after a stop and continue.
struct TypedKey {
    enum class Kind { Character, Backspace, Enter, EndOfInput, Redraw, EraseEntry, EraseWord };
    Kind kind;
    std::string character;
    unsigned columns;
};
TypedKey readTypedKey();

// The typed entry starts at the cursor, after `openLine` (the program's own
// ASCII since the last line end). Where it can, the console keeps where that
// line starts.
void entryStarts(const std::string& openLine);

// Shows `character`, the entry's newest. A console that must first make room
// for `line` (the open line and the entry, at most `mostColumns` columns)
// writes all of it again instead.
void echo(const std::string& character, const std::string& line, unsigned mostColumns);

// Writes `line`, a start of the line shown, from the line's start and clears
// the rest, so the console's own widths place it. False, with nothing
// written, where the line start is not known: the caller then erases.
bool rewriteOpenLine(const std::string& line);

// Stream input, read to the entry's line end and no further, so that runs
// sharing one input each take their own line.
//
// The longest line read (a pipe's buffer), its line end not counted.
constexpr std::size_t kLongestInputLine = std::size_t{64} * 1024;
// The next piece, waited for: a file's next block; a message socket's first
// message, whole, and nothing after it; on Windows a pipe's bytes up to a
// line end; else one byte. Empty at the end of the input; false, and empty,
// where the input cannot be read, which leaves the line unfinished.
bool readInputPiece(std::vector<unsigned char>& piece);
// Whether the next byte, come within `timeoutMs`, is `expected`, left in the
// input; one that only a read can tell (a device) counts as `expected`.
bool nextInputByteIs(unsigned char expected, int timeoutMs);
// Moves the input back by `count` bytes, where it can be read back (a file).
void giveBackInput(std::size_t count);

}  // namespace ConsolePlatform
