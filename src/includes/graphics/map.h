// The level map loader, used by the client and the game server. The file format
// is described in docs/map-format.md.
#pragma once

#include "graphics/structure.h"

// Reads and checks the whole file at path first. On success clears all 100 object
// records of gameWorld, fills them from the file in index order, sets noOfObjects
// and returns 0. On failure (missing or unreadable file, a bad line, more than 100
// objects) logs one line to stderr naming the file, the line and the reason,
// returns non-zero and leaves gameWorld as it was.
int mapLoad(world* gameWorld, const char* path);
