/*
 * Defines the shared atomic, constant-initialised before any thread can read it.
 */
#include "core/state.h"

std::atomic<gState> state{gPause};
