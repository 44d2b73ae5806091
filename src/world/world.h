// The client's picture of the game and the set-up of a round. Main thread only:
// the receive thread never touches these records, so they take no lock.
#pragma once

#include "graphics/structure.h"

// The one world of the process: all zero at load, lives for the whole run. The
// companion libraries receive it by address.
extern world gameWorld;

// Leading records of gameWorld.players in play, 6 at load, always within 0..6
// (a "noplayers" count outside that range is dropped).
extern int no_players;

// Round set-up: loads "levels/map1.dat" (relative to the working directory) into
// gameWorld, draws one frame, places the first no_players players at the spawn
// point, dumps the world and sets the state to gRunning.
void initWorld();

// Puts players[i] (i in 0..5) at the spawn point (objects[0]'s x, y) with id i + 1,
// size 40 x 40, delta 2, 2 and the team of its id (teamOf: team 1 for even i, 0 for
// odd i); other fields stay.
void initPlayer(int i);

// Dumps the first no_players players and all 100 objects to standard output.
void printWorld();
