#include "key_decoder.h"

#include "display_width.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace {

using ConsolePlatform::TypedKey;

constexpr int kGapMs = KeyDecoder::kSequenceGapMs;
constexpr int kNoByte = ByteReader::kNoByte;
constexpr int kWoken = ByteReader::kWoken;

constexpr int kEndOfTransmission = 0x04;  // Ctrl+D
constexpr int kBell = 0x07;
constexpr int kEscape = 0x1B;
constexpr int kDelete = 0x7F;

// How many bytes of a string sequence (a terminal's reply, such as a colour
// report) are skipped at most, so that one whose end was lost cannot take
// every key after it.
constexpr int kStringSequenceLimit = 1024;

bool isParameterByte(int byte) { return byte >= 0x30 && byte <= 0x3F; }
bool isFinalByte(int byte) { return byte >= 0x40 && byte <= 0x7E; }

// The number of bytes of the UTF-8 character that `lead` begins; 1 for a
// byte that begins none, which is then a character of its own.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Whether `byte` can be byte `position` (from 0) of the character that `lead`
// begins; after E0, ED, F0 and F4 the second byte's narrower range keeps out
// overlong forms, surrogates and code points past U+10FFFF.
bool continuesCharacter(unsigned char lead, std::size_t position, int byte) {
    if (byte < 0x80 || byte > 0xBF) {
        return false;
    }
    if (position > 1) {
        return true;
    }
    switch (lead) {
    case 0xE0: return byte >= 0xA0;
    case 0xED: return byte <= 0x9F;
    case 0xF0: return byte >= 0x90;
    case 0xF4: return byte <= 0x8F;
    default: return true;
    }
}

// Reads the rest of the UTF-8 character that `character` begins, each byte
// waited for at most `gapMs` (a single-byte terminal's byte is whole). A
// character cut short stays one, for Backspace. Returns what was read beyond
// it: a byte that begins the next key, kWoken, or kNoByte.
int readRestOfCharacter(ByteReader& reader, std::string& character, bool utf8, int gapMs) {
    assert(character.size() == 1);
    if (!utf8) {
        return kNoByte;
    }
    const auto lead = static_cast<unsigned char>(character[0]);
    const std::size_t length = utf8Length(lead);
    while (character.size() < length) {
        const int byte = reader.next(gapMs);
        if (!continuesCharacter(lead, character.size(), byte)) {
            return byte;
        }
        character += static_cast<char>(byte);
    }
    return kNoByte;
}

// The code point of a whole UTF-8 character of more than one byte; false for
// a single byte and for a character cut short, which are bytes of their own.
bool codePointOf(const std::string& character, std::uint32_t& codePoint) {
    const std::size_t length = character.size();
    if (length == 1 || length != utf8Length(static_cast<unsigned char>(character[0]))) {
        return false;
    }
    codePoint = static_cast<unsigned char>(character[0]) & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        codePoint = codePoint << 6 | (static_cast<unsigned char>(character[i]) & 0x3Fu);
    }
    return true;
}

// Skips from `byte` to a final byte; bytes from `lowest` to 0x3F may come
// before it in any order, so an unknown sequence goes whole (rxvt ends its
// shifted keys with `$`). Returns the byte that broke it off, or kNoByte or
// kWoken.
int skipToFinalByte(ByteReader& reader, int lowest, int byte) {
    int previous = kNoByte;
    while (byte >= lowest && byte <= 0x3F) {
        if (byte == '$' && isParameterByte(previous)) {
            return kNoByte;
        }
        previous = byte;
        byte = reader.next(kGapMs);
    }
    return isFinalByte(byte) ? kNoByte : byte;
}

// The number of values after ESC [ M in a mouse report of the X10 form: the
// button, the column and the row.
constexpr int kMouseReportValues = 3;

// Skips an X10 mouse report's three values: each a byte from 0x20 up, or a
// UTF-8 character where the terminal extends the form (a lead byte that
// nothing continues is a value of its own). Returns what was read beyond them.
int skipMouseReport(ByteReader& reader, bool utf8) {
    int byte = reader.next(kGapMs);
    for (int value = 0; value < kMouseReportValues; ++value) {
        if (byte < 0x20) {
            return byte;  // nothing more came, or not a value: the report ends
        }
        std::string character(1, static_cast<char>(byte));
        const int after = readRestOfCharacter(reader, character, utf8, kGapMs);
        const bool lastValue = value + 1 == kMouseReportValues;
        if (after != kNoByte) {
            byte = after;  // the next value, or after the last one the next key
        } else {
            byte = lastValue ? kNoByte : reader.next(kGapMs);
        }
    }
    return byte;
}

// After ESC [: the Linux console's function keys (ESC [ [ A to ESC [ [ E),
// an X10 mouse report (ESC [ M and three values: a terminal never sends CSI M
// without parameters for anything else), or a CSI sequence.
int skipControlSequence(ByteReader& reader, bool utf8) {
    const int byte = reader.next(kGapMs);
    if (byte == '[') {
        const int key = reader.next(kGapMs);
        return isFinalByte(key) ? kNoByte : key;
    }
    if (byte == 'M') {
        return skipMouseReport(reader, utf8);
    }
    return skipToFinalByte(reader, 0x20, byte);
}

// Skips a string sequence (ESC ] and the like) up to BEL or ESC \. Returns
// the byte after an ESC that ended it otherwise, which introduces the next
// sequence, or kNoByte or kWoken.
int skipStringSequence(ByteReader& reader) {
    for (int count = 0; count < kStringSequenceLimit; ++count) {
        const int byte = reader.next(kGapMs);
        if (byte == kBell || byte < 0) {
            return byte == kWoken ? kWoken : kNoByte;
        }
        if (byte == kEscape) {
            const int after = reader.next(kGapMs);
            return after == '\\' ? kNoByte : after;
        }
    }
    return kNoByte;
}

// Skips the rest of an escape sequence after its ESC: CSI, SS3, the Linux
// console's function keys, string sequences, and Alt with a key or sequence.
// Returns what was read beyond it: a byte that begins the next key, kWoken, or
// kNoByte.
int skipEscapeSequence(ByteReader& reader, bool utf8) {
    int introducer = reader.next(kGapMs);
    for (;;) {
        switch (introducer) {
        case kEscape:
            introducer = reader.next(kGapMs);
            break;
        case '[':
            return skipControlSequence(reader, utf8);
        case 'O':
            return skipToFinalByte(reader, 0x30, reader.next(kGapMs));
        case ']': case 'P': case '_': case '^': case 'X':
            introducer = skipStringSequence(reader);
            break;
        default:
            if (introducer >= 0x80) {
                std::string altKey(1, static_cast<char>(introducer));
                return readRestOfCharacter(reader, altKey, utf8, kGapMs);
            }
            return introducer == kWoken ? kWoken : kNoByte;
        }
    }
}

TypedKey keyOf(TypedKey::Kind kind) { return {kind, std::string(), 0}; }

}  // namespace

void KeyDecoder::setEditingCharacters(int kill, int wordErase) {
    killCharacter_ = kill;
    wordEraseCharacter_ = wordErase;
}

void KeyDecoder::setSingleByte(const std::bitset<256>& printableBytes) {
    singleByte_ = true;
    printableBytes_ = printableBytes;
}

// A character of the entry as the terminal shows it, or false when it shows
// none (a control or format character, skipped). A byte that is not part of a
// whole UTF-8 character shows as one column.
bool KeyDecoder::displayable(const std::string& character, unsigned& columns) const {
    if (singleByte_) {
        columns = 1;
        return printableBytes_[static_cast<unsigned char>(character[0])];
    }
    std::uint32_t codePoint = 0;
    if (!codePointOf(character, codePoint)) {
        columns = 1;
        return true;
    }
    columns = displayColumns(codePoint);
    return !isNotShown(codePoint);
}

TypedKey KeyDecoder::readKey(ByteReader& reader) {
    for (;;) {
        int byte = readAhead_;
        readAhead_ = kNoByte;
        if (byte == kNoByte) {
            byte = reader.next(ByteReader::kWaitForever);
        }
        if (byte == kWoken) {
            return keyOf(TypedKey::Kind::Redraw);
        }
        if (byte < 0 || byte == kEndOfTransmission) {
            return keyOf(TypedKey::Kind::EndOfInput);
        }
        if (byte == '\r' || byte == '\n') {
            return keyOf(TypedKey::Kind::Enter);
        }
        if (byte == killCharacter_) {
            return keyOf(TypedKey::Kind::EraseEntry);
        }
        if (byte == wordEraseCharacter_) {
            return keyOf(TypedKey::Kind::EraseWord);
        }
        if (byte == kDelete || byte == '\b') {
            return keyOf(TypedKey::Kind::Backspace);
        }
        if (byte == kEscape) {
            readAhead_ = skipEscapeSequence(reader, !singleByte_);
            continue;
        }
        if (byte == '\t') {
            return {TypedKey::Kind::Character, std::string("\t"), 1};  // a field separator
        }
        if (byte < 0x20) {
            continue;  // other control keys do not edit the entry
        }
        std::string character(1, static_cast<char>(byte));
        // A typed character's bytes are waited for without limit (a slow
        // link may split them); the next key, which cannot continue it, ends
        // one cut short.
        readAhead_ = readRestOfCharacter(reader, character, !singleByte_, ByteReader::kWaitForever);
        unsigned columns = 0;
        if (displayable(character, columns)) {
            return {TypedKey::Kind::Character, std::move(character), columns};
        }
    }
}

bool KeyDecoder::dropReadAhead() {
    const bool keyPressed = readAhead_ >= 0;
    readAhead_ = kNoByte;
    return keyPressed;
}
