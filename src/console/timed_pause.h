#pragma once

#include <cstdint>

// The final pause: 50 ms sleeps with a look for a key press before each, so
// a key ends it within a slice while the processor stays idle. Templated on
// the two primitives so a fake clock can check it.
constexpr std::int32_t kPauseSliceMs = 50;
constexpr std::int32_t kPauseUntilKey = -1;

template <typename KeyPressed, typename Sleep>
void pauseInSlices(std::int32_t durationMs, KeyPressed keyPressed, Sleep sleepMs) {
    if (durationMs == kPauseUntilKey) {
        while (!keyPressed()) {
            sleepMs(kPauseSliceMs);
        }
        return;
    }
    // Short pauses, and the last stretch of a long one, are a plain sleep:
    // the final slice is never cut short.
    if (durationMs > 99) {
        while (durationMs > kPauseSliceMs) {
            if (keyPressed()) {
                return;
            }
            sleepMs(kPauseSliceMs);
            durationMs -= kPauseSliceMs;
        }
    }
    if (durationMs >= 0) {
        sleepMs(durationMs);
    }
}
