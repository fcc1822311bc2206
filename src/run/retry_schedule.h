#pragma once

#include "console_dialogue.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How long one operation on the target file waits for another program that
// holds it for a moment (a virus scanner, a sync client, another run): growing
// delays, about a second and a half in all; a hold that outlasts them counts
// as the game's. Every try of one operation shares one schedule.
class RetrySchedule {
public:
    static constexpr std::array<std::uint32_t, 8> kDelaysMs = {10, 20, 40, 80, 160, 320, 400, 500};

    // Calls `attempt` until it returns false, sleeping the next delay after
    // each true ("another's hold refused this try"). False when the delays
    // are used up and the last try was still refused.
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
