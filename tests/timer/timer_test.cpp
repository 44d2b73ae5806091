#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "graphics/timer.h"
#include "timer_clock.h"

namespace {

using namespace std::chrono_literals;

timer_t2 garbageTimer() {
    timer_t2 timer;
    std::memset(&timer, 0x5A, sizeof timer);
    return timer;
}

TEST(Timer, StartSetsEveryFieldOfAnUninitialisedRecord) {
    timer_t2 timer = garbageTimer();
    const std::uint32_t before = timer_clock_ms();
    timer_start(&timer);
    const std::uint32_t after = timer_clock_ms();
    EXPECT_EQ(timer.started, 1);
    EXPECT_EQ(timer.paused, 0);
    EXPECT_EQ(timer.pausedTicks, 0);
    // The clock reading of the start, modulo 2^32.
    EXPECT_LE(static_cast<std::uint32_t>(timer.startTicks) - before, after - before);
}

TEST(Timer, CountsMillisecondsSinceStart) {
    timer_t2 timer = garbageTimer();
    timer_start(&timer);
    const int atOnce = timer_get_ticks(&timer);
    EXPECT_GE(atOnce, 0);
    EXPECT_LE(atOnce, 20);

    std::this_thread::sleep_for(100ms);
    const int later = timer_get_ticks(&timer);
    EXPECT_GE(later, 95);
    EXPECT_LT(later, 500);

    timer_start(&timer);  // a restart measures from the new start
    EXPECT_LT(timer_get_ticks(&timer), later);
}

TEST(Timer, RecordsAreIndependent) {
    timer_t2 frame = garbageTimer();
    timer_t2 hold = garbageTimer();
    timer_start(&frame);
    std::this_thread::sleep_for(60ms);
    timer_start(&hold);
    const int holdTicks = timer_get_ticks(&hold);
    const int frameTicks = timer_get_ticks(&frame);
    EXPECT_GE(frameTicks, 55);
    EXPECT_LE(holdTicks, frameTicks - 40);
}

TEST(Timer, AnUnstartedRecordReadsZero) {
    timer_t2 timer{};
    EXPECT_EQ(timer_get_ticks(&timer), 0);
}

TEST(TimerArithmetic, SpansAreCountedAcrossTheWrapOfTheClock) {
    struct Case {
        std::uint32_t start, now;
        int elapsed;
    };
    const Case cases[] = {
        {1000, 1000, 0},
        {1000, 1016, 16},
        {0x7FFFFFF0u, 0x80000010u, 32},  // start still positive, now negative as an int
        {0xFFFFFFF0u, 0x00000010u, 32},  // the 32-bit count wraps in between
        {0xFFFFFFFFu, 0x00000000u, 1},
        {0u, 0x7FFFFFFFu, INT_MAX},
        {0u, 0x80000000u, INT_MAX},  // longer than an int holds: capped
    };
    for (const Case& c : cases) {
        // timer_t2 keeps the reading in an int, as timer_start stores it.
        const int stored = static_cast<int>(c.start);
        EXPECT_EQ(timer_elapsed_ms(stored, c.now), c.elapsed) << std::hex << c.start << " -> " << c.now;
    }
}

}  // namespace
