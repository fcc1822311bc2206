#include "console_dialogue.h"

#include "console_platform.h"
#include "entry_rules.h"
#include "timed_pause.h"

#include <vector>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr unsigned kToneDurationMs = 250;

// Past it the entry is refused, so a stream without line ends (/dev/zero)
// cannot hold the run.
constexpr std::size_t kLongestRedirectedLine = ConsolePlatform::kLongestInputLine;

// How far a longer line is dropped looking for its end before the input
// counts as ended: well under a second, under Wine too.
constexpr std::size_t kLongestSkippedLine = 2 * kLongestRedirectedLine;

// How long an LF may take to follow a CR (printf '12\r'; printf '\n').
constexpr int kLineEndGapMs = 200;

void writeText(const std::string& text) {
    ConsolePlatform::write(text.data(), text.size());
}

// Stream input in the platform's pieces; what the last piece held beyond the
// entry's line is given back at the end.
class LineReader {
public:
    LineReader() = default;
    ~LineReader() { ConsolePlatform::giveBackInput(piece_.size() - next_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next byte, or -1 at the end of the input or where it cannot be
    // read (failed()).
    int next() {
        if (next_ == piece_.size()) {
            failed_ = failed_ || !refill();
            if (piece_.empty()) {
                return -1;
            }
        }
        return piece_[next_++];
    }

    bool failed() const { return failed_; }

    // Whether `c`, the byte just read, ends the line (the end of the input, LF
    // or CR); after a CR, takes an LF that arrives within kLineEndGapMs.
    bool takeLineEnd(int c) {
        if (c == '\r' && (next_ < piece_.size()
                              ? piece_[next_] == '\n'
                              : ConsolePlatform::nextInputByteIs('\n', kLineEndGapMs) && refill() &&
                                    !piece_.empty())) {
            ++next_;
        }
        return c == -1 || c == '\n' || c == '\r';
    }

private:
    bool refill() {
        next_ = 0;
        return ConsolePlatform::readInputPiece(piece_);
    }

    std::vector<unsigned char> piece_;
    std::size_t next_ = 0;
    bool failed_ = false;
};

// Reads and drops the rest of a line past the longest, to its end, up to
// kLongestSkippedLine bytes in all; past that the input counts as ended.
void skipRestOfLongLine(LineReader& input) {
    for (std::size_t length = kLongestRedirectedLine; length < kLongestSkippedLine; ++length) {
        if (input.takeLineEnd(input.next())) {
            return;
        }
    }
}

struct TypedCharacter {
    std::size_t offset;
    std::size_t bytes;
    unsigned columns;
};

// A Tab, which separates fields, shows as one space.
std::string echoedText(const std::string& character) {
    return character == "\t" ? std::string(" ") : character;
}

// The entry as typed and echoed after the open line, which the dialogue keeps.
class TypedEntry {
public:
    explicit TypedEntry(const std::string& openLine) : openLine_(openLine) {
        ConsolePlatform::entryStarts(openLine_);
    }

    const std::string& text() const { return line_; }

    void add(const std::string& character, unsigned columns) {
        if (line_.size() + character.size() > ConsoleDialogue::kMaxTypedLength) {
            return;
        }
        characters_.push_back({line_.size(), character.size(), columns});
        line_ += character;
        echoCharacter(characters_.size() - 1);
    }

    void takeBackOne() {
        if (!characters_.empty()) {
            eraseAfter(characters_.size() - 1);
        }
    }

    // The blanks at the end, then the word before them.
    void takeBackWord() {
        std::size_t kept = characters_.size();
        while (kept > 0 && isBlank(kept - 1)) {
            --kept;
        }
        while (kept > 0 && !isBlank(kept - 1)) {
            --kept;
        }
        eraseAfter(kept);
    }

    void takeBackAll() { eraseAfter(0); }

    // Shows the entry again after the open line, which has just been written
    // anew.
    void showAgain() {
        ConsolePlatform::entryStarts(openLine_);
        for (std::size_t i = 0; i < characters_.size(); ++i) {
            echoCharacter(i);
        }
    }

private:
    bool isBlank(std::size_t index) const {
        const char first = line_[characters_[index].offset];
        return characters_[index].bytes == 1 && (first == ' ' || first == '\t');
    }

    std::string shown(std::size_t index) const {
        return echoedText(line_.substr(characters_[index].offset, characters_[index].bytes));
    }

    // The open line and the first `count` characters, as shown.
    std::string shownLine(std::size_t count) const {
        std::string line = openLine_;
        for (std::size_t i = 0; i < count; ++i) {
            line += shown(i);
        }
        return line;
    }

    // The open line's characters take a column each (ASCII), the entry's at
    // most two.
    void echoCharacter(std::size_t index) const {
        const auto mostColumns = static_cast<unsigned>(openLine_.size() + 2 * (index + 1));
        ConsolePlatform::echo(shown(index), shownLine(index + 1), mostColumns);
    }

    // Takes back every character after the first `count`: the line is
    // written again, or where the console cannot, the table's columns erased.
    void eraseAfter(std::size_t count) {
        if (count >= characters_.size()) {
            return;
        }
        if (!ConsolePlatform::rewriteOpenLine(shownLine(count))) {
            std::string erase;
            for (std::size_t i = count; i < characters_.size(); ++i) {
                for (unsigned column = 0; column < characters_[i].columns; ++column) {
                    erase += "\b \b";
                }
            }
            writeText(erase);
        }
        line_.resize(characters_[count].offset);
        characters_.resize(count);
    }

    std::string line_;
    std::vector<TypedCharacter> characters_;
    const std::string& openLine_;
};

}  // namespace

ConsoleDialogue::ConsoleDialogue() { ConsolePlatform::open(); }

ConsoleDialogue::~ConsoleDialogue() { ConsolePlatform::close(); }

void ConsoleDialogue::printText(const std::string& text) {
    writeText(text);
    openLine_ += text;
}

void ConsoleDialogue::printLine(const std::string& text) {
    writeText(text + kLineEnd);
    openLine_.clear();
}

void ConsoleDialogue::finishLine() {
    if (!openLine_.empty()) {
        printLine(std::string());
    }
}

void ConsoleDialogue::beep() { ConsolePlatform::tone(kToneDurationMs); }

void ConsoleDialogue::pauseOrKey(std::int32_t durationMs) {
    pauseInSlices(durationMs, ConsolePlatform::takeKeyPresses, sleepMs);
}

std::int64_t ConsoleDialogue::readEntryNumber(const std::string& prompt) {
    int lineEnd = 0;
    switch (ConsolePlatform::inputKind()) {
    case ConsolePlatform::InputKind::Redirected:
        return readEntryAsStream(lineEnd, true);
    case ConsolePlatform::InputKind::Lines: {
        // A terminal read as it is set: the line as it gives it, which only
        // a line end finishes, as with the line editor's Enter.
        printText(prompt);
        const std::int64_t value = readEntryAsStream(lineEnd, false);
        if (lineEnd == '\n' && ConsolePlatform::lineEndEchoed()) {
            openLine_.clear();
        } else {
            printLine(std::string());
        }
        return lineEnd == -1 ? 0 : value;
    }
    case ConsolePlatform::InputKind::Keys:
        break;
    }
    printText(prompt);
    const std::string line = readTypedLine(prompt);
    printLine(std::string());
    return entryValue(line);
}

// An entry the end of the input cuts short was never finished: it is taken
// as empty, which the run refuses.
std::string ConsoleDialogue::readTypedLine(const std::string& prompt) {
    TypedEntry entry(openLine_);
    for (;;) {
        const ConsolePlatform::TypedKey key = ConsolePlatform::readTypedKey();
        switch (key.kind) {
        case ConsolePlatform::TypedKey::Kind::Character:
            entry.add(key.character, key.columns);
            break;
        case ConsolePlatform::TypedKey::Kind::Backspace:
            entry.takeBackOne();
            break;
        case ConsolePlatform::TypedKey::Kind::EraseWord:
            entry.takeBackWord();
            break;
        case ConsolePlatform::TypedKey::Kind::EraseEntry:
            entry.takeBackAll();
            break;
        case ConsolePlatform::TypedKey::Kind::Redraw:
            writeText(kLineEnd + prompt);
            openLine_ = prompt;
            entry.showAgain();
            break;
        case ConsolePlatform::TypedKey::Kind::Enter:
            return entry.text();
        case ConsolePlatform::TypedKey::Kind::EndOfInput:
            return std::string();
        }
    }
}

// `lineEnd` tells what ended the line (-1: the end of the stream, or input
// that could not be read, which gives 0). Only the first field is kept; a
// line longer than the longest gives 0, and so does a NUL where `nulRefuses`,
// as UTF-16 would otherwise read as a number.
std::int64_t ConsoleDialogue::readEntryAsStream(int& lineEnd, bool nulRefuses) {
    FirstField field;
    LineReader input;
    bool nulFound = false;
    for (std::size_t length = 0;; ++length) {
        const int c = input.next();
        if (input.takeLineEnd(c)) {
            lineEnd = input.failed() ? -1 : c;
            break;
        }
        nulFound = nulFound || (nulRefuses && c == 0);
        if (length == kLongestRedirectedLine) {
            // The rest is dropped, so a run sharing the input gets the next line.
            skipRestOfLongLine(input);
            return 0;
        }
        field.take(static_cast<char>(c));
    }
    return nulFound || input.failed() ? 0 : fieldValue(field.text());
}
