// A timer on the fake clock: each record measures from its own timer_start.
#include "fakes.h"
#include "graphics/timer.h"

void timer_start(timer_t2* timer) {
    fakes::record("timer_start", timer);
    timer->startTicks = fakes::now();
    timer->pausedTicks = 0;
    timer->paused = 0;
    timer->started = 1;
}

int timer_get_ticks(timer_t2* timer) {
    fakes::record("timer_get_ticks", timer);
    return fakes::now() - timer->startTicks;
}
