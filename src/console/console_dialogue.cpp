#include "console_dialogue.h"

#include "console_platform.h"
#include "entry_rules.h"
#include "timed_pause.h"

#include <vector>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr unsigned kToneFrequencyHz = 1000;
constexpr unsigned kToneDurationMs = 250;

// Redirected input is read to the end of a line of up to this many bytes,
// its line end not counted. No entry comes near it (its first field ends
// after 67 characters); past it, the input is taken as ended and the entry
// is refused, so that a stream without line ends (/dev/zero, an endless
// pipe) cannot hold the run, and on Windows the game file, for ever. It is
// the size of a pipe's buffer.
constexpr std::size_t kLongestRedirectedLine = std::size_t{64} * 1024;

// How far a line longer than that is read and dropped, looking for its end,
// before the input is taken as ended: twice the longest line. Read a byte at
// a time from a pipe, as it must be, that takes well under a second, also
// under Wine.
constexpr std::size_t kLongestSkippedLine = 2 * kLongestRedirectedLine;

// How long an LF may take to follow a CR: a producer that writes the two
// apart (printf '12\r'; printf '\n') gets them to a pipe well within it,
// and a CR alone at the end of a line costs no more than this.
constexpr int kLineEndGapMs = 200;

void writeText(const std::string& text) {
    ConsolePlatform::write(text.data(), text.size());
}

// Redirected input read no further than the entry's line end, so that runs
// sharing one input each take their own line: input that can be given back
// is read in blocks and the rest given back at the end; any other a byte at
// a time.
class LineReader {
public:
    LineReader() : blockSize_(ConsolePlatform::inputCanBeGivenBack() ? sizeof buffer_ : 1) {}
    ~LineReader() {
        if (next_ < end_) {
            ConsolePlatform::giveBackInput(end_ - next_);
        }
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next byte, or -1 at the end of the input.
    int next() {
        if (next_ == end_ && !refill()) {
            return -1;
        }
        return buffer_[next_++];
    }

    // Whether `c`, the byte just read, ends the line: the end of the input,
    // LF, or CR, after which an LF that arrives within kLineEndGapMs is taken
    // too, as the end of a CR LF.
    bool endsLine(int c) {
        if (c == '\r') {
            skipIfArriving('\n', kLineEndGapMs);
            return true;
        }
        return c == -1 || c == '\n';
    }

private:
    // Takes the next byte if it arrives within `timeoutMs` and is `expected`
    // (the LF of a CR LF), and leaves any other in the input for whoever
    // reads it next. Input that can be given back is read on, and the byte
    // given back with the rest; a pipe or a socket is looked into. Only input
    // that can do neither (a device, a pipe that cannot tell what it holds)
    // loses a byte that is not the one expected.
    void skipIfArriving(char expected, int timeoutMs) {
        const auto wanted = static_cast<unsigned char>(expected);
        if (blockSize_ > 1) {
            if ((next_ < end_ || refill()) && buffer_[next_] == wanted) {
                ++next_;
            }
            return;
        }
        const ConsolePlatform::InputPeek peek = ConsolePlatform::peekInput(timeoutMs);
        const bool take = peek.kind == ConsolePlatform::InputPeek::Kind::Unseen ||
                          (peek.kind == ConsolePlatform::InputPeek::Kind::Byte && peek.byte == wanted);
        if (take && refill()) {
            ++next_;
        }
    }

    bool refill() {
        next_ = 0;
        end_ = ConsolePlatform::readInput(buffer_, blockSize_);
        return end_ > 0;
    }

    const std::size_t blockSize_;
    unsigned char buffer_[4096] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// A character of a typed entry: its bytes in the entry, and the columns it
// takes on screen.
struct TypedCharacter {
    std::size_t bytes;
    unsigned columns;
};

// Shows the characters of the entry from the `first` on, one at a time.
void echoCharacters(const std::string& line, const std::vector<TypedCharacter>& characters,
                    std::size_t first) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < characters.size(); at += characters[i].bytes, ++i) {
        if (i >= first) {
            ConsolePlatform::echo(line.substr(at, characters[i].bytes));
        }
    }
}

// Takes the last character back from the entry and erases what it showed. A
// character of no columns (a combining mark, a zero-width space, a variation
// selector) sits on the cell of the character before it and cannot be erased
// alone: that character is erased with the zero-width ones after it, and
// shown again without the one taken back. Before the first character of the
// entry that cell is the prompt's last, a space.
void takeBackLastCharacter(const std::string& prompt, std::string& line,
                           std::vector<TypedCharacter>& characters) {
    const TypedCharacter taken = characters.back();
    characters.pop_back();
    line.erase(line.size() - taken.bytes);
    if (taken.columns > 0) {
        ConsolePlatform::eraseBack(taken.columns);
        return;
    }
    std::size_t base = characters.size();
    while (base > 0 && characters[base - 1].columns == 0) {
        --base;
    }
    if (base > 0) {
        --base;
        ConsolePlatform::eraseBack(characters[base].columns);
    } else {
        ConsolePlatform::eraseBack(1);
        writeText(prompt.substr(prompt.size() - 1));
    }
    echoCharacters(line, characters, base);
}

}  // namespace

ConsoleDialogue::ConsoleDialogue() { ConsolePlatform::open(); }

ConsoleDialogue::~ConsoleDialogue() { ConsolePlatform::close(); }

void ConsoleDialogue::printText(const std::string& text) {
    writeText(text);
    if (!text.empty()) {
        lineOpen_ = true;
    }
}

void ConsoleDialogue::printLine(const std::string& text) {
    writeText(text + kLineEnd);
    lineOpen_ = false;
}

void ConsoleDialogue::finishLine() {
    if (lineOpen_) {
        printLine(std::string());
    }
}

void ConsoleDialogue::beep() { ConsolePlatform::tone(kToneFrequencyHz, kToneDurationMs); }

void ConsoleDialogue::pauseOrKey(std::int32_t durationMs) {
    pauseInSlices(durationMs, ConsolePlatform::takeKeyPresses, ConsolePlatform::sleepMs);
}

std::int64_t ConsoleDialogue::readEntryNumber(const std::string& prompt) {
    if (!ConsolePlatform::inputIsInteractive()) {
        return readRedirectedEntry();
    }
    printText(prompt);
    const std::string line = readTypedLine(prompt);
    printLine(std::string());
    return entryValue(line);
}

// A small line editor: characters are echoed as typed and Backspace takes the
// last one back, on screen and in the entry. Enter ends the entry; the caller
// then moves to the next line. An entry that the end of the input cuts short
// (the terminal closed, Ctrl+D, a read error) was never finished: it is
// taken as empty, which the run refuses. After the program was stopped and
// continued, the prompt and the entry so far are shown again on a line of
// their own.
std::string ConsoleDialogue::readTypedLine(const std::string& prompt) {
    std::string line;
    std::vector<TypedCharacter> characters;
    for (;;) {
        const ConsolePlatform::TypedKey key = ConsolePlatform::readTypedKey();
        switch (key.kind) {
        case ConsolePlatform::TypedKey::Kind::Character:
            if (line.size() + key.character.size() <= kMaxTypedLength) {
                line += key.character;
                characters.push_back({key.character.size(), key.columns});
                ConsolePlatform::echo(key.character);
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Backspace:
            if (!characters.empty()) {
                takeBackLastCharacter(prompt, line, characters);
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Redraw:
            writeText(kLineEnd + prompt);
            echoCharacters(line, characters, 0);
            break;
        case ConsolePlatform::TypedKey::Kind::Enter:
            return line;
        case ConsolePlatform::TypedKey::Kind::EndOfInput:
            return std::string();
        }
    }
}

namespace {

// Reads and drops the rest of a line that has run past the longest line, to
// its end, up to kLongestSkippedLine bytes in all: past that the input is
// taken as ended (/dev/zero, an endless pipe), so that the run still ends at
// once.
void skipRestOfLongLine(LineReader& input) {
    for (std::size_t length = kLongestRedirectedLine; length < kLongestSkippedLine; ++length) {
        if (input.endsLine(input.next())) {
            return;
        }
    }
}

}  // namespace

// Redirected input is read to the end of the entry's line (CR, LF or CR LF,
// or the end of the stream) and no further. Only the first field is kept, so
// input of any length takes constant memory. A line longer than any entry is
// refused: 0 is no variable's number.
std::int64_t ConsoleDialogue::readRedirectedEntry() {
    FirstField field;
    LineReader input;
    for (std::size_t length = 0;; ++length) {
        const int c = input.next();
        if (input.endsLine(c)) {
            break;
        }
        if (length == kLongestRedirectedLine) {
            // A byte past the longest line, which is not its end: the entry
            // is refused, and the rest of the line read and dropped, so that
            // a run that shares the input after this one gets the next line
            // rather than the tail of this one.
            skipRestOfLongLine(input);
            return 0;
        }
        field.take(static_cast<char>(c));
    }
    return fieldValue(field.text());
}
