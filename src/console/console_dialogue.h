#pragma once

#include <cstdint>
#include <string>

// Everything the run does on the console; while it exists the console is in
// the state the dialogue needs.
class ConsoleDialogue {
public:
    ConsoleDialogue();
    ~ConsoleDialogue();
    ConsoleDialogue(const ConsoleDialogue&) = delete;
    ConsoleDialogue& operator=(const ConsoleDialogue&) = delete;

    void printText(const std::string& text);
    void printLine(const std::string& text);

    // Ends the console line if text has been left open on it.
    void finishLine();

    // The warning tone, 250 ms long.
    void beep();

    // Waits `durationMs`, or until a key press, as pauseInSlices() does
    // (kPauseUntilKey waits for a key alone).
    void pauseOrKey(std::int32_t durationMs);

    // Shows the prompt (interactive input only) and returns the number the
    // entry names, whole, for the caller to judge.
    std::int64_t readEntryNumber(const std::string& prompt);

    // The most bytes the line editor takes into an entry.
    static constexpr std::size_t kMaxTypedLength = 255;

private:
    std::string readTypedLine(const std::string& prompt);
    std::int64_t readEntryAsStream(int& lineEnd, bool nulRefuses);

    // The text written since the last line end, which the entry follows.
    std::string openLine_;
};

// Sleeps the whole of `durationMs`, however many signals come meanwhile.
void sleepMs(std::int32_t durationMs);
