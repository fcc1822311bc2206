#include "console_dialogue.h"

#include "console_platform.h"
#include "entry_rules.h"
#include "timed_pause.h"

#include <vector>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr unsigned kToneDurationMs = 250;

// The longest redirected line read; past it the entry is refused, so a stream
// without line ends (/dev/zero) cannot hold the run, nor on Windows the game
// file.
constexpr std::size_t kLongestRedirectedLine = ConsolePlatform::kLongestInputLine;

// How far a longer line is read and dropped looking for its end before the
// input counts as ended: well under a second, under Wine too.
constexpr std::size_t kLongestSkippedLine = 2 * kLongestRedirectedLine;

// How long an LF may take to follow a CR (printf '12\r'; printf '\n').
constexpr int kLineEndGapMs = 200;

void writeText(const std::string& text) {
    ConsolePlatform::write(text.data(), text.size());
}

// Redirected input, and Lines input, read in the platform's pieces; what the
// last piece held beyond the entry's line is given back at the end.
class LineReader {
public:
    LineReader() = default;
    ~LineReader() { ConsolePlatform::giveBackInput(piece_.size() - next_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next byte, or -1 at the end of the input.
    int next() {
        if (next_ == piece_.size() && !refill()) {
            return -1;
        }
        return piece_[next_++];
    }

    // Whether `c`, the byte just read, ends the line (the end of the input, LF
    // or CR); after a CR, takes an LF that arrives within kLineEndGapMs.
    bool takeLineEnd(int c) {
        if (c == '\r' && (next_ < piece_.size()
                              ? piece_[next_] == '\n'
                              : ConsolePlatform::nextInputByteIs('\n', kLineEndGapMs) && refill())) {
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
};

// A character of a typed entry: where its bytes are in the entry, how many
// there are, and the columns it takes on screen.
struct TypedCharacter {
    std::size_t offset;
    std::size_t bytes;
    unsigned columns;
};

// What a character of the entry shows: a Tab, which separates fields, as one
// space.
std::string echoedText(const std::string& character) {
    return character == "\t" ? std::string(" ") : character;
}

// A place on the screen from the start of the open line (the text written
// since the last line end); a column equal to the screen's width is a cursor
// that has just filled a row.
struct ScreenSpot {
    unsigned row;
    unsigned column;
};

// Where a character of `columns` columns is drawn from `spot` on a screen
// `width` wide (0: not known, never wrapping): one that does not fit goes to
// the next row, as a terminal leaves the last cell empty rather than cut a
// wide character.
ScreenSpot drawnAt(ScreenSpot spot, unsigned columns, unsigned width) {
    if (width > 0 && columns > 0 && spot.column + columns > width) {
        return {spot.row + 1, 0};
    }
    return spot;
}

ScreenSpot after(ScreenSpot spot, unsigned columns, unsigned width) {
    spot = drawnAt(spot, columns, width);
    spot.column += columns;
    return spot;
}

// The entry as typed and echoed after the open line.
class TypedEntry {
public:
    explicit TypedEntry(const std::string& openLine) : openLine_(openLine) {
        ConsolePlatform::entryStarts(openLine_.size());
    }

    const std::string& text() const { return line_; }

    void add(const std::string& character, unsigned columns) {
        if (line_.size() + character.size() > ConsoleDialogue::kMaxTypedLength) {
            return;
        }
        characters_.push_back({line_.size(), character.size(), columns});
        line_ += character;
        ConsolePlatform::echo(echoedText(character));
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
    // anew as `openLine`.
    void showAgain(const std::string& openLine) {
        openLine_ = openLine;
        ConsolePlatform::entryStarts(openLine_.size());
        echoFrom(0);
    }

private:
    bool isBlank(std::size_t index) const {
        const char first = line_[characters_[index].offset];
        return characters_[index].bytes == 1 && (first == ' ' || first == '\t');
    }

    void echoFrom(std::size_t first) const {
        for (std::size_t i = first; i < characters_.size(); ++i) {
            ConsolePlatform::echo(echoedText(line_.substr(characters_[i].offset, characters_[i].bytes)));
        }
    }

    // Takes back every character after the first `count`, on screen and in the
    // entry: the open line is written again from its start where the console
    // can place it by its own widths, else erased by the widths predicted.
    // Keeping all of them changes nothing, and leaves eraseByPredictedWidths
    // a character to start from.
    void eraseAfter(std::size_t count) {
        if (count >= characters_.size()) {
            return;
        }
        // The open line's characters take a column each (the program's
        // messages are ASCII), the entry's at most two each.
        const auto mostColumns = static_cast<unsigned>(openLine_.size() + 2 * characters_.size());
        std::string kept = openLine_;
        for (std::size_t i = 0; i < count; ++i) {
            kept += echoedText(line_.substr(characters_[i].offset, characters_[i].bytes));
        }
        if (ConsolePlatform::rewriteOpenLine(kept, mostColumns)) {
            keepFirst(count);
            return;
        }
        eraseByPredictedWidths(count);
    }

    void keepFirst(std::size_t count) {
        characters_.resize(count);
        line_.resize(count > 0 ? characters_.back().offset + characters_.back().bytes : 0);
    }

    // Erases exactly what the characters after the first `count` showed, by
    // the widths of the table, where that can be done on the cursor's row;
    // elsewhere writes the open line and the entry again from the line's
    // start. A character of no columns sits on the cell before it: taking one
    // back erases the character it sat on (before the entry, the open line's
    // last) and shows it again.
    void eraseByPredictedWidths(std::size_t count) {
        std::size_t base = count;
        bool fromOpenLine = false;
        if (characters_[count].columns == 0) {
            while (base > 0 && characters_[base - 1].columns == 0) {
                --base;
            }
            fromOpenLine = base == 0 && !openLine_.empty();
            base = fromOpenLine ? 0 : base - 1;
        }
        // Where the cursor is, and where the first cell to erase was drawn.
        // The open line's characters take a column each: the program's
        // messages are ASCII.
        const unsigned width = ConsolePlatform::screenColumns();
        ScreenSpot cursor{0, 0};
        ScreenSpot from{0, 0};
        bool fromWrapped = false;
        for (std::size_t i = 0; i < openLine_.size() + characters_.size(); ++i) {
            const unsigned columns =
                i < openLine_.size() ? 1 : characters_[i - openLine_.size()].columns;
            const ScreenSpot drawn = drawnAt(cursor, columns, width);
            if (i == (fromOpenLine ? openLine_.size() - 1 : openLine_.size() + base)) {
                from = drawn;
                fromWrapped = drawn.row != cursor.row;
            }
            cursor = after(cursor, columns, width);
        }

        keepFirst(count);
        // Erased on the cursor's row, the cursor ends where the first erased
        // cell was: where the text before it left the cursor, unless that
        // text had filled the row above.
        if (width == 0 || (from.row == cursor.row && cursor.column < width && !fromWrapped)) {
            ConsolePlatform::eraseBack(cursor.column - from.column);
            if (fromOpenLine) {
                writeText(openLine_.substr(openLine_.size() - 1));
            }
            echoFrom(base);
        } else {
            ConsolePlatform::clearOpenLine(cursor.row, cursor.column == width);
            writeText(openLine_);
            echoFrom(0);
        }
    }

    std::string line_;
    std::vector<TypedCharacter> characters_;
    std::string openLine_;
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

// The line editor. An entry that the end of the input cuts short (the terminal
// closed, Ctrl+D, a read error) was never finished: it is taken as empty,
// which the run refuses. After a stop and continue, the prompt and the entry
// so far are shown again on a line of their own.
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
            entry.showAgain(openLine_);
            break;
        case ConsolePlatform::TypedKey::Kind::Enter:
            return entry.text();
        case ConsolePlatform::TypedKey::Kind::EndOfInput:
            return std::string();
        }
    }
}

namespace {

// Reads and drops the rest of a line past the longest, to its end, up to
// kLongestSkippedLine bytes in all; past that the input counts as ended.
void skipRestOfLongLine(LineReader& input) {
    for (std::size_t length = kLongestRedirectedLine; length < kLongestSkippedLine; ++length) {
        if (input.takeLineEnd(input.next())) {
            return;
        }
    }
}

}  // namespace

// Reads to the end of the entry's line and no further; `lineEnd` tells what
// ended it (-1: the end of the stream). Only the first field is kept, so any
// length takes constant memory; a line longer than any entry gives 0, and so
// does a line with a NUL where `nulRefuses`: no text has one, and the bytes of
// UTF-16 would otherwise read as a number.
std::int64_t ConsoleDialogue::readEntryAsStream(int& lineEnd, bool nulRefuses) {
    FirstField field;
    LineReader input;
    bool nulFound = false;
    for (std::size_t length = 0;; ++length) {
        const int c = input.next();
        if (input.takeLineEnd(c)) {
            lineEnd = c;
            break;
        }
        nulFound = nulFound || (nulRefuses && c == 0);
        if (length == kLongestRedirectedLine) {
            // A byte past the longest line: the entry is refused, and the rest of
            // the line dropped, so that a run sharing the input gets the next line.
            skipRestOfLongLine(input);
            return 0;
        }
        field.take(static_cast<char>(c));
    }
    return nulFound ? 0 : fieldValue(field.text());
}
