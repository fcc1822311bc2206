#pragma once

#include "console_platform.h"

// Turns the bytes that a terminal sends for the keys typed at it into the
// keys of an entry: whole UTF-8 characters with the columns they take, Enter,
// Backspace and Ctrl+D, while the escape sequences of cursor, function and
// Alt keys are skipped whole. Pure logic: the bytes come from a reader that
// the console hands it, so it runs the same on a terminal and in a test.

// Where the decoder takes its bytes from.
class ByteReader {
public:
    static constexpr int kWaitForever = -1;
    static constexpr int kNoByte = -1;  // none arrived in time, or the input ended
    static constexpr int kWoken = -2;   // the entry must be shown again (continued after a stop)

    // The next byte (0 to 255), waiting at most `timeoutMs` (kWaitForever:
    // without limit); kNoByte or kWoken otherwise.
    virtual int next(int timeoutMs) = 0;

protected:
    ~ByteReader() = default;
};

class KeyDecoder {
public:
    // How long the rest of an escape sequence or of a multi-byte character
    // may take to arrive after its first byte.
    static constexpr int kSequenceGapMs = 30;

    // The next key of the entry, waiting for it. Keys that do not edit the
    // entry are read and skipped here. Redraw when the reader was woken,
    // EndOfInput when the input ended or Ctrl+D was pressed.
    ConsolePlatform::TypedKey readKey(ByteReader& reader);

    // Drops a byte that was read ahead while looking at a key that turned
    // out shorter; true when there was one (it is a key press of its own).
    bool dropReadAhead();

private:
    int readAhead_ = ByteReader::kNoByte;
};
