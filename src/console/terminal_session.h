#pragma once

#include "key_decoder.h"

#include <cstddef>

// The POSIX terminal that the user types at, for as long as the dialogue
// runs, where it is the program's controlling terminal. The terminal is
// switched out of line mode and echo ("key mode"), so that the line editor
// sees every key and a key pressed during the pause is taken at once instead
// of being echoed, but only while the program is in the foreground: the
// user's settings come back on every way out and whenever the program stops,
// and key mode comes back whenever the program has the terminal again. The
// terminal is never changed from the background. Signals keep their meaning:
// Ctrl+C still ends the program at once and Ctrl+Z still stops it.
namespace TerminalSession {

// Takes the terminal on standard input for the dialogue; `outputIsTerminal`
// tells whether standard output goes to a terminal too. False, and nothing
// taken, when the terminal is not the program's controlling terminal: its
// settings belong to whoever controls it.
bool begin(bool outputIsTerminal);
void end();

// Tells the session what was written to standard output, so that a stop can
// leave the user on a fresh line.
void noteOutput(const char* text, std::size_t length);

// The terminal's bytes as the key decoder reads them. A read waits until the
// program is in the foreground with the terminal in key mode; one that waits
// without limit gives ByteReader::kWoken once the program has the terminal
// again after it was away (stopped, or in the background), so the entry can
// be shown again. The end of the input (a hang-up, a read error, and a
// terminal that refuses every read, as it does to a process group orphaned
// in the background) is ByteReader::kNoByte.
ByteReader& reader();

// Takes every byte that is waiting, without waiting for more: true when there
// was one. Nothing is taken while the program is in the background.
bool takeWaitingInput();

}  // namespace TerminalSession
