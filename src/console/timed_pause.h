#pragma once

#include <cstdint>

// The pause that ends every run: it sleeps in 50 ms slices and looks for a key
// press before each slice, so a key ends it within one slice while the
// processor stays idle. The platform supplies the two primitives, which lets
// the slicing be checked against a fake clock.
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
