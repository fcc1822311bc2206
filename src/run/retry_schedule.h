#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How long an open of the target waits for a program that holds the file for
// a moment: a virus scanner looking at a freshly copied .exe, or a sync
// client uploading it, makes the open fail as a running game does. Such an
// open is tried again after each of these delays, growing, about a second and
// a half in all; a game that really runs still holds the file after that.
// One schedule serves all the tries of one open, the read-write ones and the
// read-only ones after them, so the run never waits longer than that.
class RetrySchedule {
public:
    static constexpr std::array<std::uint32_t, 8> kDelaysMs = {10, 20, 40, 80, 160, 320, 400, 500};

    // The delay before the next try, in milliseconds; 0 when the time is up
    // and the file counts as held.
    std::uint32_t nextDelayMs() {
        return next_ < kDelaysMs.size() ? kDelaysMs[next_++] : 0;
    }

private:
    std::size_t next_ = 0;
};
