// The timer's arithmetic, apart from the clock, so that tests can drive it
// across a wrap of the 32-bit millisecond count.
#pragma once

#include <cstdint>

// The monotonic clock (CLOCK_MONOTONIC) in milliseconds, modulo 2^32.
std::uint32_t timer_clock_ms();

// Milliseconds from startTicks (a clock reading stored in an int, as timer_t2
// keeps it) to now, counted modulo 2^32 so that a wrap in between does not
// matter. A span beyond INT_MAX milliseconds (about 24.8 days) reads as INT_MAX.
int timer_elapsed_ms(int startTicks, std::uint32_t now);
