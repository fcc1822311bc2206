#pragma once

#include "console_platform.h"

#include <bitset>
#include <string>

// Turns a terminal's bytes into the keys of an entry: whole characters with
// their columns (UTF-8, or one byte each in a single-byte encoding), the
// editing keys and Ctrl+D; escape sequences and characters a terminal does not
// show are skipped whole. Pure logic, reading from a ByteReader, so it runs
// the same on a terminal and in a test.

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
    // How long each further byte of an escape sequence (a mouse report's
    // values included) may take to arrive; a typed character's own bytes are
    // waited for without limit.
    static constexpr int kSequenceGapMs = 30;

    // The next key of the entry, waiting for it. Keys that do not edit the
    // entry are read and skipped here. Redraw when the reader was woken,
    // EndOfInput when the input ended or Ctrl+D was pressed.
    ConsolePlatform::TypedKey readKey(ByteReader& reader);

    // Drops a byte that was read ahead while looking at a key that turned
    // out shorter; true when there was one (it is a key press of its own).
    bool dropReadAhead();

    // The terminal's kill character (EraseEntry) and word-erase character
    // (EraseWord): ASCII bytes, or ByteReader::kNoByte for none.
    void setEditingCharacters(int kill, int wordErase);

    // The terminal's encoding is a single-byte one: each byte is a character
    // of one column, taken where `printableBytes` holds it and skipped where the
    // encoding makes it a control.
    void setSingleByte(const std::bitset<256>& printableBytes);

private:
    bool displayable(const std::string& character, unsigned& columns) const;

    int readAhead_ = ByteReader::kNoByte;
    int killCharacter_ = ByteReader::kNoByte;
    int wordEraseCharacter_ = ByteReader::kNoByte;
    bool singleByte_ = false;
    std::bitset<256> printableBytes_;
};
