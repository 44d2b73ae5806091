// A map loader that fills every object record with fakes::mapObject(i).
#include "fakes.h"
#include "graphics/map.h"

int mapLoad(world* gameWorld, const char* path) {
    fakes::record(std::string("mapLoad(") + path + ")", gameWorld);
    for (int i = 0; i < kMaxObjects; ++i) {
        gameWorld->objects[i] = fakes::mapObject(i);
    }
    gameWorld->noOfObjects = kMaxObjects;
    return 0;
}
