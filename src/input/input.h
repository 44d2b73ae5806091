// The keyboard and the window's event queue. Main thread only.
#pragma once

#include <SDL.h>

// The record that the one poll per call fills; read only by listenInput.
extern SDL_Event event;

// Polls exactly one window event and keeps keysHeld (SDLK_LAST ints, 1 = held) up to
// date, then acts on the held keys: Escape (or a polled window close) sets gExit;
// the left, right and up arrows send their movement messages in that order; M pauses
// the music, else 1, 2 or 3 plays track 0, 1 or 2 (the lowest digit wins), after
// which the call holds the main thread until about 1000 ms after the music call began.
void listenInput(int* keysHeld);
