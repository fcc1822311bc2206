#pragma once

#include <cstdint>
#include <string>

// Everything the run does on the console: text, the warning tone, the timed
// pause and the prompted entry of a number. While it exists the console is in
// the state the dialogue needs; it is put back when the dialogue ends.
class ConsoleDialogue {
public:
    ConsoleDialogue();
    ~ConsoleDialogue();
    ConsoleDialogue(const ConsoleDialogue&) = delete;
    ConsoleDialogue& operator=(const ConsoleDialogue&) = delete;

    void printText(const std::string& text);
    void printLine(const std::string& text);

    // Ends the current console line if text has been left open on it, so that
    // what follows starts a line of its own.
    void finishLine();

    // The warning tone, 250 ms long: a 1000 Hz beep on Windows, the
    // terminal's bell on POSIX.
    void beep();

    // Waits `durationMs`, or until a key press, as pauseInSlices() does
    // (kPauseUntilKey waits for a key alone).
    void pauseOrKey(std::int32_t durationMs);

    // Shows the prompt (interactive input only), reads one entry and returns
    // the number it names by the entry rules, whole, for the caller to judge.
    // The prompt ends with a space.
    std::int64_t readEntryNumber(const std::string& prompt);

    // The longest entry the line editor holds; keys typed beyond it are not
    // taken into the entry.
    static constexpr std::size_t kMaxTypedLength = 255;

private:
    std::string readTypedLine(const std::string& prompt);
    std::int64_t readEntryAsStream(int& lineEnd, bool nulRefuses);

    // The text written since the last line end: the line the typed entry
    // follows, which the line editor writes again where it redraws the entry.
    std::string openLine_;
};

// Sleeps the whole of `durationMs`, however many signals come meanwhile. The
// console's own clock, also for whoever waits between tries.
void sleepMs(std::int32_t durationMs);
