// The receive thread and the three slot buffers it fills: message type t goes into
// cb[t - 1] (capacities 5, 100 and 10 slots). b_lock[i] guards every call on cb[i],
// by either thread; no thread ever holds two of them.
#pragma once

#include <SDL.h>

#include "cbuffer.h"

// Created at start-up, never freed.
extern cBuffer* cb[3];
extern SDL_mutex* b_lock[3];

// Body of the receive thread: receives on connection (waits of 60 ms), logs each
// result, files the event text (everything behind the first comma) of types 1..3
// into their slot buffers and drops other types. Returns 0 once it finds the state
// gExit at the top of its loop. Runs on the receive thread only.
int listenEventBuffer();
