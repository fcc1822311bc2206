#include "retry_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>

// The tries of one open wait about a second and a half in all, each delay at
// least as long as the one before, and once the time is up it stays up: a
// file still held then counts as held by a running game.
TEST(RetryScheduleTest, GrowingDelaysOfAboutOneAndAHalfSeconds) {
    RetrySchedule retries;
    std::uint32_t totalMs = 0;
    std::uint32_t previousMs = 0;
    int tries = 0;
    for (std::uint32_t delayMs = retries.nextDelayMs(); delayMs != 0;
         delayMs = retries.nextDelayMs()) {
        EXPECT_GE(delayMs, previousMs) << "delay of try " << tries;
        previousMs = delayMs;
        totalMs += delayMs;
        ++tries;
        ASSERT_LT(tries, 100) << "the schedule never ends";
    }
    EXPECT_GE(totalMs, 1300u);
    EXPECT_LE(totalMs, 1700u);
    EXPECT_LE(previousMs, 500u) << "the last wait, after which the file is known held";
    EXPECT_EQ(retries.nextDelayMs(), 0u) << "the time stays up";
}
