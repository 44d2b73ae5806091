/*
 * Builds one full level in a static world and gives each caller a trimmed copy. The first
 * successful call loads the map and generates the remaining records; later calls reuse that level
 * and ignore sourceRoot. Trimming and player placement touch only the copy, so calls with
 * different counts do not disturb each other.
 */
#include "level.h"

#include <cstdio>
#include <cstring>

#include "graphics/map.h"

namespace bench {

namespace {
int mapObjects = 0;
}  // namespace

int shippedObjects() { return mapObjects; }

bool benchWorld(world* out, int objects, const std::string& sourceRoot) {
    static world loaded;  // the full 100-record level, built once
    static bool ready = false;
    if (!ready) {
        std::memset(&loaded, 0, sizeof loaded);
        const std::string path = sourceRoot + "/levels/map1.dat";
        if (mapLoad(&loaded, path.c_str()) != 0) {
            std::fprintf(stderr, "bench: cannot load %s\n", path.c_str());
            return false;
        }
        // Taken before noOfObjects is raised to kMaxObjects below.
        mapObjects = loaded.noOfObjects;
        // Shelves 40 x 10 px in three rows of 14 across the sky, each with a 30 x 30 crate on it.
        int next = loaded.noOfObjects;
        // Each even k makes a shelf and the next odd k its crate, sharing k / 2. For k = 30 and 31
        // that is 15: column 1, row 1, shelf at (68, 95), crate at (73, 65), its bottom on the
        // shelf's top.
        for (int k = 0; next < kMaxObjects; ++k) {
            const int col = (k / 2) % 14, rowIndex = (k / 2) / 14;
            const int shelfX = 12 + col * 56, shelfY = 50 + rowIndex * 45;
            object& o = loaded.objects[next];
            o.id = next;
            if (k % 2 == 0) {
                o.property = OBJECT_SOLID;
                o.box = {shelfX, shelfY, 40, 10, 0, 0};
            } else {
                o.property = OBJECT_CRATE;
                o.movable = 1;
                o.box = {shelfX + 5, shelfY - 30, 30, 30, 0, 0};
            }
            ++next;
        }
        loaded.noOfObjects = kMaxObjects;
        // Set only here, so a failed load is tried again on the next call.
        ready = true;
    }
    *out = loaded;
    const int keep = objects < 0 ? 0 : objects > kMaxObjects ? kMaxObjects : objects;
    for (int i = keep; i < kMaxObjects; ++i) std::memset(&out->objects[i], 0, sizeof out->objects[i]);
    out->noOfObjects = keep;
    for (int i = 0; i < kMaxPlayers; ++i) {
        player& p = out->players[i];
        p.id = i + 1;
        p.team = (i + 1) % 2;
        p.box = {60 + i * 120, i % 2 == 0 ? 520 : 340, 40, 40, 0, 0};
    }
    return true;
}

}  // namespace bench
