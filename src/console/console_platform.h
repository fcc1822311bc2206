#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Redirected standard input, and Lines input, as the dialogue reads it.
//
// True when the input can be read back (a file): it is then read in blocks
// and what lies beyond the entry is given back; any other input (a pipe, a
// terminal) is read a byte at a time.
bool inputCanBeGivenBack();
// True when the input comes in messages (a datagram or sequenced-packet
// socket), where each read takes one message and drops what did not fit.
bool inputIsMessages();
// Reads at most `wanted` bytes, waiting for them: how many came, 0 at the end
// of the input or when it cannot be read.
std::size_t readInput(unsigned char* buffer, std::size_t wanted);
// Moves the input back by `count` bytes (input that can be given back).
void giveBackInput(std::size_t count);

// The next byte of input that cannot be given back (a pipe, a socket, a
// device), looked at without taking it.
struct InputPeek {
    enum class Kind {
        Byte,     // the next byte is `byte`, still in the input
        Nothing,  // no byte came within the time, or the input has ended
        Unseen,   // a byte has come, but this input cannot show it without
                  // giving it up (a device, a pipe that cannot tell what it
                  // holds): only reading it tells what it is
    };
    Kind kind;
    unsigned char byte;
};
// Waits up to `timeoutMs` for the next byte of the input and looks at it.
InputPeek peekInput(int timeoutMs);

}  // namespace ConsolePlatform
