// Records the drawing calls with their arguments; draws nothing.
#include <mutex>

#include "fakes.h"
#include "graphics/draw.h"

namespace {

// Guards worlds, since drawing and reading back may happen on different threads.
std::mutex worldsMutex;
std::vector<world> worlds;

// Alpha is left out: a colour of 255, 0, 16 with any alpha gives "255,0,16".
std::string colourText(const SDL_Color* colour) {
    if (colour == nullptr) {
        return "null";
    }
    return std::to_string(colour->r) + "," + std::to_string(colour->g) + "," + std::to_string(colour->b);
}

}  // namespace

namespace fakes {

// Returns a copy made under the lock, so the caller can walk through it while further frames are
// recorded.
std::vector<world> drawnWorlds() {
    std::lock_guard<std::mutex> lock(worldsMutex);
    return worlds;
}

void clearDrawnWorlds() {
    std::lock_guard<std::mutex> lock(worldsMutex);
    worlds.clear();
}

}  // namespace fakes

void startDraw(void) { fakes::record("startDraw"); }

void drawBackground(int width, int height) {
    fakes::record("drawBackground(" + std::to_string(width) + "," + std::to_string(height) + ")");
}

void drawObjects(world* gameWorld, int count, SDL_Color* colour) {
    fakes::record("drawObjects(" + std::to_string(count) + "," + colourText(colour) + ")", gameWorld);
}

void drawPlayers(world* gameWorld, int count, SDL_Color* colour) {
    {
        // Stores the world by value, because the log entry below keeps only its address and later
        // changes would show through that. The inner block releases worldsMutex before record
        // takes the log's own mutex, and the copy is in place by the time the call appears in the
        // log.
        std::lock_guard<std::mutex> lock(worldsMutex);
        worlds.push_back(*gameWorld);
    }
    fakes::record("drawPlayers(" + std::to_string(count) + "," + colourText(colour) + ")", gameWorld);
}

void drawLoadScr(int width, int height) {
    fakes::record("drawLoadScr(" + std::to_string(width) + "," + std::to_string(height) + ")");
}

void drawWinScr(int width, int height, int team) {
    fakes::record("drawWinScr(" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(team) +
                  ")");
}

void endDraw(void) { fakes::record("endDraw"); }
