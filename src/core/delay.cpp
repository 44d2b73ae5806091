#include "core/delay.h"

DelayFunction clientDelayFunction = SDL_Delay;

void clientDelay(Uint32 milliseconds) { clientDelayFunction(milliseconds); }
