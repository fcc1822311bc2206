#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the dialogue needs from the console it runs on. Each platform has one
// implementation file, chosen by the build.
namespace ConsolePlatform {

// Prepares the console for the dialogue and remembers what it changes;
// close() puts all of it back. The platform also puts it back when the
// process ends some other way (exit, or a signal that ends it).
void open();
void close();

// True when standard input is an interactive console that the user types at.
bool inputIsInteractive();

// Writes the bytes to standard output at once, unchanged (no line-end
// translation).
void write(const char* text, std::size_t length);

// Sounds the warning tone and returns when its time is up.
void tone(unsigned frequencyHz, unsigned durationMs);

void sleepMs(std::int32_t durationMs);

// Takes every pending input event without waiting; true when a key press was
// among them. Always false when input is not interactive.
bool takeKeyPresses();

// One key of a typed entry, waiting until the user presses it. Keys that do
// not edit the entry (cursor keys, function keys, control characters, lone
// modifiers) are taken and skipped here. A Character key carries one whole
// character in the console's encoding, which may take more than one byte.
struct TypedKey {
    enum class Kind { Character, Backspace, Enter, EndOfInput };
    Kind kind;
    std::string character;
};
TypedKey readTypedKey();

// The next byte of redirected standard input, or -1 at its end.
int readInputByte();

}  // namespace ConsolePlatform
