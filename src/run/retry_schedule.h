#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How long the target file waits for another program that holds it: a virus
// scanner looking at a freshly copied .exe or a sync client uploading it
// holds it for a moment, as a running game or another run of this program
// holds it for good. An attempt that meets such a hold (a sharing or lock
// violation on Windows, a lock taken elsewhere on Linux) is tried again after
// each of these delays, growing, about a second and a half in all; whatever
// still holds the file then counts as the game. One schedule serves all the
// tries of one operation (an open's read-write and read-only tries share
// one), so no operation waits longer than that. The same on both platforms.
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
