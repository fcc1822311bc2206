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
constexpr int kNoByte = KeyDecoder::kNoByte;
constexpr int kWoken = KeyDecoder::kWoken;

constexpr int kEndOfTransmission = 0x04;  // Ctrl+D
constexpr int kBell = 0x07;
constexpr int kEscape = 0x1B;
constexpr int kDelete = 0x7F;

// A string sequence whose end was lost cannot take every key after it.
constexpr int kStringSequenceLimit = 1024;

bool isParameterByte(int byte) { return byte >= 0x30 && byte <= 0x3F; }
bool isFinalByte(int byte) { return byte >= 0x40 && byte <= 0x7E; }

using Encoding = KeyDecoder::Encoding;

// 1 for a byte that begins no UTF-8 character: a character of its own.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Whether `byte` can be byte `position` (from 0) of the character `lead`
// begins; the second byte's ranges keep out overlong forms, surrogates and
// code points past U+10FFFF.
bool continuesUtf8(unsigned char lead, std::size_t position, int byte) {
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

bool inRange(int byte, int lowest, int highest) { return byte >= lowest && byte <= highest; }

// The length of the character `lead` (0x80 or more) begins in an undecoded
// encoding; in GB18030 a digit as the second byte makes it four.
std::size_t undecodedLength(Encoding encoding, unsigned char lead, int second) {
    switch (encoding) {
    case Encoding::EucJp:
        if (lead == 0x8E) return 2;  // SS2: a half-width katakana
        if (lead == 0x8F) return 3;  // SS3: JIS X 0212
        break;
    case Encoding::EucTw:
        if (lead == 0x8E) return 4;  // SS2: a plane of CNS 11643
        break;
    case Encoding::ShiftJis:
        return inRange(lead, 0x81, 0x9F) || inRange(lead, 0xE0, 0xFC) ? 2 : 1;
    case Encoding::DoubleByte:
        return inRange(lead, 0x81, 0xFE) ? 2 : 1;
    case Encoding::Gb18030:
        return !inRange(lead, 0x81, 0xFE) ? 1 : inRange(second, '0', '9') ? 4 : 2;
    default:
        break;
    }
    return inRange(lead, 0xA1, 0xFE) ? 2 : 1;  // the EUC forms' two-byte characters
}

// Whether `byte` can be byte `position` (from 1) of a character in an
// undecoded encoding: outside the EUC forms also ASCII from 0x40 up, and in
// GB18030 a digit as a four-byte character's second and fourth byte.
bool continuesUndecoded(Encoding encoding, std::size_t position, int byte) {
    switch (encoding) {
    case Encoding::EucJp:
    case Encoding::EucTw:
    case Encoding::Euc:
        return inRange(byte, 0xA1, 0xFE);
    case Encoding::Gb18030:
        if (position == 2) {
            return inRange(byte, 0x81, 0xFE);
        }
        if (inRange(byte, '0', '9')) {
            return true;
        }
        if (position == 3) {
            return false;
        }
        break;
    default:
        break;
    }
    return inRange(byte, 0x40, 0xFE) && byte != 0x7F;
}

// Reads the rest of the character `character` begins, each byte within
// `gapMs`; one cut short stays, to be skipped. Returns what was read beyond
// it: the next key's first byte, kWoken, or kNoByte.
int readRestOfCharacter(const ByteSource& next, std::string& character, Encoding encoding, int gapMs) {
    assert(character.size() == 1);
    const auto lead = static_cast<unsigned char>(character[0]);
    if (encoding == Encoding::SingleByte || lead < 0x80) {
        return kNoByte;
    }
    const bool utf8 = encoding == Encoding::Utf8;
    std::size_t length = utf8 ? utf8Length(lead) : undecodedLength(encoding, lead, kNoByte);
    while (character.size() < length) {
        const int byte = next(gapMs);
        if (utf8 ? !continuesUtf8(lead, character.size(), byte)
                 : !continuesUndecoded(encoding, character.size(), byte)) {
            return byte;
        }
        character += static_cast<char>(byte);
        if (!utf8 && character.size() == 2) {
            length = undecodedLength(encoding, lead, byte);
        }
    }
    return kNoByte;
}

// False for a character cut short or bytes that begin none.
bool codePointOf(const std::string& character, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(character[0]);
    const std::size_t length = character.size();
    if (length == 1) {
        codePoint = lead;
        return lead < 0x80;
    }
    if (length != utf8Length(lead)) {
        return false;
    }
    codePoint = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        codePoint = codePoint << 6 | (static_cast<unsigned char>(character[i]) & 0x3Fu);
    }
    return true;
}

// Skips from `byte` past a final byte, bytes from `lowest` to 0x3F in any
// order before it, so an unknown sequence goes whole (rxvt ends shifted keys
// with `$`). Returns the byte that broke it off, kNoByte or kWoken.
int skipToFinalByte(const ByteSource& next, int lowest, int byte) {
    int previous = kNoByte;
    while (byte >= lowest && byte <= 0x3F) {
        if (byte == '$' && isParameterByte(previous)) {
            return kNoByte;
        }
        previous = byte;
        byte = next(kGapMs);
    }
    return isFinalByte(byte) ? kNoByte : byte;
}

// An X10 mouse report's button, column and row.
constexpr int kMouseReportValues = 3;

// Each value is a byte from 0x20 up, or in a UTF-8 terminal a UTF-8 character
// (the extended form). Returns what was read beyond them.
int skipMouseReport(const ByteSource& next, bool utf8) {
    int byte = kNoByte;  // a byte read beyond a value: the next one's first, or the next key's
    for (int value = 0; value < kMouseReportValues; ++value) {
        if (byte == kNoByte) {
            byte = next(kGapMs);
        }
        if (byte < 0x20) {
            return byte;  // nothing more came, or not a value: the report ends
        }
        std::string character(1, static_cast<char>(byte));
        byte = readRestOfCharacter(next, character, utf8 ? Encoding::Utf8 : Encoding::SingleByte, kGapMs);
    }
    return byte;
}

// After ESC [: the Linux console's function keys (ESC [ [ A to E), an X10
// mouse report (no terminal sends CSI M without parameters for anything
// else), or a CSI sequence.
int skipControlSequence(const ByteSource& next, Encoding encoding) {
    const int byte = next(kGapMs);
    if (byte == '[') {
        const int key = next(kGapMs);
        return isFinalByte(key) ? kNoByte : key;
    }
    if (byte == 'M') {
        return skipMouseReport(next, encoding == Encoding::Utf8);
    }
    return skipToFinalByte(next, 0x20, byte);
}

// Up to BEL or ESC \. Returns the byte after an ESC that ended it otherwise,
// which introduces the next sequence, or kNoByte or kWoken.
int skipStringSequence(const ByteSource& next) {
    for (int count = 0; count < kStringSequenceLimit; ++count) {
        const int byte = next(kGapMs);
        if (byte == kBell || byte < 0) {
            return byte == kWoken ? kWoken : kNoByte;
        }
        if (byte == kEscape) {
            const int after = next(kGapMs);
            return after == '\\' ? kNoByte : after;
        }
    }
    return kNoByte;
}

// Skips the rest of an escape sequence after its ESC, Alt with a key among
// them. Returns what was read beyond it: the next key's first byte, kWoken,
// or kNoByte.
int skipEscapeSequence(const ByteSource& next, Encoding encoding) {
    int introducer = next(kGapMs);
    for (;;) {
        switch (introducer) {
        case kEscape:
            introducer = next(kGapMs);
            break;
        case '[':
            return skipControlSequence(next, encoding);
        case 'O':
            return skipToFinalByte(next, 0x30, next(kGapMs));
        case ']': case 'P': case '_': case '^': case 'X':
            introducer = skipStringSequence(next);
            break;
        default:
            if (introducer >= 0x80) {
                std::string altKey(1, static_cast<char>(introducer));
                return readRestOfCharacter(next, altKey, encoding, kGapMs);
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
    encoding_ = Encoding::SingleByte;
    printableBytes_ = printableBytes;
}

void KeyDecoder::setUndecodedMultibyte(const std::string& codeset) {
    static const struct {
        const char* codeset;
        Encoding encoding;
    } kKnown[] = {
        {"EUC-JP", Encoding::EucJp},       {"EUC-JISX0213", Encoding::EucJp},
        {"EUC-TW", Encoding::EucTw},       {"EUC-KR", Encoding::Euc},
        {"GB2312", Encoding::Euc},         {"SHIFT_JIS", Encoding::ShiftJis},
        {"SJIS", Encoding::ShiftJis},      {"SHIFT_JISX0213", Encoding::ShiftJis},
        {"CP932", Encoding::ShiftJis},     {"WINDOWS-31J", Encoding::ShiftJis},
        {"GB18030", Encoding::Gb18030},
    };
    encoding_ = Encoding::DoubleByte;  // GBK, Big5, Big5-HKSCS, UHC and the unknown
    for (const auto& known : kKnown) {
        if (codeset == known.codeset) {
            encoding_ = known.encoding;
        }
    }
}

// False for a character the terminal shows as nothing, or not decoded.
bool KeyDecoder::displayable(const std::string& character, unsigned& columns) const {
    if (encoding_ == Encoding::SingleByte) {
        columns = 1;
        return printableBytes_[static_cast<unsigned char>(character[0])];
    }
    std::uint32_t codePoint = 0;
    if (!codePointOf(character, codePoint) || (encoding_ != Encoding::Utf8 && codePoint >= 0x80)) {
        return false;
    }
    columns = displayColumns(codePoint);
    return !isNotShown(codePoint);
}

TypedKey KeyDecoder::readKey(const ByteSource& next) {
    // A byte read beyond a key that turned out shorter: the next key's first.
    int readAhead = kNoByte;
    for (;;) {
        const int byte = readAhead != kNoByte ? readAhead : next(kWaitForever);
        readAhead = kNoByte;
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
            readAhead = skipEscapeSequence(next, encoding_);
            continue;
        }
        if (byte == '\t') {
            return {TypedKey::Kind::Character, std::string("\t"), 1};  // a field separator
        }
        if (byte < 0x20) {
            continue;  // other control keys do not edit the entry
        }
        std::string character(1, static_cast<char>(byte));
        // A slow link may split a character: its bytes are waited for without
        // limit, and a key that cannot continue it ends it, to be skipped.
        readAhead = readRestOfCharacter(next, character, encoding_, kWaitForever);
        unsigned columns = 0;
        if (displayable(character, columns)) {
            assert(readAhead == kNoByte);
            return {TypedKey::Kind::Character, std::move(character), columns};
        }
    }
}
