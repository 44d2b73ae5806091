// Records the window calls; the start menu returns at once, optionally with the
// address in knobs().menuAddress.
#include <cstring>

#include "fakes.h"
#include "graphics/graphics.h"

void initGraphics(void) { fakes::record("initGraphics"); }

void graphicsMenu(world* gameWorld, char* server_ip) {
    fakes::record(std::string("graphicsMenu(") + server_ip + ")", gameWorld);
    if (fakes::knobs().menuSetsAddress) {
        std::string address = fakes::knobs().menuAddress.substr(0, 15);
        std::memcpy(server_ip, address.c_str(), address.size() + 1);
    }
}

void clean_up(void) { fakes::record("clean_up"); }
