#pragma once

#include "console_dialogue.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Growing delays, about 1.5 s in all, for another program's brief hold on the
// target (a scanner, a sync client, another run); a longer hold is the game's.
class RetrySchedule {
public:
    static constexpr std::array<std::uint32_t, 8> kDelaysMs = {10, 20, 40, 80, 160, 320, 400, 500};

    // Calls `attempt` until it returns false ("not held"), sleeping the next
    // delay after each true; false when the delays ran out.
    template <typename Attempt>
    bool retryWhileHeld(Attempt attempt) {
        while (attempt()) {
            if (next_ == kDelaysMs.size()) {
                return false;
            }
            sleepMs(static_cast<std::int32_t>(kDelaysMs[next_++]));
        }
        return true;
    }

private:
    std::size_t next_ = 0;
};
