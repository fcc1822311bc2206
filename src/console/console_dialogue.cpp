#include "console_dialogue.h"

#include "console_platform.h"
#include "entry_rules.h"
#include "timed_pause.h"

#include <vector>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr unsigned kToneFrequencyHz = 1000;
constexpr unsigned kToneDurationMs = 250;

void writeText(const std::string& text) {
    ConsolePlatform::write(text.data(), text.size());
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

std::uint32_t ConsoleDialogue::readUnsignedEntry(const std::string& prompt) {
    if (!ConsolePlatform::inputIsInteractive()) {
        return readRedirectedEntry();
    }
    printText(prompt);
    const std::string line = readTypedLine(prompt);
    printLine(std::string());
    return entryValue(line);
}

// A small line editor: characters are echoed as typed and Backspace takes the
// last one back, on screen (as many columns as it took) and in the entry.
// Enter, or the end of input, ends the entry; the caller then moves to the
// next line. After the program was stopped and continued, the prompt and the
// entry so far are shown again on a line of their own.
std::string ConsoleDialogue::readTypedLine(const std::string& prompt) {
    struct TypedCharacter {
        std::size_t bytes;
        unsigned columns;
    };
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
                line.erase(line.size() - characters.back().bytes);
                ConsolePlatform::eraseBack(characters.back().columns);
                characters.pop_back();
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Redraw:
            writeText(kLineEnd + prompt);
            for (std::size_t at = 0, i = 0; i < characters.size(); at += characters[i].bytes, ++i) {
                ConsolePlatform::echo(line.substr(at, characters[i].bytes));
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Enter:
        case ConsolePlatform::TypedKey::Kind::EndOfInput:
            return line;
        }
    }
}

// Redirected input is read to the end of the entry's line (CR, LF or CR LF,
// or the end of the stream) and no further, so that the next program reading
// the same input starts at the next line. Only the first field is kept, so
// input of any length takes constant memory.
std::uint32_t ConsoleDialogue::readRedirectedEntry() {
    FirstField field;
    for (int c = ConsolePlatform::readInputByte(); c != -1 && c != '\n';
         c = ConsolePlatform::readInputByte()) {
        if (c == '\r') {
            ConsolePlatform::skipInputByteIfReady('\n');
            break;
        }
        field.take(static_cast<char>(c));
    }
    ConsolePlatform::finishInput();
    return fieldValue(field.text());
}
