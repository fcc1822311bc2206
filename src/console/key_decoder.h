#pragma once

#include "console_platform.h"

#include <bitset>
#include <functional>
#include <string>

// Turns a terminal's bytes into the keys of an entry: whole characters with
// their columns (UTF-8, or one byte each in a single-byte encoding), the
// editing keys and Ctrl+D; escape sequences, characters a terminal does not
// show, bytes that make no whole character, and every character of a
// multibyte encoding other than UTF-8 are skipped whole. Pure logic, reading
// from a ByteSource, so it runs the same on a terminal and in a test.

// Where the decoder takes its bytes from: the next byte (0 to 255), waiting
// at most `timeoutMs` (KeyDecoder::kWaitForever: without limit), else
// KeyDecoder::kNoByte or KeyDecoder::kWoken.
using ByteSource = std::function<int(int timeoutMs)>;

class KeyDecoder {
public:
    static constexpr int kWaitForever = -1;
    static constexpr int kNoByte = -1;  // none arrived in time, or the input ended
    static constexpr int kWoken = -2;   // the entry must be shown again (continued after a stop)

    // How long each further byte of an escape sequence (a mouse report's
    // values included) may take to arrive; a typed character's own bytes are
    // waited for without limit.
    static constexpr int kSequenceGapMs = 30;

    // The next key of the entry, waiting for it. Keys that do not edit the
    // entry are read and skipped here. Redraw when the source was woken,
    // EndOfInput when the input ended or Ctrl+D was pressed.
    ConsolePlatform::TypedKey readKey(const ByteSource& next);

    // The terminal's kill character (EraseEntry) and word-erase character
    // (EraseWord): ASCII bytes, or kNoByte for none.
    void setEditingCharacters(int kill, int wordErase);

    // The terminal's encoding is a single-byte one: each byte is a character
    // of one column, taken where `printableBytes` holds it and skipped where the
    // encoding makes it a control.
    void setSingleByte(const std::bitset<256>& printableBytes);

    // The terminal's encoding is a multibyte one other than UTF-8, named by
    // `codeset` as the C library names it (EUC-JP, SHIFT_JIS, GBK, BIG5,
    // GB18030...), which the program does not decode: each character that is
    // not ASCII is skipped whole, its length known from its lead byte (and,
    // in GB18030, its second), as its later bytes may be ASCII letters and
    // digits. A codeset not known here is read as GBK and Big5 are.
    void setUndecodedMultibyte(const std::string& codeset);

    // How the terminal's characters are made of bytes.
    enum class Encoding { Utf8, SingleByte, EucJp, EucTw, Euc, ShiftJis, DoubleByte, Gb18030 };

private:
    bool displayable(const std::string& character, unsigned& columns) const;

    int killCharacter_ = kNoByte;
    int wordEraseCharacter_ = kNoByte;
    Encoding encoding_ = Encoding::Utf8;
    std::bitset<256> printableBytes_;
};
