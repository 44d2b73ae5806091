// Small levels for the server's tests, built in code.
#pragma once

#include "graphics/structure.h"

namespace server_tests {

// A world record with the spawn point at object 0; each add returns the index.
class LevelBuilder {
public:
    LevelBuilder(int spawnX, int spawnY) {
        level_ = world{};
        add(OBJECT_SPAWN, 0, spawnX, spawnY, 40, 40);
    }
    int solid(int x, int y, int w, int h) { return add(OBJECT_SOLID, 0, x, y, w, h); }
    int crate(int x, int y, int w, int h) { return add(OBJECT_CRATE, 1, x, y, w, h); }
    int goal(int x, int y, int w, int h) { return add(OBJECT_GOAL, 0, x, y, w, h); }
    const world& level() const { return level_; }

private:
    int add(int property, int movable, int x, int y, int w, int h) {
        int i = level_.noOfObjects++;
        object& o = level_.objects[i];
        o.id = i;
        o.movable = movable;
        o.property = property;
        o.box = box{x, y, w, h, 0, 0};
        return i;
    }
    world level_;
};

}  // namespace server_tests
