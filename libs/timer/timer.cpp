// The millisecond stopwatch. A started record holds the clock reading of its
// timer_start; timer_get_ticks subtracts it from the current reading, both as
// unsigned 32-bit counts, which stays right across the wrap every 49.7 days.
// Nothing here is shared between records, so records are independent and may
// be used on different threads.
#include "graphics/timer.h"

#include <climits>
#include <ctime>

#include "timer_clock.h"

std::uint32_t timer_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

int timer_elapsed_ms(int startTicks, std::uint32_t now) {
    const std::uint32_t span = now - static_cast<std::uint32_t>(startTicks);
    return span > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(span);
}

void timer_start(timer_t2* timer) {
    if (timer == nullptr) return;
    // C++20 defines the conversion to int as modulo 2^32, so the reading survives the round trip.
    timer->startTicks = static_cast<int>(timer_clock_ms());
    timer->pausedTicks = 0;
    timer->paused = 0;
    timer->started = 1;
}

int timer_get_ticks(timer_t2* timer) {
    if (timer == nullptr || timer->started != 1) return 0;
    return timer_elapsed_ms(timer->startTicks, timer_clock_ms());
}
