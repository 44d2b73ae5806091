// The client state, shared between the main thread (its only writer) and the
// receive thread (which reads it once per turn to know when to stop).
#pragma once

#include <atomic>

#include "graphics/structure.h"

// gPause at program load; start-up sets gStart. Written by the main thread only.
extern std::atomic<gState> state;
