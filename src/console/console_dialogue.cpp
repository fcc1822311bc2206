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
    const std::string line = readTypedLine();
    printLine(std::string());
    return entryValue(line);
}

// A small line editor: characters are echoed as typed and Backspace takes the
// last one back, on screen and in the entry. Enter, or the end of input, ends
// the entry; the caller then moves to the next line.
std::string ConsoleDialogue::readTypedLine() {
    std::string line;
    std::vector<std::size_t> characterLengths;  // so Backspace takes a whole character
    for (;;) {
        const ConsolePlatform::TypedKey key = ConsolePlatform::readTypedKey();
        switch (key.kind) {
        case ConsolePlatform::TypedKey::Kind::Character:
            if (line.size() + key.character.size() <= kMaxTypedLength) {
                line += key.character;
                characterLengths.push_back(key.character.size());
                writeText(key.character);
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Backspace:
            if (!characterLengths.empty()) {
                line.erase(line.size() - characterLengths.back());
                characterLengths.pop_back();
                writeText("\b \b");
            }
            break;
        case ConsolePlatform::TypedKey::Kind::Enter:
        case ConsolePlatform::TypedKey::Kind::EndOfInput:
            return line;
        }
    }
}

// Redirected input is read only as far as its first field reaches, so input
// of any length takes constant memory. The entry ends at CR, LF or the end of
// the stream.
std::uint32_t ConsoleDialogue::readRedirectedEntry() {
    FirstField field;
    for (int c = ConsolePlatform::readInputByte(); c != -1 && c != '\r' && c != '\n';
         c = ConsolePlatform::readInputByte()) {
        if (!field.take(static_cast<char>(c))) {
            break;
        }
    }
    return fieldValue(field.text());
}
