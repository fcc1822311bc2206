#pragma once

#include "console_platform.h"

#include <bitset>
#include <functional>
#include <string>

// Turns a terminal's bytes into the keys of an entry: whole characters with
// their columns, the editing keys and Ctrl+D; escape sequences, characters a
// terminal does not show, broken characters and every character of a
// multibyte encoding other than UTF-8 are skipped whole.

// The next byte (0 to 255) within `timeoutMs`, else KeyDecoder::kNoByte or
// KeyDecoder::kWoken.
using ByteSource = std::function<int(int timeoutMs)>;

class KeyDecoder {
public:
    static constexpr int kWaitForever = -1;
    static constexpr int kNoByte = -1;  // none arrived in time, or the input ended
    static constexpr int kWoken = -2;   // the entry must be shown again (continued after a stop)

    // How long each further byte of an escape sequence may take; a typed
    // character's own bytes are waited for without limit.
    static constexpr int kSequenceGapMs = 30;

    // The next key that edits the entry; Redraw when the source was woken,
    // EndOfInput at the end of the input or Ctrl+D.
    ConsolePlatform::TypedKey readKey(const ByteSource& next);

    // ASCII bytes, or kNoByte for none.
    void setEditingCharacters(int kill, int wordErase);

    // Each byte a character of one column, skipped unless printable.
    void setSingleByte(const std::bitset<256>& printableBytes);

    // A multibyte `codeset` other than UTF-8, as the C library names it: each
    // character that is not ASCII is skipped whole, by the length its lead
    // byte (in GB18030 also its second) tells, as its later bytes may be ASCII.
    // An unknown codeset is read as GBK.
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
