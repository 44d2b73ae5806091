// Every sleep of the main thread (frame pacing, the music hold-off, the ten seconds
// behind the win screen) goes through clientDelay, so that a test can record the
// requested milliseconds instead of sleeping.
#pragma once

#include <SDL.h>

using DelayFunction = void (*)(Uint32 milliseconds);

// SDL_Delay unless a test replaced it. Set it before the client runs; main thread only.
extern DelayFunction clientDelayFunction;

// Writes out the log's buffer (stdout), then sleeps the calling thread for
// milliseconds through clientDelayFunction.
void clientDelay(Uint32 milliseconds);
