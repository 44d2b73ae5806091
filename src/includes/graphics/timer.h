// Millisecond stopwatch on the monotonic clock.
#pragma once

#include <cstddef>

struct timer_t2 {
    int startTicks;   // monotonic milliseconds at timer_start, kept modulo 2^32
    int pausedTicks;  // always 0: these timers are never paused
    int paused;       // always 0
    int started;      // 1 once timer_start ran
};

static_assert(sizeof(timer_t2) == 16 && offsetof(timer_t2, startTicks) == 0 && offsetof(timer_t2, pausedTicks) == 4 &&
              offsetof(timer_t2, paused) == 8 && offsetof(timer_t2, started) == 12);

// Starts (or restarts) the timer. The record may be uninitialised before the call:
// every field is set here.
void timer_start(timer_t2* timer);

// Milliseconds since the timer's timer_start; correct across a wrap of the clock.
// A span beyond INT_MAX milliseconds reads as INT_MAX.
int timer_get_ticks(timer_t2* timer);
