#include "core/delay.h"

#include <cstdio>

DelayFunction clientDelayFunction = SDL_Delay;

void clientDelay(Uint32 milliseconds) {
    std::fflush(stdout);  // nothing logged stays in the buffer while the thread sleeps
    clientDelayFunction(milliseconds);
}
