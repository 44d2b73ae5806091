// The client state, shared by the client's modules and between its two threads:
// the main thread is its only writer (start-up, the main loop, initWorld, the
// control messages, the keyboard); the receive thread reads it once per turn to
// know when to stop. Defined in core/state.cpp, so that no module reaches up into
// the entry module for it.
#pragma once

#include <atomic>

#include "graphics/structure.h"

// gPause at program load; start-up sets gStart. Written by the main thread only.
extern std::atomic<gState> state;
