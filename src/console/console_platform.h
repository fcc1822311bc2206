#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the dialogue needs from the console it runs on. Each platform has one
// implementation file, chosen by the build.
namespace ConsolePlatform {

// Prepares the console for the dialogue and remembers what it changes;
// close() puts all of it back. A signal that ends or stops the program puts
// it back too (POSIX).
void open();
void close();

// How standard input is read.
// - Redirected: not a console; read as a stream (the functions at the end),
//   with no prompt, and no key ends a pause.
// - Keys: a console set for the dialogue; the line editor reads it key by key
//   (readTypedKey) and shows the entry itself.
// - Lines: a terminal that the program may read but not set (on POSIX, one
//   that is not its controlling terminal): read as it is set, as a stream of
//   lines as the terminal gives them, shown by the terminal's own echo if it
//   echoes; a key ends a pause only where it hands keys over one by one.
enum class InputKind { Redirected, Keys, Lines };
InputKind inputKind();

// True when the console itself shows an LF typed at it (Lines input, with
// the terminal's echo of it on), so that a line it ends is ended on screen.
bool lineEndEchoed();

// Writes the bytes to standard output at once, unchanged (no line-end
// translation).
void write(const char* text, std::size_t length);

// Sounds the warning tone and returns when its time is up.
void tone(unsigned durationMs);

// Takes every pending input event without waiting; true when a key press was
// among them. Always false for redirected input, and for Lines input that
// the terminal gives a line at a time.
bool takeKeyPresses();

// One key of a typed entry, waiting for it. Keys that do not edit the entry
// (cursor, function and control keys, lone modifiers, Alt with a key) and
// characters the screen would not show are skipped here. A Character is one
// whole character in the console's encoding with the columns it takes (a Tab
// is "\t", shown as one space). EraseEntry is the kill character (Esc on
// Windows), EraseWord the word-erase character; Redraw comes after a stop and
// continue, for the entry to be shown again.
struct TypedKey {
    enum class Kind { Character, Backspace, Enter, EndOfInput, Redraw, EraseEntry, EraseWord };
    Kind kind;
    std::string character;
    unsigned columns;
};
TypedKey readTypedKey();

// The typed entry starts at the cursor, after `openLine`, the text written
// since the last line end (the program's own, ASCII: a column a character).
// Where the console can tell, it keeps where that line starts, for echo and
// rewriteOpenLine.
void entryStarts(const std::string& openLine);

// Shows `character`, the entry's newest, as the entry holds it. `line` is
// the open line and the entry as shown, ending with it, which takes at most
// `mostColumns` columns: a console that must first make room below the line
// for that many writes all of `line` again instead.
void echo(const std::string& character, const std::string& line, unsigned mostColumns);

// Writes `line`, the start of the open line shown, in its place from the
// line's start, and clears what the one shown left beyond it: the console's
// own widths place every character. False, with nothing written, where the
// output is not a screen whose line start is known (not a terminal or the
// console, or of no known size): the caller then erases by the widths it
// predicts.
bool rewriteOpenLine(const std::string& line);

// Redirected standard input, and Lines input, read as the entry's line and no
// further, so that runs sharing one input each take their own line.
//
// The longest line the dialogue reads (a pipe's buffer), its line end not
// counted.
constexpr std::size_t kLongestInputLine = std::size_t{64} * 1024;
// Reads the next piece of the input into `piece`, waiting for it: a file's
// next block; the first message of a socket that keeps its messages apart,
// whole, as a smaller read would drop the rest of it, and nothing after it;
// on Windows what a pipe holds up to its first line end; else one byte.
// False at the end of the input or when it cannot be read.
bool readInputPiece(std::vector<unsigned char>& piece);
// Whether the next byte, once it has come within `timeoutMs`, is `expected`,
// looked at without taking it; one that only a read can tell (a device on
// POSIX) counts as `expected`.
bool nextInputByteIs(unsigned char expected, int timeoutMs);
// Moves the input back by `count` bytes, where it can be read back (a file).
void giveBackInput(std::size_t count);

}  // namespace ConsolePlatform
