// The worlds the drawing and server benchmarks run on: the first level as the
// game ships it, filled up to the full 100 object records with generated
// shelves and the crates resting on them, and six players spread over the
// screen. Records past the requested object count are left empty, as the map
// loader leaves them.
#pragma once

#include <string>

#include "graphics/structure.h"

namespace bench {

// Loads sourceRoot/levels/map1.dat and keeps its first `objects` records (0..100),
// generated ones included, with noOfObjects set to that count. Players 1..6 get
// their ids, teams (odd ids team 1) and 40 x 40 boxes at distinct places.
// False (with a line on stderr) when the map cannot be loaded.
bool benchWorld(world* out, int objects, const std::string& sourceRoot);

// How many objects the map file itself holds (valid after a successful benchWorld).
int shippedObjects();

}  // namespace bench
