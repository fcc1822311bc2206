#include "key_decoder.h"

#include "display_width.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The kinds of key by name in the test's messages.
namespace ConsolePlatform {
void PrintTo(TypedKey::Kind kind, std::ostream* out) {
    static const char* const kNames[] = {"Character", "Backspace",  "Enter",    "EndOfInput",
                                          "Redraw",    "EraseEntry", "EraseWord"};
    *out << kNames[static_cast<int>(kind)];
}
}  // namespace ConsolePlatform

namespace {

using ConsolePlatform::TypedKey;
using Kind = ConsolePlatform::TypedKey::Kind;
using namespace std::string_literals;

// Bytes that the terminal sends at once; between two bursts no byte comes
// within the decoder's gap. A wake stands for key mode coming back after a
// stop.
struct Burst {
    Burst(const char* typed) : bytes(typed) {}
    Burst(std::string typed) : bytes(std::move(typed)) {}
    static Burst wake() {
        Burst woken("");
        woken.woken = true;
        return woken;
    }
    std::string bytes;
    bool woken = false;
};
const Burst kWake = Burst::wake();

// A terminal that sends the bursts: a wait for the next byte gets the next
// one of the burst, a wait with a time limit at the end of a burst gets
// kNoByte (the gap), and a wait without limit goes on to the next burst.
// After the last one, the input has ended.
class FakeTerminal {
public:
    explicit FakeTerminal(const std::vector<Burst>& bursts) {
        for (const Burst& burst : bursts) {
            if (burst.woken) {
                events_.push_back(KeyDecoder::kWoken);
                continue;
            }
            if (!events_.empty() && events_.back() != KeyDecoder::kWoken) {
                events_.push_back(kGapEvent);
            }
            for (const char byte : burst.bytes) {
                events_.push_back(static_cast<unsigned char>(byte));
            }
        }
    }

    int next(int timeoutMs) {
        if (timeoutMs != KeyDecoder::kWaitForever && timeoutMs != KeyDecoder::kSequenceGapMs) {
            ++unexpectedWaits;
        }
        if (timeoutMs == KeyDecoder::kWaitForever) {
            while (position_ < events_.size() && events_[position_] == kGapEvent) {
                ++position_;
            }
        }
        if (position_ == events_.size()) {
            return KeyDecoder::kNoByte;
        }
        const int event = events_[position_++];
        return event == kGapEvent ? KeyDecoder::kNoByte : event;
    }

    int unexpectedWaits = 0;

private:
    static constexpr int kGapEvent = -100;
    std::vector<int> events_;
    std::size_t position_ = 0;
};

// What the keys make of an entry: its characters after Backspace, the
// columns they take, how often it had to be shown again, and the key that
// ended it. The kill and word-erase keys, whose effect is the line editor's,
// stand in the entry as kKill and kWordErase.
struct Typed {
    std::vector<std::string> entry;
    unsigned columns = 0;
    int redraws = 0;
    Kind ending = Kind::Character;
    int unexpectedWaits = 0;
};

const std::string kKill = "<kill>";
const std::string kWordErase = "<word erase>";

// The terminal's kill and word-erase characters, as stty sets them by default.
constexpr int kCtrlU = 0x15;
constexpr int kCtrlW = 0x17;

// `singleByteShown`: the bytes that a terminal of a single-byte encoding
// shows; `undecodedCodeset`: the codeset of a terminal of a multibyte
// encoding other than UTF-8; neither for a UTF-8 terminal.
Typed typeEntry(const std::vector<Burst>& bursts, const std::bitset<256>* singleByteShown = nullptr,
                const char* undecodedCodeset = nullptr) {
    FakeTerminal terminal(bursts);
    KeyDecoder decoder;
    decoder.setEditingCharacters(kCtrlU, kCtrlW);
    if (singleByteShown != nullptr) {
        decoder.setSingleByte(*singleByteShown);
    }
    if (undecodedCodeset != nullptr) {
        decoder.setUndecodedMultibyte(undecodedCodeset);
    }
    Typed typed;
    std::vector<unsigned> columns;
    for (int keys = 0; keys < 200000 && typed.ending == Kind::Character; ++keys) {
        TypedKey key = decoder.readKey([&](int timeoutMs) { return terminal.next(timeoutMs); });
        switch (key.kind) {
        case Kind::Character:
            typed.entry.push_back(key.character);
            columns.push_back(key.columns);
            break;
        case Kind::Backspace:
            if (!typed.entry.empty()) {
                typed.entry.pop_back();
                columns.pop_back();
            }
            break;
        case Kind::EraseEntry:
        case Kind::EraseWord:
            typed.entry.push_back(key.kind == Kind::EraseEntry ? kKill : kWordErase);
            columns.push_back(0);
            break;
        case Kind::Redraw:
            ++typed.redraws;
            break;
        case Kind::Enter:
        case Kind::EndOfInput:
            typed.ending = key.kind;
            break;
        }
    }
    for (const unsigned taken : columns) {
        typed.columns += taken;
    }
    typed.unexpectedWaits = terminal.unexpectedWaits;
    return typed;
}

std::string shown(const std::vector<std::string>& entry) {
    std::string text = "[";
    for (const std::string& character : entry) {
        for (const char byte : character) {
            const auto value = static_cast<unsigned char>(byte);
            if (value >= 0x20 && value < 0x7F) {
                text += byte;
            } else {
                static const char kHex[] = "0123456789ABCDEF";
                text += "\\x";
                text += kHex[value >> 4];
                text += kHex[value & 0xF];
            }
        }
        text += "|";
    }
    return text + "]";
}

struct KeyCase {
    const char* name;
    std::vector<Burst> typed;
    std::vector<std::string> entry;
    unsigned columns;
    int redraws;
    Kind ending;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyDecoderTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTest, TypedEntry) {
    const KeyCase& c = GetParam();
    const Typed typed = typeEntry(c.typed);
    EXPECT_EQ(shown(typed.entry), shown(c.entry)) << "characters of the entry";
    EXPECT_EQ(typed.columns, c.columns) << "columns of the entry";
    EXPECT_EQ(typed.redraws, c.redraws) << "redraws";
    EXPECT_EQ(typed.ending, c.ending) << "the key that ended the entry";
    EXPECT_EQ(typed.unexpectedWaits, 0) << "waits neither for the first byte nor within the gap";
}

// Wide (2) and narrow characters; for é the table decides.
const unsigned kAccentedColumns = displayColumns(0xE9);

const KeyCase kCases[] = {
    // Characters.
    {"Ascii", {"12\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"LineFeedEnds", {"12\n"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"TwoByteCharacter", {"1\xC3\xA9" "2\r"}, {"1", "\xC3\xA9", "2"}, 2 + kAccentedColumns, 0,
     Kind::Enter},
    {"ThreeByteCharacter", {"1\xE6\xBC\xA2\r"}, {"1", "\xE6\xBC\xA2"}, 3, 0, Kind::Enter},
    {"FullWidthDigit", {"\xEF\xBC\x91\r"}, {"\xEF\xBC\x91"}, 2, 0, Kind::Enter},
    {"FourByteCharacter", {"\xF0\xA0\xAE\x9F" "1\r"}, {"\xF0\xA0\xAE\x9F", "1"}, 3, 0, Kind::Enter},
    {"CharactersTypedOneByOne", {"\xE6\xBC\xA2", "1", "\xEF\xBC\x91", "\r"},
     {"\xE6\xBC\xA2", "1", "\xEF\xBC\x91"}, 5, 0, Kind::Enter},
    // Backspace takes back one whole character.
    {"DeleteTakesBackAWideCharacter", {"1\xE6\xBC\xA2\x7f" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"BackspaceTakesBackAFourByteCharacter", {"1\xF0\xA0\xAE\x9F\b2\r"}, {"1", "2"}, 2, 0,
     Kind::Enter},
    {"DeleteOnAnEmptyEntry", {"\x7f\x7f" "1\r"}, {"1"}, 1, 0, Kind::Enter},
    // A character cut short shows nothing and is skipped; a byte that cannot
    // continue it begins the next key.
    {"CutShortByTheKeyAfterAGap", {"1\xE6\xBC", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // A character whose bytes come in reads far apart is still one.
    {"SplitByAGapPutTogether", {"1\xCC", "\x81", "2\r"}, {"1", "\xCC\x81", "2"}, 2, 0, Kind::Enter},
    {"SkippedCharacterSplitByAGap", {"1\xF3\xA0", "\x84\x80", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"BackspaceAfterACutShortCharacter", {"1\xE6\xBC", "\x7f" "2\r"}, {"2"}, 1, 0, Kind::Enter},
    {"CutShortByAnAsciiByte", {"\xE6" "1\r"}, {"1"}, 1, 0, Kind::Enter},
    {"CutShortByALeadByte", {"\xC3\xE6\xBC\xA2\r"}, {"\xE6\xBC\xA2"}, 2, 0, Kind::Enter},
    {"CutShortByEnter", {"1\xF0\xA0\xAE\r"}, {"1"}, 1, 0, Kind::Enter},
    {"CutShortAtTheEndOfInput", {"1\xE6"}, {"1"}, 1, 0, Kind::EndOfInput},
    // Bytes that make no whole UTF-8 character show nothing and are skipped
    // like keys that type nothing: lone lead and continuation bytes (an
    // 8-bit Meta key), overlong forms, surrogates, code points past U+10FFFF.
    {"InvalidLeadBytes", {"1\xFF\xC0\xAF\xF5\x80" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"LoneLeadByteThenBackspace", {"12\xC3\x7f\r"}, {"1"}, 1, 0, Kind::Enter},
    {"LoneLeadByteBetweenDigits", {"1\xC3" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"EightBitMetaKey", {"1\xB2" "3\r"}, {"1", "3"}, 2, 0, Kind::Enter},
    {"OverlongForm", {"1\xE0\x80\xAF" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OverlongTwoByteForm", {"1\xC1\xB1" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Surrogate", {"1\xED\xA0\x80" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"PastTheLastCodePoint", {"1\xF4\x90\x80\x80" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"EightBitCsiIsAByteOfItsOwn", {"\x9B" "A\r"}, {"A"}, 1, 0, Kind::Enter},
    // CSI sequences (xterm and the VT family).
    {"CtrlUp", {"1\x1b[1;5A2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"CursorUp", {"1\x1b[A2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"F5", {"1\x1b[15~2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"BracketedPasteStart", {"1\x1b[200~2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"UnknownWithPrivateParameters", {"1\x1b[>0;136;0c2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"UnknownWithAnIntermediateByte", {"1\x1b[1 q2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"SequencesOneAfterTheOther", {"1\x1b[A\x1b[1;2B\x1b[3~2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // Mouse reports of a terminal left with mouse tracking on: the X10 form's
    // values are bytes from 0x20 up (a column or row from 16 to 25 is a
    // digit), or UTF-8 characters in its extended form; the SGR and urxvt
    // forms are CSI sequences with parameters.
    {"X10MouseReportWithDigits", {"1\x1b[M 552\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"X10MouseReportTypedAlone", {"1", "\x1b[M!!!", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"X10MouseReportExtendedUtf8", {"1\x1b[M \xC4\x80\xC2\xA0" "2\r"}, {"1", "2"}, 2, 0,
     Kind::Enter},
    {"X10MouseReportCutShortByAGap", {"1\x1b[M ", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"X10MouseReportFarRightColumn", {"1\x1b[M \xC3" "5", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"X10MouseReportFarRightRow", {"1\x1b[M 5\xC3", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"SgrMouseReport", {"1\x1b[<0;55;12M2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"UrxvtMouseReport", {"1\x1b[32;55;12M2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // SS3 sequences.
    {"Ss3F1", {"1\x1bOP2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Ss3ShiftF1", {"1\x1bO1;2P2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // The Linux console's F1 to F5.
    {"LinuxConsoleF1ToF5", {"1\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E2\r"}, {"1", "2"}, 2, 0,
     Kind::Enter},
    {"LinuxConsoleF5TypedAlone", {"1", "\x1b[[E", "2", "\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // rxvt.
    {"RxvtAltUp", {"1", "\x1b\x1b[A", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtAltF1", {"1", "\x1b\x1bOP", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtShiftInsert", {"1", "\x1b[2$", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtShiftF3", {"1\x1b[25$2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtCtrlF1", {"1\x1b[11^2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtCtrlShiftF1", {"1\x1b[11@2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtShiftUp", {"1\x1b[a2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"RxvtCtrlUp", {"1\x1bOa2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // String sequences, to BEL or ST.
    {"OscToBel", {"1\x1b]11;rgb:ffff/ffff/ffff\a2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OscToSt", {"1\x1b]11;rgb:0000/0000/0000\x1b\\2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OscWithUtf8", {"1\x1b]2;\xC5\x9C\xE6\xBC\xA2\a2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"LongOsc", {"1\x1b]52;c;" + std::string(600, 'A') + "\a2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Dcs", {"1\x1bP1$r0m\x1b\\2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Apc", {"1\x1b_Gi=1;OK\x1b\\2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Pm", {"1\x1b^note\x1b\\2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Sos", {"1\x1bXnote\x1b\\2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OscEndedByAnotherSequence", {"1\x1b]11;rgb\x1b[A2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // Alt with a key.
    {"AltX", {"1", "\x1bx", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltDigit", {"1", "\x1b" "3", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltUUmlaut", {"1", "\x1b\xC3\xBC", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltWideCharacter", {"1", "\x1b\xE6\xBC\xA2", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltFourByteCharacter", {"1", "\x1b\xF0\xA0\xAE\x9F", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltWithACutShortCharacter", {"\x1b\xC3" "1\r"}, {"1"}, 1, 0, Kind::Enter},
    {"AltBackspace", {"12", "\x1b\x7f", "\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltEnter", {"1", "\x1b\r", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltOpenBracket", {"1", "\x1b[", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"AltCapitalO", {"1", "\x1bO", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // A lone Esc: nothing follows within the gap.
    {"LoneEscThenADigit", {"1\x1b", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"EscTwiceThenADigit", {"1\x1b", "\x1b", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"EscEscThenADigit", {"1\x1b\x1b", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    // A sequence that stops arriving ends there; one broken off by a byte
    // that cannot be part of it leaves that byte as the next key.
    {"CsiCutShortByAGap", {"1\x1b[1;", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"LinuxConsoleKeyCutShortByAGap", {"1\x1b[[", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"Ss3CutShortByAGap", {"1\x1bO1", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OscCutShortByAGap", {"1\x1b]11;rg", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"OscCutShortAfterItsEsc", {"1\x1b]11;rg\x1b", "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"CsiBrokenOffByEnter", {"1\x1b[1\r"}, {"1"}, 1, 0, Kind::Enter},
    {"CsiBrokenOffByEsc", {"1\x1b[1\x1b[A2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"CsiBrokenOffByACharacter", {"1\x1b[1\xE6\xBC\xA2\r"}, {"1", "\xE6\xBC\xA2"}, 3, 0,
     Kind::Enter},
    {"LinuxConsoleKeyBrokenOffByEnter", {"1\x1b[[\r"}, {"1"}, 1, 0, Kind::Enter},
    // Control keys.
    {"CtrlDEndsTheInput", {"12\x04" "3\r"}, {"1", "2"}, 2, 0, Kind::EndOfInput},
    {"InputEnds", {"12"}, {"1", "2"}, 2, 0, Kind::EndOfInput},
    {"NothingTyped", {}, {}, 0, 0, Kind::EndOfInput},
    {"OtherControlBytesSkipped", {"1\x01\x1f"s + '\0' + "\x03\x1a\x0b" "2\r"}, {"1", "2"}, 2, 0,
     Kind::Enter},
    // Tab, a field separator, is taken and shown as one column; the
    // terminal's kill and word-erase characters are keys of their own.
    {"TabTaken", {"12\t7\r"}, {"1", "2", "\t", "7"}, 4, 0, Kind::Enter},
    {"KillCharacter", {"99\x15" "12\r"}, {"9", "9", kKill, "1", "2"}, 4, 0, Kind::Enter},
    {"WordEraseCharacter", {"1 2\x17" "3\r"}, {"1", " ", "2", kWordErase, "3"}, 4, 0, Kind::Enter},
    // Characters that a terminal does not show are skipped: C1 controls and
    // format characters. The soft hyphen shows as a hyphen and is taken.
    {"C1ControlsSkipped", {"1\xC2\x85\xC2\x80\xC2\x9F" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"ZeroWidthSpaceSkipped", {"1\xE2\x80\x8B" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"BidirectionalMarksSkipped", {"1\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAE" "2\r"}, {"1", "2"}, 2,
     0, Kind::Enter},
    {"WordJoinerAndByteOrderMarkSkipped", {"1\xE2\x81\xA0\xEF\xBB\xBF" "2\r"}, {"1", "2"}, 2, 0,
     Kind::Enter},
    {"LanguageTagSkipped", {"1\xF3\xA0\x80\x81" "2\r"}, {"1", "2"}, 2, 0, Kind::Enter},
    {"SoftHyphenTaken", {"1\xC2\xAD" "2\r"}, {"1", "\xC2\xAD", "2"}, 3, 0, Kind::Enter},
    {"CombiningMarkTaken", {"1\xCC\x81\r"}, {"1", "\xCC\x81"}, 1, 0, Kind::Enter},
    // Woken: the entry is shown again, also in the middle of a key.
    {"Woken", {"1", kWake, "2\r"}, {"1", "2"}, 2, 1, Kind::Enter},
    {"WokenTwice", {kWake, "1", kWake, "2\r"}, {"1", "2"}, 2, 2, Kind::Enter},
    {"WokenInACharacter", {"1\xE6", kWake, "\x7f" "2\r"}, {"2"}, 1, 1, Kind::Enter},
    {"WokenAfterEsc", {"1\x1b", kWake, "2\r"}, {"1", "2"}, 2, 1, Kind::Enter},
    {"WokenInACsiSequence", {"1\x1b[1;", kWake, "2\r"}, {"1", "2"}, 2, 1, Kind::Enter},
    {"WokenInAnOsc", {"1\x1b]11;", kWake, "2\r"}, {"1", "2"}, 2, 1, Kind::Enter},
};

std::string caseName(const testing::TestParamInfo<KeyCase>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTest, testing::ValuesIn(kCases), caseName);

// A string sequence whose end never comes is skipped only so far: the keys
// after it still reach the entry.
TEST(KeyDecoderLimitTest, StringSequenceWithoutAnEnd) {
    const std::size_t length = 100000;
    const Typed typed = typeEntry({"\x1b]" + std::string(length, '7') + "\r"});
    EXPECT_FALSE(typed.entry.empty()) << "the bytes after the limit were skipped too";
    EXPECT_LT(typed.entry.size(), length) << "characters of the entry";
    EXPECT_EQ(typed.ending, Kind::Enter);
}

// On a terminal of a single-byte encoding (ISO 8859-1 here) each byte is a
// character of one column, and a byte that the encoding makes a control is
// skipped; a multi-byte UTF-8 character is several characters, also after
// Esc and in a mouse report.
TEST(KeyDecoderSingleByteTest, EachByteIsACharacter) {
    std::bitset<256> latin1Shown;
    for (std::size_t byte = 0x20; byte < 0x100; ++byte) {
        latin1Shown[byte] = byte < 0x7F || byte >= 0xA0;
    }
    const struct {
        const char* name;
        std::vector<Burst> typed;
        std::vector<std::string> entry;
        unsigned columns;
    } cases[] = {
        {"two bytes of a UTF-8 character", {"12\xC2\xA3\r"}, {"1", "2", "\xC2", "\xA3"}, 4},
        {"three bytes", {"1\xE6\xBC\xA2\r"}, {"1", "\xE6", "\xBC", "\xA2"}, 4},
        {"a C1 control skipped", {"1\x85" "2\r"}, {"1", "2"}, 2},
        {"Alt with a byte", {"1", "\x1b\xC3", "\xA9" "2\r"}, {"1", "\xA9", "2"}, 3},
        {"a mouse report of single bytes", {"1\x1b[M \xC3\xA9" "2\r"}, {"1", "2"}, 2},
    };
    for (const auto& c : cases) {
        const Typed typed = typeEntry(c.typed, &latin1Shown);
        EXPECT_EQ(shown(typed.entry), shown(c.entry)) << c.name;
        EXPECT_EQ(typed.columns, c.columns) << c.name;
        EXPECT_EQ(typed.ending, Kind::Enter) << c.name;
    }
}

// On a terminal of a multibyte encoding that is not decoded, every character
// that is not ASCII is skipped whole, by its lead byte's length, also where
// its later bytes are ASCII letters or digits; a byte that cannot continue it
// is a key of its own.
TEST(KeyDecoderUndecodedMultibyteTest, EachCharacterIsSkippedWhole) {
    const struct {
        const char* codeset;
        const char* name;
        std::vector<Burst> typed;
        std::vector<std::string> entry;
    } cases[] = {
        {"EUC-JP", "a two-byte character, Backspace", {"1\xC3\xA9\x7f" "2\r"}, {"2"}},
        {"EUC-JP", "a half-width katakana (SS2)", {"1\x8E\xB1" "2\r"}, {"1", "2"}},
        {"EUC-JP", "a three-byte character (SS3)", {"1\x8F\xB0\xA1" "2\r"}, {"1", "2"}},
        {"EUC-JP", "a character cut short by Enter", {"1\xA4\r"}, {"1"}},
        {"EUC-JP", "split across reads", {"1\xA4", "\xA2" "2\r"}, {"1", "2"}},
        {"EUC-TW", "a four-byte character (SS2)", {"1\x8E\xA2\xA1\xA1" "2\r"}, {"1", "2"}},
        {"EUC-KR", "a two-byte character", {"1\xB0\xA1" "2\r"}, {"1", "2"}},
        {"GBK", "a second byte that is E", {"1\x81" "E2\r"}, {"1", "2"}},
        {"GBK", "a second byte that is a digit cannot continue", {"1\x81" "2\r"}, {"1", "2"}},
        {"BIG5", "a second byte that is @", {"1\xA4@2\r"}, {"1", "2"}},
        {"SHIFT_JIS", "a second byte that is E", {"1\x83" "E2\r"}, {"1", "2"}},
        {"SHIFT_JIS", "a half-width katakana", {"1\xB1" "2\r"}, {"1", "2"}},
        {"GB18030", "a four-byte character with digits", {"1\x81" "0\x81" "02\r"}, {"1", "2"}},
        {"GB18030", "a two-byte character", {"1\x81" "E2\r"}, {"1", "2"}},
        {"GBK", "Alt with a character", {"1", "\x1b\x81" "E", "2\r"}, {"1", "2"}},
        {"UNKNOWN", "read as GBK", {"1\x81" "E2\r"}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        const Typed typed = typeEntry(c.typed, nullptr, c.codeset);
        EXPECT_EQ(shown(typed.entry), shown(c.entry)) << c.codeset << ": " << c.name;
        EXPECT_EQ(typed.columns, c.entry.size()) << c.codeset << ": " << c.name;
        EXPECT_EQ(typed.ending, Kind::Enter) << c.codeset << ": " << c.name;
    }
}

}  // namespace
