#include "timed_pause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A clock that only advances when the pause sleeps, and a key that is
// pressed once the clock reaches `keyAtMs`.
struct FakeConsole {
    std::int32_t nowMs = 0;
    std::int32_t keyAtMs = -1;
    int looks = 0;
    std::vector<std::int32_t> sleeps;

    void run(std::int32_t durationMs) {
        pauseInSlices(
            durationMs,
            [this] {
                ++looks;
                return keyAtMs >= 0 && nowMs >= keyAtMs;
            },
            [this](std::int32_t ms) {
                sleeps.push_back(ms);
                nowMs += ms;
            });
    }
};

TEST(TimedPauseTest, SlicesAndLooks) {
    const struct {
        std::int32_t durationMs;
        std::int32_t keyAtMs;
        std::int32_t endsAtMs;
        int looks;
        std::size_t sleeps;
    } cases[] = {
        // 39 slices each after a look, then a last slice with no look.
        {2000, -1, 2000, 39, 40},
        // A key pressed 500 ms in is seen at the look before the next slice.
        {2000, 500, 500, 11, 10},
        {2000, 520, 550, 12, 11},
        // A key already waiting ends the pause at the first look.
        {2000, 0, 0, 1, 0},
        // During the last stretch no look is made.
        {2000, 1960, 2000, 39, 40},
        // Up to 99 ms is one plain sleep.
        {99, 0, 99, 0, 1},
        {0, 0, 0, 0, 1},
        {100, -1, 100, 1, 2},
        // 130: two slices after looks, then a plain 30 ms.
        {130, -1, 130, 2, 3},
        // Negative durations other than -1 do nothing.
        {-5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        FakeConsole console;
        console.keyAtMs = c.keyAtMs;
        console.run(c.durationMs);
        EXPECT_EQ(console.nowMs, c.endsAtMs) << c.durationMs << " key at " << c.keyAtMs;
        EXPECT_EQ(console.looks, c.looks) << c.durationMs << " key at " << c.keyAtMs;
        EXPECT_EQ(console.sleeps.size(), c.sleeps) << c.durationMs << " key at " << c.keyAtMs;
    }
}

TEST(TimedPauseTest, EverySleepIsOneSliceBeforeTheLastStretch) {
    FakeConsole console;
    console.run(2000);
    ASSERT_EQ(console.sleeps.size(), 40u);
    for (std::int32_t ms : console.sleeps) {
        EXPECT_EQ(ms, kPauseSliceMs);
    }
    FakeConsole odd;
    odd.run(130);
    EXPECT_EQ(odd.sleeps, (std::vector<std::int32_t>{50, 50, 30}));
}

TEST(TimedPauseTest, UntilKeyWaitsForTheKeyAlone) {
    FakeConsole console;
    console.keyAtMs = 12345;
    console.run(kPauseUntilKey);
    EXPECT_EQ(console.nowMs, 12350);
    for (std::int32_t ms : console.sleeps) {
        EXPECT_EQ(ms, kPauseSliceMs);
    }
}

}  // namespace
